// SPDX-License-Identifier: MIT
// The user's languages reach the pages from the environment, whether or not
// the system has that locale compiled (the test machines have only C): the
// real app under a private Xvfb and D-Bus with LANG=de_DE.UTF-8. The drawer
// page picks its table from navigator.languages and hands it to the shell,
// which relabels the tray menu; the menu is read over DBusMenu.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

// The tray menu's layout as the app exports it; empty until it is on the bus.
std::string tray_layout(const XSession& session) {
    RunOptions options;
    options.env = session.environment();
    options.limit = 10s;
    const auto names = run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                                   options);
    const std::regex unique("':[0-9.]+'");
    for (std::sregex_iterator it(names.out.begin(), names.out.end(), unique), end; it != end; ++it) {
        const std::string name = it->str().substr(1, it->str().size() - 2);
        const auto layout = run_program({"gdbus", "call", "--session", "--dest", name, "--object-path", kMenuPath,
                                         "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                                        options);
        if (layout.exit_code == 0) return layout.out;
    }
    return "";
}

TEST(UserLanguages, ThePagesSpeakTheLanguageOfTheEnvironment) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto session = std::move(started.value());
    const auto seeded = seed_welcome_seen(*session);
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    auto running = RunningApp::start(*session, {}, "", {"LANG=de_DE.UTF-8"});
    ASSERT_TRUE(running.ok()) << running.error();
    const auto app = std::move(running.value());
    // GTK's note that the locale is not compiled: the case this test is about.
    app->expect_log_line("Locale not supported by C library");
    ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    std::string layout;
    const bool german = eventually(
        [&] {
            layout = tray_layout(*session);
            return layout.find("'label': <'Hilfe'>") != std::string::npos;
        },
        60s);
    EXPECT_TRUE(german) << layout << app->err();
    EXPECT_EQ(layout.find("'label': <'Help'>"), std::string::npos) << layout;
}

}  // namespace
}  // namespace qf::test
