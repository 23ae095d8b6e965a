// SPDX-License-Identifier: MIT
// The X session harness itself: every integration test stands on it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "integration/support/process.h"
#include "integration/support/x_session.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xlib.h>

namespace qf::test {
namespace {

TEST(XSessionHarness, StartsAPrivateServerWithWindowManagerAndBusAndCleansUp) {
    std::string display, home;
    std::vector<pid_t> started;
    {
        auto session = XSession::start(XSessionOptions::desktop());
        ASSERT_TRUE(session.ok()) << session.error();
        display = session.value()->display();
        home = session.value()->home();
        started = session.value()->processes();
        EXPECT_EQ(started.size(), 3u);  // Xvfb, the bus, openbox

        Display* d = XOpenDisplay(display.c_str());
        ASSERT_NE(d, nullptr) << "cannot connect to " << display;
        EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 1280);
        XCloseDisplay(d);

        // A child given the session's environment sees the private bus and home.
        auto env = session.value()->environment();
        RunOptions run;
        run.env = env;
        auto outcome = run_program({"sh", "-c", "echo \"$HOME|$DISPLAY\"; dbus-send --session --print-reply "
                                                "--dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId"},
                                   run);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), home + "|" + display);
    }
    // Destroyed: everything it started is gone (reaped) and the private home
    // removed. The display number itself may already serve another test.
    for (pid_t pid : started) EXPECT_EQ(kill(pid, 0), -1) << pid;
    EXPECT_FALSE(std::filesystem::exists(home));
}

TEST(XSessionHarness, TwoSessionsGetDifferentDisplays) {
    auto a = XSession::start();
    auto b = XSession::start();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a.value()->display(), b.value()->display());
}

TEST(RunProgram, FeedsInputAndKillsWhatOutlivesItsLimit) {
    RunOptions with_input;
    with_input.input = "line\n";
    auto echoed = run_program({"cat"}, with_input);
    EXPECT_EQ(echoed.exit_code, 0);
    EXPECT_EQ(echoed.out, "line\n");
    RunOptions short_limit;
    short_limit.limit = std::chrono::milliseconds(200);
    auto slow = run_program({"sleep", "30"}, short_limit);
    EXPECT_TRUE(slow.timed_out);
}

}  // namespace
}  // namespace qf::test
