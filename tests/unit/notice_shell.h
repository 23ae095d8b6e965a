// SPDX-License-Identifier: MIT
// A fake web shell that also keeps the text of every notice card it was
// asked to build, read back from the card's page address. A module's notice
// is thus seen where the user sees it: in a card window the shell builds.
// after_visibility_looks() acts between two looks at whether a window shows,
// as a user would between two key presses, in work the test runs to its end.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_web_shell.h"
#include "windows/hud.h"

namespace qf {

class NoticeWebShell : public FakeWebShell {
public:
    Result<void> create_window(const WindowSpec& spec) override {
        if (spec.page == kHudPage) {
            std::lock_guard lock(m_notice_mutex);
            m_notices.push_back(decoded(spec.fragment));
        }
        return FakeWebShell::create_window(spec);
    }

    Result<bool> is_visible(std::string_view label) override {
        Result<bool> visible = FakeWebShell::is_visible(label);
        std::function<void()> act;
        {
            std::lock_guard lock(m_notice_mutex);
            if (++m_looks == m_act_after) act = std::move(m_act);
        }
        if (act) act();
        return visible;
    }

    // Runs `act` once, on the looking thread, right after the `n`th look in
    // all (from now on, counting every window) at whether a window shows.
    void after_visibility_looks(size_t n, std::function<void()> act) {
        std::lock_guard lock(m_notice_mutex);
        m_act_after = m_looks + n;
        m_act = std::move(act);
    }

    // The texts of the cards built so far, in order.
    std::vector<std::string> notices() const {
        std::lock_guard lock(m_notice_mutex);
        return m_notices;
    }

private:
    // The card's fragment holds every byte that is not an ASCII letter or
    // digit as "%" and two hexadecimal digits.
    static std::string decoded(const std::string& fragment) {
        std::string out;
        for (size_t i = 0; i < fragment.size(); ++i) {
            if (fragment[i] == '%' && i + 2 < fragment.size()) {
                out += static_cast<char>(std::stoi(fragment.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += fragment[i];
            }
        }
        return out;
    }

    mutable std::mutex m_notice_mutex;
    std::vector<std::string> m_notices;
    size_t m_looks = 0;
    size_t m_act_after = 0;
    std::function<void()> m_act;
};

}  // namespace qf
