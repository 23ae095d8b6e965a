// SPDX-License-Identifier: MIT
// The user's languages reach the pages from the environment, whether or not
// the system has that locale compiled (the test machines have only C): the
// real app under a private Xvfb and D-Bus with LANG=de_DE.UTF-8 or
// ja_JP.UTF-8 and no language chosen. The drawer page picks its table from
// navigator.languages and hands it to the shell, which relabels the tray
// menu; the menu is read over DBusMenu. A notice card shows the shell's
// words from that table; the card is read as a screen reader reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/json.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"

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

// The translation of `english` in the pages' table for `code` (ui/l10n); empty when it has none.
std::string table_text(const std::string& code, const std::string& english) {
    std::ifstream in(std::string(QF_SOURCE_DIR) + "/ui/l10n/" + code + ".json", std::ios::binary);
    const auto table = json_parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (!table || !table->is_object() || !table->contains(english) || !table->at(english).is_string()) return {};
    return table->at(english).get<std::string>();
}

// Puts `data` on the clipboard with xclip, through a file: a pipe would stop
// being fed past what it holds, and a large copy would arrive cut.
void xclip(const XSession& session, const std::string& data) {
    const std::string file = session.home() + "/xclip-input";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
    RunOptions options;
    options.env = session.environment();
    options.limit = 10s;
    // xclip stays behind to serve the copy: its output must not hold ours open.
    const RunOutcome ran =
        run_program({"/bin/sh", "-c", "exec xclip -selection clipboard -i \"$0\" >/dev/null 2>&1", file}, options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

// A copy too large to keep is told on a notice card in the environment's
// language: the words of the Japanese table, at the bottom centre where the
// card shows. A card lives a second and a half; under load one can pass
// before it is read, so another such copy brings another card.
TEST(NoticeCards, ACardSpeaksTheLanguageOfTheEnvironment) {
    const std::string english = "Not kept: the copied text is longer than 8,000,000 characters";
    const std::string japanese = table_text("ja", english);
    ASSERT_FALSE(japanese.empty());
    ASSERT_NE(japanese, english);
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto session = std::move(started.value());
    ASSERT_TRUE(seed_welcome_seen(*session).ok());
    std::vector<std::string> env = accessible_environment(*session);
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=") || entry.starts_with("LC_");
    });
    env.push_back("LANG=ja_JP.UTF-8");
    auto running = RunningApp::start_in(session->home(), env);
    ASSERT_TRUE(running.ok()) << running.error();
    const auto app = std::move(running.value());
    app->expect_log_line("Locale not supported by C library");
    app->expect_log_line(R"(^\[clipboard\] a copied text was not kept: the copy is too large)");
    // GTK's own assertion when the reader asks a card's window for its
    // children as the card closes; the next card is read all the same.
    app->expect_log_line("gtk_container_forall: assertion 'GTK_IS_CONTAINER \\(container\\)' failed");
    ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    // The shell has the table once the tray speaks Japanese.
    ASSERT_TRUE(eventually(
        [&] {
            const auto labels = labels_of(tray_layout(*session));
            return std::find(labels.begin(), labels.end(), "ヘルプ") != labels.end();
        },
        60s))
        << app->err();
    // And the clipboard is watched once a copy reaches the host.
    ASSERT_TRUE(eventually(
        [&] {
            xclip(*session, "warm-up");
            return eventually([&] { return app->to_host().find("warm-up") != std::string::npos; }, 1s);
        },
        60s))
        << app->err();

    std::optional<ScreenBox> shown;
    for (char fill = 'a'; fill < 'e' && !shown; ++fill) {
        xclip(*session, std::string(size_t{10} << 20, fill));
        shown = find_text_on_screen(*session, japanese, 15s);
    }
    ASSERT_TRUE(shown) << app->err();
    // On the card: the middle 640 pixels of the 1280-pixel screen, below its middle.
    EXPECT_GE(shown->x, 320);
    EXPECT_LE(shown->x + shown->width, 960);
    EXPECT_GT(shown->y, 400);
}

}  // namespace
}  // namespace qf::test
