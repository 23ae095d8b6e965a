// SPDX-License-Identifier: MIT
// FakeSystemLook: a SystemLook that answers what the test put in it (nothing
// by default, as on a desktop without a settings service) and counts the
// questions, so a test can see that every call asks again.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/system_look.h"

namespace qf {

class FakeSystemLook final : public SystemLook {
public:
    std::atomic<int> prefs_calls{0};
    std::atomic<int> accent_calls{0};

    void set_prefs(std::optional<DesktopPrefs> prefs) {
        std::lock_guard lock(m_mutex);
        m_prefs = prefs;
    }
    void set_accent(std::optional<AccentColor> accent) {
        std::lock_guard lock(m_mutex);
        m_accent = accent;
    }

    std::optional<DesktopPrefs> prefs() override {
        ++prefs_calls;
        std::lock_guard lock(m_mutex);
        return m_prefs;
    }
    std::optional<AccentColor> accent() override {
        ++accent_calls;
        std::lock_guard lock(m_mutex);
        return m_accent;
    }

private:
    std::mutex m_mutex;
    std::optional<DesktopPrefs> m_prefs;
    std::optional<AccentColor> m_accent;
};

}  // namespace qf
