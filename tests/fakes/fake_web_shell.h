// SPDX-License-Identifier: MIT
// FakeWebShell: records every emitted event and runs posted work when the
// test calls run_posted() (there is no main loop). emit failures can be
// injected. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/web_shell.h"

namespace qf {

class FakeWebShell : public WebShell {
public:
    struct Emitted {
        std::string label;  // empty: every window
        std::string event;
        Json payload;
    };

    void post(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(fn));
    }

    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        if (fail_emits) return Error{"emit failed (injected)"};
        m_emitted.push_back({std::string(label), std::string(event), payload});
        return {};
    }

    Result<void> emit_all(std::string_view event, const Json& payload) override { return emit_to("", event, payload); }

    bool is_composited() const override { return composited; }

    // Runs what was posted so far, in order; answers how many ran.
    size_t run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_posted);
        }
        for (auto& fn : work) fn();
        return work.size();
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(m_mutex);
        return m_emitted;
    }

    bool fail_emits = false;
    bool composited = true;

protected:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
    std::vector<Emitted> m_emitted;
};

}  // namespace qf
