// SPDX-License-Identifier: MIT
// FakeKeyboardHook: a keyboard hook without a system behind it. listen()
// keeps the handler (or fails with the text in `refuse`); press() hands a
// key press to the running hook's handler on the caller's thread, as a hook
// thread would. It counts starts and stops and how many hooks run at once,
// so a test can see that a restart stops the old hook before the new one
// begins. Thread-safe.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard_hook.h"

namespace qf {

class FakeKeyboardHook final : public KeyboardHook {
public:
    // The failure text of the next listen() calls; none: they succeed.
    void refuse(std::optional<std::string> text) {
        std::lock_guard lock(m_mutex);
        m_refusal = std::move(text);
    }

    Result<std::unique_ptr<KeyboardListening>> listen(OnKeyDown on_key_down) override {
        std::lock_guard lock(m_mutex);
        ++m_listen_calls;
        if (m_refusal) return Error{*m_refusal};
        ++m_running;
        m_most_running = std::max(m_most_running, m_running);
        m_handler = std::make_shared<OnKeyDown>(std::move(on_key_down));
        return std::unique_ptr<KeyboardListening>(new Listening(this, m_handler));
    }

    // Delivers `key` to the running hook; false when none runs.
    bool press(const KeyDown& key) {
        std::shared_ptr<OnKeyDown> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (!handler) return false;
        (*handler)(key);
        return true;
    }

    int listen_calls() const {
        std::lock_guard lock(m_mutex);
        return m_listen_calls;
    }
    int running() const {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    // The most hooks that ever ran at the same time.
    int most_running() const {
        std::lock_guard lock(m_mutex);
        return m_most_running;
    }

private:
    class Listening final : public KeyboardListening {
    public:
        Listening(FakeKeyboardHook* owner, std::shared_ptr<OnKeyDown> handler)
            : m_owner(owner), m_handler(std::move(handler)) {}
        ~Listening() override { m_owner->stopped(m_handler); }

    private:
        FakeKeyboardHook* m_owner;
        std::shared_ptr<OnKeyDown> m_handler;
    };

    // Like a hook thread ending: the handler, and what it holds, goes.
    void stopped(std::shared_ptr<OnKeyDown>& handler) {
        std::lock_guard lock(m_mutex);
        --m_running;
        if (m_handler == handler) m_handler.reset();
        handler.reset();
    }

    mutable std::mutex m_mutex;
    std::optional<std::string> m_refusal;
    std::shared_ptr<OnKeyDown> m_handler;
    int m_listen_calls = 0;
    int m_running = 0;
    int m_most_running = 0;
};

}  // namespace qf
