// SPDX-License-Identifier: MIT
// The user's languages reach the pages from the environment, whether or not
// the system has that locale compiled (the test machines have only C): the
// real app under a private Xvfb and D-Bus with LANG=de_DE.UTF-8 or
// ja_JP.UTF-8 and no language chosen. The drawer page picks its table from
// navigator.languages and hands it to the shell, which relabels the tray
// menu; the menu is read over DBusMenu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

// The tray menu's layout as the app exports it; empty until it is on the bus.
std::string tray_layout(const XSession& session) {
    RunOptions options;
    options.env = session.environment();
    // gdbus prints the labels in the locale's charset: UTF-8, so that no letter becomes "?".
    options.env.push_back("LC_ALL=C.UTF-8");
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

// The labels in a DBusMenu layout, in order.
std::vector<std::string> labels_of(const std::string& layout) {
    std::vector<std::string> labels;
    const std::regex label("'label': <'([^']*)'>");
    for (std::sregex_iterator it(layout.begin(), layout.end(), label), end; it != end; ++it) labels.push_back((*it)[1]);
    return labels;
}

// Plain English: Latin letters and nothing outside ASCII.
bool english_only(const std::string& text) {
    const bool letters = std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
    const bool ascii = std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
    return letters && ascii;
}

struct LanguageCase {
    const char* lang;
    // Tray labels that must show, in the environment's language.
    std::vector<std::string> shown;
    // Whether every label must be out of plain English (a language not written in Latin letters).
    bool no_english;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.lang; }

class UserLanguages : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(UserLanguages, ThePagesAndTheTraySpeakTheLanguageOfTheEnvironment) {
    const LanguageCase& c = GetParam();
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto session = std::move(started.value());
    const auto seeded = seed_welcome_seen(*session);
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    auto running = RunningApp::start(*session, {}, "", {std::string("LANG=") + c.lang});
    ASSERT_TRUE(running.ok()) << running.error();
    const auto app = std::move(running.value());
    // GTK's note that the locale is not compiled: the case this test is about.
    app->expect_log_line("Locale not supported by C library");
    ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    std::string layout;
    const bool translated = eventually(
        [&] {
            layout = tray_layout(*session);
            const auto labels = labels_of(layout);
            return std::all_of(c.shown.begin(), c.shown.end(), [&](const std::string& want) {
                return std::find(labels.begin(), labels.end(), want) != labels.end();
            });
        },
        60s);
    EXPECT_TRUE(translated) << layout << app->err();
    EXPECT_EQ(layout.find("'label': <'Help'>"), std::string::npos) << layout;
    if (c.no_english) {
        // The status submenus are rebuilt from the host once the table came:
        // a moment after the fixed rows.
        const bool none_english = eventually(
            [&] {
                layout = tray_layout(*session);
                const auto labels = labels_of(layout);
                return std::none_of(labels.begin(), labels.end(), english_only);
            },
            60s);
        if (!none_english) {
            for (const auto& label : labels_of(layout)) EXPECT_FALSE(english_only(label)) << label;
        }
        EXPECT_TRUE(none_english);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, UserLanguages,
                         ::testing::Values(LanguageCase{"de_DE.UTF-8", {"Hilfe"}, false},
                                           LanguageCase{"ja_JP.UTF-8",
                                                        {"ヘルプ", "クリップボードを開く", "記録を一時停止",
                                                         "Quillfern を終了"},
                                                        true}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                             return std::string(info.param.lang).substr(0, 2);
                         });

}  // namespace
}  // namespace qf::test
