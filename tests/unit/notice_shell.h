// SPDX-License-Identifier: MIT
// A fake web shell that also keeps the text of every notice card it was
// asked to build, read back from the card's page address. A module's notice
// is thus seen where the user sees it: in a card window the shell builds.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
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

    // The texts of the cards built so far, in order.
    std::vector<std::string> notices() const {
        std::lock_guard lock(m_notice_mutex);
        return m_notices;
    }

    // Waits (real time, a few seconds at most) until `n` cards were built:
    // each card is built on a thread of its own.
    bool wait_for_notices(size_t n) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (notices().size() < n) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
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
};

}  // namespace qf
