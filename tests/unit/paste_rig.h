// SPDX-License-Identifier: MIT
// The app as the clipboard writes, paste workers and typing see it: fakes for
// the clock, clipboard, keys, windows, environment, programs and host, a
// visible drawer window, and the notices shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/l10n.h"
#include "fakes/detached_threads.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_input.h"
#include "fakes/fake_process.h"
#include "notice_shell.h"

namespace qf {

struct PasteRig {
    FakeClock clock;
    FakeClipboard clipboard;
    FakeInput input;
    NoticeWebShell web;
    FakeEnvironment env;
    FakeProcess process;
    FakeHost host;
    AppHandle app = with_detached_threads(std::make_shared<App>());

    PasteRig() {
        app->platform.clock = &clock;
        app->platform.clipboard = &clipboard;
        app->platform.input = &input;
        web.install(app->platform);
        app->platform.environment = &env;
        app->platform.process = &process;
        app->host = &host;
        host.always("ownWrite", nullptr);
        input.attach_clock(clock);
        WindowSpec picker;
        picker.label = "picker";
        picker.page = "index.html";
        (void)web.create_window(picker);
    }

    // Lets every worker thread and notice card run out before the fakes go.
    ~PasteRig() {
        int quiet = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (quiet < 5 && std::chrono::steady_clock::now() < give_up) {
            clock.advance(std::chrono::hours(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            quiet = clock.sleepers() == 0 && app.use_count() == 1 ? quiet + 1 : 0;
        }
        EXPECT_EQ(quiet, 5) << "a worker thread still holds the app";
        replace_translation_table({});
    }

    // The notice cards built so far (each on a thread of its own).
    std::vector<std::string> notices() const { return web.notices(); }

    bool picker_visible() { return web.is_visible("picker").value_or(false); }

    // Runs the next `count` sleeps of one worker thread in order: each time
    // it begins a new sleep, moves time by exactly that much. Answers false
    // when the worker did not begin them within a few seconds.
    bool run_sleeps(size_t count) {
        for (size_t i = 0; i < count; ++i, ++m_ran) {
            if (!wait_for_sleep(m_ran + 1)) return false;
            clock.advance(clock.sleeps()[m_ran]);
        }
        return true;
    }
    // Runs the sleeps as they begin, one at a time, until `done` holds
    // (a few seconds at most).
    bool run_sleeps_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            if (clock.sleeps().size() > m_ran) clock.advance(clock.sleeps()[m_ran++]);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until `n` sleeps in all have begun.
    bool wait_for_sleep(size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (clock.sleeps().size() < n) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    size_t m_ran = 0;
};

// Waits (real time, a few seconds at most) for `done`.
inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qf
