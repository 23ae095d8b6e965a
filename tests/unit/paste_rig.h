// SPDX-License-Identifier: MIT
// The app as the clipboard writes, paste workers and typing see it: fakes for
// the clock, clipboard, keys, windows, environment, programs, host and task
// runner, a visible drawer window, and the notices shown. Workers queue on
// FakeThreads until the test runs them; their sleeps then jump the fake
// clock, and at_sleep() lets a test act as a given sleep begins.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "core/app.h"
#include "core/l10n.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_input.h"
#include "fakes/fake_process.h"
#include "fakes/fake_threads.h"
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
    FakeThreads threads;
    AppHandle app = std::make_shared<App>();

    PasteRig() {
        app->platform.clock = &clock;
        app->platform.clipboard = &clipboard;
        app->platform.input = &input;
        web.install(app->platform);
        app->platform.environment = &env;
        app->platform.process = &process;
        app->platform.threads = &threads;
        app->host = &host;
        host.always("ownWrite", nullptr);
        input.attach_clock(clock);
        clock.on_sleep([this](size_t n) { at_sleep_begun(n); });
        WindowSpec picker;
        picker.label = "picker";
        picker.page = "index.html";
        (void)web.create_window(picker);
    }

    // Runs what is still queued before the fakes go: no work may keep the app.
    ~PasteRig() {
        threads.run_all();
        clock.on_sleep({});
        EXPECT_EQ(app.use_count(), 1) << "queued work still holds the app";
        EXPECT_TRUE(m_at_sleep.empty()) << "a sleep the test meant to act at never began";
        replace_translation_table({});
    }

    // Runs every queued worker, and what it queues in turn (notice cards), to
    // its end; the clock jumps over their sleeps. Answers how many ran.
    size_t run() { return threads.run_all(); }

    // The notice cards built, once every queued worker and card has run.
    std::vector<std::string> notices() {
        run();
        return web.notices();
    }

    bool picker_visible() { return web.is_visible("picker").value_or(false); }

    // Runs `act` on the worker's thread as the `n`th sleep on the clock
    // (from 1, counting every sleep so far) begins, before it sleeps.
    void at_sleep(size_t n, std::function<void()> act) {
        std::lock_guard lock(m_mutex);
        m_at_sleep[n] = std::move(act);
    }

private:
    void at_sleep_begun(size_t n) {
        std::function<void()> act;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_at_sleep.find(n);
            if (it == m_at_sleep.end()) return;
            act = std::move(it->second);
            m_at_sleep.erase(it);
        }
        act();
    }

    std::mutex m_mutex;
    std::map<size_t, std::function<void()>> m_at_sleep;
};

}  // namespace qf
