// SPDX-License-Identifier: MIT
// FakeKeyboardHook: a keyboard hook without a system behind it. listen()
// keeps the handler (or fails with the text in `refuse`); press() hands a
// key press to the running hook's handler on the caller's thread, as a hook
// thread would. It counts starts and stops and how many hooks run at once,
// so a test can see that a restart stops the old hook before the new one
// begins. A hold the handler asks for is written down (holds()), as are the
// paste and the end asked of it; holds are refused, as by a system without
// them, unless `grant_holds` is set.
// Thread-safe.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <vector>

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
        if ((*handler)(key) == KeyAction::Hold) {
            std::lock_guard lock(m_mutex);
            if (!m_holding && grant_holds) {
                m_holding = true;
                note("hold");
            }
        }
        return true;
    }

    bool grant_holds = false;  // set before keys are pressed
    // Runs on every entry of holds() as it is written (e.g. to see where it
    // falls among the keys sent).
    void observe(std::function<void(const std::string&)> observer) {
        std::lock_guard lock(m_mutex);
        m_observer = std::move(observer);
    }
    // "hold", "paste:<backspaces>", "end" and "end+slipped", in order.
    std::vector<std::string> holds() const {
        std::lock_guard lock(m_mutex);
        return m_holds;
    }
    bool holding() const {
        std::lock_guard lock(m_mutex);
        return m_holding;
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
        ~Listening() override {
            end_hold(false);
            m_owner->stopped(m_handler);
        }
        void end_hold(bool resend_slipped) override {
            std::lock_guard lock(m_owner->m_mutex);
            if (!m_owner->m_holding) return;
            m_owner->m_holding = false;
            m_owner->note(resend_slipped ? "end+slipped" : "end");
        }
        Result<void> paste_in_hold(uint64_t backspaces) override {
            std::lock_guard lock(m_owner->m_mutex);
            if (!m_owner->m_holding) return Error{"no keys are held"};
            m_owner->note("paste:" + std::to_string(backspaces));
            return {};
        }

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

    // With the mutex held.
    void note(std::string entry) {
        if (m_observer) m_observer(entry);
        m_holds.push_back(std::move(entry));
    }

    mutable std::mutex m_mutex;
    std::optional<std::string> m_refusal;
    bool m_holding = false;
    std::vector<std::string> m_holds;
    std::function<void(const std::string&)> m_observer;
    std::shared_ptr<OnKeyDown> m_handler;
    int m_listen_calls = 0;
    int m_running = 0;
    int m_most_running = 0;
};

}  // namespace qf
