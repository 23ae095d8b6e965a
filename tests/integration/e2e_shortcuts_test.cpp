// SPDX-License-Identifier: MIT
// The real app under a private Xvfb (openbox, session bus): its default
// shortcut Ctrl+Alt+V shows the drawer and a second press hides it; choosing
// "Quit Quillfern" in its tray menu over D-Bus ends it with code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

class RealApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = XSession::start(XSessionOptions::desktop());
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        auto running = RunningApp::start(*session);
        ASSERT_TRUE(running.ok()) << running.error();
        app = std::move(running.value());
        ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<RunningApp> app;
};

TEST_F(RealApp, ControlAltVTogglesTheDrawer) {
    ASSERT_FALSE(app->drawer_visible());
    // The shortcut is grabbed by a thread of the app's own once it is up:
    // press until the drawer answers (a press before the grab goes nowhere).
    const bool shown = eventually(
        [&] {
            EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        20s);
    ASSERT_TRUE(shown) << app->err();
    EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 5s));
    EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 5s));
}

TEST_F(RealApp, QuitInTheTrayMenuEndsTheAppWithCodeZero) {
    // The app's menu is exported on its own connection to the private bus:
    // find the one that answers for the menu's path. Set-up builds the tray
    // after it writes cli.json, so the menu may come a moment after "serving".
    RunOutcome names;
    std::string bus_name, layout;
    const std::regex unique("':[0-9.]+'");
    eventually(
        [&] {
            names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
            for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), unique); it != std::sregex_iterator();
                 ++it) {
                const std::string name = it->str().substr(1, it->str().size() - 2);
                const RunOutcome got = run({"gdbus", "call", "--session", "--dest", name, "--object-path", kMenuPath,
                                            "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
                if (got.exit_code == 0) {
                    bus_name = name;
                    layout = got.out;
                    return true;
                }
            }
            return false;
        },
        10s);
    ASSERT_FALSE(bus_name.empty()) << "no tray menu on the bus: " << names.out;
    std::smatch quit;
    ASSERT_TRUE(std::regex_search(layout, quit, std::regex(R"(\((\d+), \{[^}]*'label': <'Quit Quillfern'>)")))
        << layout;
    // Quitting may end the app before its reply goes out: send without waiting.
    const RunOutcome sent = run({"dbus-send", "--session", "--type=method_call", "--dest=" + bus_name, kMenuPath,
                                 "com.canonical.dbusmenu.Event", "int32:" + quit[1].str(), "string:clicked",
                                 "variant:int32:0", "uint32:0"});
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    const auto code = app->wait_exit(15s);
    ASSERT_TRUE(code.has_value()) << "the app did not end: " << app->err();
    EXPECT_EQ(*code, 0) << app->err();
}

}  // namespace
}  // namespace qf::test
