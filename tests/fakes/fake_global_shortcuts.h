// SPDX-License-Identifier: MIT
// FakeGlobalShortcuts: the registrar's shared table (who holds what, which
// handler) is the real one; only the system grab is faked. The test can make
// another program "hold" a combination (its grab is then refused with a
// text), fail releases, and simulate presses and releases. Every grab and
// release that reaches the "system" is logged. Presses are delivered on the
// calling thread unless a post function is given. It knows no keyboard: any
// combination can be grabbed unless refused.
#pragma once

#include <set>
#include <vector>

#include "platform/global_shortcuts.h"

namespace qf {

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    struct SystemCall {
        bool grab;  // false: a release
        KeyCombo combo;
    };

    using GlobalShortcuts::GlobalShortcuts;

    // Another program holds `combo`: grabbing it fails.
    void hold_elsewhere(const KeyCombo& combo) {
        std::lock_guard lock(m_fake_mutex);
        m_elsewhere.insert(combo);
    }
    bool fail_ungrabs = false;

    void press(const KeyCombo& combo) { deliver(combo, ShortcutState::Pressed); }
    void release(const KeyCombo& combo) { deliver(combo, ShortcutState::Released); }

    // What is grabbed at the "system" now.
    std::set<KeyCombo> grabbed() const {
        std::lock_guard lock(m_fake_mutex);
        return m_grabbed;
    }
    std::vector<SystemCall> system_calls() const {
        std::lock_guard lock(m_fake_mutex);
        return m_calls;
    }

protected:
    Result<void> grab(const KeyCombo& combo) override {
        std::lock_guard lock(m_fake_mutex);
        m_calls.push_back({true, combo});
        if (m_elsewhere.count(combo)) return Error{"another program holds " + to_string(combo)};
        m_grabbed.insert(combo);
        return {};
    }
    Result<void> ungrab(const KeyCombo& combo) override {
        std::lock_guard lock(m_fake_mutex);
        m_calls.push_back({false, combo});
        if (fail_ungrabs) return Error{"release refused (injected)"};
        m_grabbed.erase(combo);
        return {};
    }

private:
    mutable std::mutex m_fake_mutex;
    std::set<KeyCombo> m_elsewhere;
    std::set<KeyCombo> m_grabbed;
    std::vector<SystemCall> m_calls;
};

}  // namespace qf
