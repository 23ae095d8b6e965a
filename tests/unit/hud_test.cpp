// SPDX-License-Identifier: MIT
// Notice cards: the page address, where a card goes, the window it is built
// as, its life of 1.45 s, and a new card taking the place of the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "common/json.h"
#include "core/app.h"
#include "core/l10n.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "tray/tray_actions.h"
#include "windows/hud.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A notice card goes this long after it is shown.
constexpr auto kCardLife = std::chrono::milliseconds(1450);

TEST(HudPage, TextIsPercentEncodedByteByByte) {
    struct Row {
        const char* text;
        const char* fragment;
    } rows[] = {
        {"Paste Stack cleared", "Paste%20Stack%20cleared"},
        {"Code captured. It burns after one paste", "Code%20captured%2E%20It%20burns%20after%20one%20paste"},
        {"Clipboard \u2190 abc", "Clipboard%20%E2%86%90%20abc"},
        {"", ""},
        {"a-b_c~\"\u00b7'", "a%2Db%5Fc%7E%22%C2%B7%27"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(hud_fragment(row.text), row.fragment);
    }
}

TEST(HudPlacement, BottomCentreOfTheWorkArea) {
    struct Row {
        Rect work;
        double scale;
        Point at;
    } rows[] = {
        {{0, 0, 1920, 1040}, 1.0, {640, 868}},
        {{0, 0, 2560, 1392}, 1.5, {800, 1134}},
        {{1920, 0, 1280, 984}, 1.25, {2160, 769}},
        {{-1600, 0, 1600, 860}, 1.0, {-1120, 688}},
        {{0, 0, 500, 300}, 1.0, {-70, 128}},  // narrower than the card: truncated toward zero
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.work.x);
        Point p = hud_position(Monitor{"", row.work, row.work, row.scale});
        EXPECT_EQ(p.x, row.at.x);
        EXPECT_EQ(p.y, row.at.y);
    }
}

class HudTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        shell.install(app->platform);
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        shell.scripted_monitors = {Monitor{"", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                   Monitor{"", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.25}};
        shell.scripted_primary = shell.scripted_monitors[0];
    }

    // Runs a notice on the test's own thread, its card's time passing on the
    // fake clock; `while_up` runs 1 ms into that time, so the test sees the
    // card while it is up.
    void notice(const std::string& text, std::function<void()> while_up = {}) {
        if (while_up) clock.at(clock.now() + 1ms, std::move(while_up));
        FakeClock::JumpingSleeps jumping;
        show_hud(app, text);
    }

    // The first card's make, place and look, while it is up.
    void card_is_up();

    FakeWebShell shell;
    FakeClock clock;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(HudTest, CardShowsUnderThePointerWithoutFocusAndGoesAfterItsTime) {
    shell.scripted_cursor = Point{2000, 500};
    clock.at(clock.now() + kCardLife - 1ms, [&] { EXPECT_TRUE(shell.window_exists("hud-1")); });
    bool checked = false;
    notice("Cleared all slots", [&] {
        checked = true;
        card_is_up();
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kCardLife});
    EXPECT_EQ(clock.now() - Clock::Instant{}, kCardLife);
    EXPECT_FALSE(shell.window_exists("hud-1"));
}

void HudTest::card_is_up() {
    auto card = shell.window("hud-1");
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->spec.page, "hud.html");
    EXPECT_EQ(card->spec.fragment, "Cleared%20all%20slots");
    EXPECT_EQ(card->spec.title, "Quillfern message");
    EXPECT_EQ(card->spec.size.width, 640);
    EXPECT_EQ(card->spec.size.height, 76);
    EXPECT_FALSE(card->spec.visible);
    EXPECT_FALSE(card->spec.focus_on_show);
    EXPECT_FALSE(card->spec.accept_focus);
    EXPECT_FALSE(card->spec.decorations);
    EXPECT_TRUE(card->spec.transparent);
    EXPECT_TRUE(card->spec.always_on_top);
    EXPECT_TRUE(card->spec.skip_taskbar);
    EXPECT_FALSE(card->spec.resizable);
    EXPECT_FALSE(card->spec.spell_checking);
    EXPECT_TRUE(card->visible);
    EXPECT_TRUE(card->ignores_cursor);
    EXPECT_EQ(card->position.x, 2160);
    EXPECT_EQ(card->position.y, 769);
    auto calls = shell.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus hud-1"), 0);
}

// The card speaks the app's language: the drawer hands the shell the table
// it loaded (the real Japanese one here) with set_language, and a notice the
// shell words itself is looked up in it.
TEST_F(HudTest, CardReadsInTheLanguageThePageHandedOver) {
    std::ifstream file(std::string(QF_SOURCE_DIR) + "/ui/l10n/ja.json");
    ASSERT_TRUE(file);
    const Json table = Json::parse(file);
    const std::string japanese = table.at("Cleared all slots").get<std::string>();
    ASSERT_NE(japanese, "Cleared all slots");
    struct English {
        ~English() { replace_translation_table({}); }
    } back_to_english;

    std::optional<bool> handed;
    invoke_handler(app, CommandCaller{"picker"}, "set_language", Json{{"table", table}}, [&](Result<Json> r) { handed = r.ok(); });
    ASSERT_EQ(handed, true);
    notify_localized(app, "Cleared all slots");
    std::string shown;
    clock.at(clock.now() + 1ms, [&] {
        if (auto card = shell.window("hud-1")) shown = card->spec.fragment;
    });
    FakeClock::JumpingSleeps jumping;
    ASSERT_TRUE(threads.run("notice"));
    EXPECT_EQ(shown, hud_fragment(japanese));
}

// A busy machine can load the page slower than the card lives: the card
// shows only once its page has loaded, and its time starts then; a page that
// never loads still gets its card.
TEST_F(HudTest, CardShowsOnceItsPageHasLoaded) {
    for (const bool loads : {true, false}) {
        SCOPED_TRACE(loads);
        shell.pages_load = loads;
        shell.clear_calls();
        LogCapture log;
        const std::string label = "hud-" + std::to_string(app->feature<NoticeCards>().shown.load() + 1);
        bool checked = false;
        notice("Saved", [&] {
            checked = true;
            EXPECT_TRUE(shell.window(label)->visible);
        });
        EXPECT_TRUE(checked);
        const auto calls = shell.calls();
        const auto waited = std::find(calls.begin(), calls.end(), "wait_until_loaded " + label);
        ASSERT_NE(waited, calls.end());
        EXPECT_NE(std::find(waited, calls.end(), "show " + label), calls.end());
        EXPECT_EQ(log.lines(), loads ? std::vector<std::string>{}
                                     : std::vector<std::string>{"[hud] the notice's page did not load in time"});
    }
}

TEST_F(HudTest, EachNoticeRemovesTheCardBeforeIt) {
    bool checked = false;
    // The second comes while the first card is up.
    notice("one", [&] {
        notice("two", [&] {
            checked = true;
            EXPECT_FALSE(shell.window_exists("hud-1"));
            EXPECT_TRUE(shell.window_exists("hud-2"));
            auto calls = shell.calls();
            auto closed = std::find(calls.begin(), calls.end(), "close hud-1");
            ASSERT_NE(closed, calls.end());
            EXPECT_NE(std::find(closed, calls.end(), "create_window hud-2"), calls.end());
            EXPECT_EQ(calls.front(), "close hud-0");  // the first notice looks for a card 0 that never exists
        });
    });
    EXPECT_TRUE(checked);
    EXPECT_FALSE(shell.window_exists("hud-2"));
}

TEST_F(HudTest, MonitorFallbacks) {
    struct Row {
        const char* name;
        std::optional<Point> cursor;
        std::optional<Monitor> primary;
        bool fail_monitors;
        std::optional<Point> at;  // none: shown where the desktop put it
    } rows[] = {
        {"no pointer: the primary", std::nullopt, Monitor{"", {}, {0, 0, 1920, 1040}, 1.0}, false, Point{640, 868}},
        {"pointer off every monitor", Point{5000, 5000}, Monitor{"", {}, {0, 0, 1920, 1040}, 1.0}, false, Point{640, 868}},
        {"no primary either", std::nullopt, std::nullopt, false, std::nullopt},
        {"no monitor list", Point{10, 10}, Monitor{"", {}, {0, 0, 1920, 1040}, 1.0}, true, std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shell.scripted_cursor = row.cursor;
        shell.scripted_primary = row.primary;
        shell.fail_monitors = row.fail_monitors;
        const std::string label = "hud-" + std::to_string(++n);
        bool checked = false;
        notice("x", [&] {
            checked = true;
            auto card = shell.window(label);
            ASSERT_TRUE(card.has_value());
            EXPECT_TRUE(card->visible);
            auto calls = shell.calls();
            bool placed = std::find(calls.begin(), calls.end(), "set_position " + label) != calls.end();
            EXPECT_EQ(placed, row.at.has_value());
            if (row.at) {
                EXPECT_EQ(card->position.x, row.at->x);
                EXPECT_EQ(card->position.y, row.at->y);
            }
        });
        EXPECT_TRUE(checked);
    }
}

TEST_F(HudTest, FailedBuildIsLoggedAndItsNumberIsNotReused) {
    LogCapture log;
    shell.fail_window_ops = true;
    show_hud(app, "lost");
    shell.fail_window_ops = false;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[hud] window operation failed (injected)");
    shell.clear_calls();
    spawn_hud_notice(app, "next");
    EXPECT_EQ(threads.run_all(), 1u);
    const auto calls = shell.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "create_window hud-2"), calls.end());
    EXPECT_FALSE(shell.window_exists("hud-2"));  // gone after its time
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kCardLife});

    threads.fail();
    spawn_hud_notice(app, "lost too");
    EXPECT_EQ(log.lines().back(), "[hud] Resource temporarily unavailable");
}

}  // namespace
}  // namespace qf
