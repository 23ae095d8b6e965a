// SPDX-License-Identifier: MIT
// The Quick Palette: where a new window goes, how it follows the setting and
// the tray's switch, the delayed save of its moves, and how the page sizes it.
#include "windows/palette.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tray/tray_menu.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "windows/drawer.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

// Drives the palette's calls with fakes for the shell, the tray, the host, the clock and the
// threads, and reads the results from their logs. show_quick_palette builds or destroys the window
// and sets the tray's check mark; toggle_quick_palette_task reads the setting from the host,
// writes its opposite back, and touches the mark only when the write is refused. A move leaves a
// task with the fake threads, and nothing is saved until the test calls run_all. Logs grow through
// a test, so several tests clear the shell's calls after their setup and before the step they
// check.
Monitor monitor(Rect work, double scale = 1.0) { return Monitor{"", work, work, scale}; }

// The default place is worked out from the window's width of 300: 1920 - 300 - 24 = 1596 across
// and 80 down. At scale 1.5 each part grows: 2560 - 450 - 36 = 2074 across and 120 down.
TEST(PalettePlacement, SavedPositionOrTheTopRightOfThePrimaryMonitor) {
    const Monitor main = monitor({0, 0, 1920, 1040});
    const Monitor left = monitor({-1600, 0, 1600, 860});
    struct Row {
        const char* name;
        // A reply that is not an object with two numbers counts as no saved place: null, a missing
        // y, a text for y or a list.
        Json reply;
        // A saved place may lie on a monitor other than the primary, and the negative coordinates
        // to its left are valid. A corner 40 pixels from both the right and the bottom edge,
        // (1880, 1000) in a 1920 x 1040 work area, is already refused.
        std::vector<Monitor> monitors;
        std::optional<Monitor> primary;
        std::optional<Point> at;
    } rows[] = {
        {"saved, inside", {{"x", 1500}, {"y", 300}}, {main}, main, Point{1500, 300}},
        {"saved, too near the right edge", {{"x", 1900}, {"y", 300}}, {main}, main, Point{1596, 80}},
        {"saved, on the left monitor", {{"x", -1000}, {"y", 200}}, {left, main}, main, Point{-1000, 200}},
        {"none, scale 1.5", nullptr, {monitor({0, 0, 2560, 1392}, 1.5)}, monitor({0, 0, 2560, 1392}, 1.5), Point{2074, 120}},
        // Truncated to (1500, -3): above the work area.
        {"fractions, above the work area", {{"x", 1500.7}, {"y", -3.2}}, {main}, main, Point{1596, 80}},
        {"no y", {{"x", 10}}, {main}, main, Point{1596, 80}},
        {"y a text", {{"x", 10}, {"y", "10"}}, {main}, main, Point{1596, 80}},
        {"a list", Json::array({10, 10}), {main}, main, Point{1596, 80}},
        {"exactly at the margin", {{"x", 1880}, {"y", 1000}}, {main}, main, Point{1596, 80}},
        {"no monitor at all", {{"x", 1500}, {"y", 300}}, {}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto at = palette_position(saved_palette_position(row.reply), row.monitors, row.primary);
        ASSERT_EQ(at.has_value(), row.at.has_value());
        if (at) {
            EXPECT_EQ(at->x, row.at->x);
            EXPECT_EQ(at->y, row.at->y);
        }
    }
}

class QuickPalette : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->host = &host;
        shell.install(app->platform);
        app->platform.tray = &tray;
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        // The menu has to be built first, because checked() dereferences the palette's item. A
        // failed ASSERT in SetUp also keeps the test's body from running.
        ASSERT_TRUE(tray.create({}, tray_menu_layout(), nullptr, nullptr).ok());
        app->tray_records.register_quick_palette_item({tray_id::kPalette});
        shell.scripted_monitors = {monitor({0, 0, 1920, 1040})};
        shell.scripted_primary = monitor({0, 0, 1920, 1040});
    }

    bool checked() const { return tray.item(tray_id::kPalette)->checked; }
    // The check mark's changes, in order.
    Strings marks() const {
        Strings out;
        for (const auto& line : tray.log())
            if (line.rfind("set_checked", 0) == 0) out.push_back(line);
        return out;
    }

    FakeHost host;
    FakeWebShell shell;
    FakeTray tray;
    FakeClock clock;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(QuickPalette, OnBuildsTheWindowAtItsSavedPlaceWithoutTakingTheFocus) {
    host.answer("palettePosition", {{"x", 1500}, {"y", 300}});
    show_quick_palette(app, true);
    auto window = shell.window("palette");
    ASSERT_TRUE(window);
    const WindowSpec& spec = window->spec;
    EXPECT_EQ(spec.page, "palette.html");
    EXPECT_EQ(spec.title, "Quick Palette");
    EXPECT_EQ(spec.size.width, 300);
    EXPECT_EQ(spec.size.height, 120);
    EXPECT_TRUE(spec.visible);
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(spec.transparent);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_TRUE(spec.skip_taskbar);
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.focus_on_show);
    EXPECT_FALSE(spec.accept_focus);
    EXPECT_EQ(window->position.x, 1500);
    EXPECT_EQ(window->position.y, 300);
    EXPECT_EQ(host.calls_of("palettePosition").at(0).params, Json::object());
    EXPECT_TRUE(checked());
    // The two focus flags above cover the window's own settings; this also rules out an explicit
    // focus call, which would take the keyboard from the window in use.
    for (const auto& call : shell.calls()) EXPECT_NE(call, "focus palette");
}

TEST_F(QuickPalette, OnWhileOpenOnlySetsTheCheckMark) {
    host.answer("palettePosition", nullptr);
    show_quick_palette(app, true);
    // Moves the window away from where it was built, so that a second build or a new placing would
    // show in its position.
    shell.change_window("palette", [](FakeWebShell::FakeWindow& w) { w.position = {5, 5}; });
    shell.clear_calls();
    show_quick_palette(app, true);
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_EQ(shell.window("palette")->position.x, 5);
    EXPECT_EQ(host.calls_of("palettePosition").size(), 1u);
    EXPECT_TRUE(checked());
}

TEST_F(QuickPalette, OffDestroysTheWindowOrOnlyClearsTheMark) {
    show_quick_palette(app, false);
    EXPECT_EQ(marks(), Strings{"set_checked palette false"});
    EXPECT_TRUE(shell.calls().empty());

    host.answer("palettePosition", nullptr);
    show_quick_palette(app, true);
    show_quick_palette(app, false);
    EXPECT_FALSE(shell.window_exists("palette"));
    EXPECT_FALSE(checked());
    // Turned on again: a new window at the default place.
    host.answer("palettePosition", nullptr);
    show_quick_palette(app, true);
    ASSERT_TRUE(shell.window("palette"));
    EXPECT_EQ(shell.window("palette")->position.x, 1596);
}

TEST_F(QuickPalette, FailedBuildIsLoggedAndTheMarkStaysOn) {
    LogCapture log;
    shell.fail_window_ops = true;
    show_quick_palette(app, true);
    EXPECT_EQ(log.lines(), Strings{"[palette] window operation failed (injected)"});
    // The window is built before the host is asked for the place, so a failed build leaves the
    // host unasked. The mark can therefore be on with no window open.
    EXPECT_TRUE(host.calls_of("palettePosition").empty());
    EXPECT_TRUE(checked());
}

TEST_F(QuickPalette, WithoutAnyMonitorTheWindowStaysWhereItWasBuilt) {
    shell.scripted_monitors.clear();
    shell.scripted_primary.reset();
    // A host failure counts as no saved place. With no monitor to work out a default from, there
    // is no position at all, and set_position is not called.
    host.fail("palettePosition", "The host did not answer palettePosition");
    show_quick_palette(app, true);
    ASSERT_TRUE(shell.window("palette"));
    for (const auto& call : shell.calls()) EXPECT_NE(call, "set_position palette");
}

TEST_F(QuickPalette, TraySwitchWritesTheOppositeOfTheSetting) {
    // Just a real true counts as on. A missing value, the text "true" and a failed call all count
    // as off, so the switch then writes true.
    struct Row {
        const char* name;
        std::optional<Json> settings;  // none: the call fails
        bool written;
    } rows[] = {
        {"on", Json{{"quickPalette", true}}, false},
        {"off", Json{{"quickPalette", false}}, true},
        {"missing", Json::object(), true},
        {"not a Boolean", Json{{"quickPalette", "true"}}, true},
        {"the host fails", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.settings) {
            host.answer("settings", *row.settings);
        } else {
            host.fail("settings", "The host process stopped");
        }
        host.answer("setSetting", nullptr);
        toggle_quick_palette_task(app);
        EXPECT_EQ(host.calls_of("setSetting").back().params, (Json{{"key", "quickPalette"}, {"value", row.written}}));
    }
    // Written: the mark is left to the host's event.
    EXPECT_TRUE(marks().empty());
}

TEST_F(QuickPalette, RefusedSwitchIsLoggedAndPutsTheMarkBack) {
    LogCapture log;
    // The mark starts out opposite to the setting, so the check at the end can pass only if the
    // refusal puts it back to the value that was read, true.
    ASSERT_TRUE(tray.set_checked(tray_id::kPalette, false).ok());
    host.answer("settings", {{"quickPalette", true}});
    host.fail("setSetting", "The host did not answer setSetting");
    toggle_quick_palette_task(app);
    EXPECT_EQ(log.lines(), Strings{"[palette] The host did not answer setSetting"});
    EXPECT_TRUE(checked());
}

TEST_F(QuickPalette, ABurstOfMovesIsSavedOnceWithTheLastPosition) {
    host.always("setPalettePosition", nullptr);
    const auto moved = [&](int x, int y) {
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.label = "palette";
        event.position = {x, y};
        on_window_event(app, event);
    };
    // One save waits for the burst; the moves while it waits only update it.
    moved(10, 20);
    moved(30, 40);
    moved(-50, 60);
    EXPECT_EQ(threads.pending(), 1u);
    EXPECT_TRUE(host.calls_of("setPalettePosition").empty());
    EXPECT_EQ(threads.run_all(), 1u);
    // Three moves cost one task and one sleep of 500 ms. The task sends the latest position known
    // when it runs, (-50, 60), not the (10, 20) that started it.
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{std::chrono::milliseconds(500)}));
    ASSERT_EQ(host.calls_of("setPalettePosition").size(), 1u);
    EXPECT_EQ(host.calls_of("setPalettePosition")[0].params, (Json{{"x", -50}, {"y", 60}}));

    // A move after the save starts a new one.
    moved(70, 80);
    // The first save has to end its waiting state, or this move would merely update a save that
    // had already run and nothing more would be sent.
    EXPECT_EQ(threads.run_all(), 1u);
    ASSERT_EQ(host.calls_of("setPalettePosition").size(), 2u);
    EXPECT_EQ(host.calls_of("setPalettePosition")[1].params, (Json{{"x", 70}, {"y", 80}}));
}

TEST_F(QuickPalette, FailedSaveIsLogged) {
    LogCapture log;
    host.fail("setPalettePosition", "The host process stopped");
    palette_moved(app, {1, 2});
    threads.run_all();
    EXPECT_EQ(log.lines(), Strings{"[palette] The host process stopped"});
}

TEST_F(QuickPalette, ResizeHoldsTheHeightAndShowsAHiddenWindowWithoutFocus) {
    // The height is held between 60 and 640, then multiplied by the scale and rounded: 150 * 1.25
    // = 187.5 gives 188. Rounding comes last: 200.5 * 2 = 401, where rounding first would give
    // 402.
    struct Row {
        double height;
        double scale;
        Size px;
    } rows[] = {
        {20, 1.0, {300, 60}},
        {2000, 1.0, {300, 640}},
        {200.5, 1.0, {300, 201}},
        {200.5, 2.0, {600, 401}},
        {150, 1.25, {375, 188}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        // The list alone gets the row's scale, while the primary monitor stays at 1. A width of
        // 600 thus shows that the scale is not taken from the primary.
        shell.scripted_monitors = {monitor({0, 0, 1920, 1040}, row.scale)};
        host.answer("palettePosition", nullptr);
        show_quick_palette(app, true);
        shell.change_window("palette", [](FakeWebShell::FakeWindow& w) { w.visible = false; });
        shell.clear_calls();
        auto answer = command_palette_resize(app, CommandCaller{"palette"}, Json{{"height", row.height}});
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(answer.value().is_null());
        auto window = shell.window("palette");
        EXPECT_EQ(window->size.width, row.px.width);
        EXPECT_EQ(window->size.height, row.px.height);
        EXPECT_TRUE(window->visible);
        for (const auto& call : shell.calls()) EXPECT_NE(call, "focus palette");
        // Closes the window so that the next row builds a new one instead of finding it open.
        show_quick_palette(app, false);
    }
}

TEST_F(QuickPalette, ResizeOfAVisibleWindowOnlyResizesIt) {
    host.answer("palettePosition", nullptr);
    show_quick_palette(app, true);
    shell.clear_calls();
    ASSERT_TRUE(command_palette_resize(app, CommandCaller{"palette"}, Json{{"height", 90}}).ok());
    // The exact list fixes the order: the monitor's scale is needed before the size can be set,
    // and finding the window visible ends the work, with no show or focus call.
    EXPECT_EQ(shell.calls(), (Strings{"current_monitor palette", "set_size palette", "is_visible palette"}));
}

}  // namespace
}  // namespace qf
