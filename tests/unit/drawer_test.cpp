// SPDX-License-Identifier: MIT
// The drawer: where it goes on a monitor, which monitor it opens on, its
// toggles, views and events, the page commands, the window events that hide
// it, and the height a grip resize keeps and saves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app.h"
#include "app/commands.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_host.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "windows/drawer.h"
#include "windows/palette.h"

namespace qf {
namespace {

// While a grip resize runs, the buttons and the height are looked at this often.
constexpr auto kResizeCheckEvery = std::chrono::milliseconds(200);
// A new drawer height is saved this long after the first change of a burst.
constexpr auto kHeightSaveDelay = std::chrono::milliseconds(500);

Monitor monitor(Rect bounds, Rect work, double scale) { return Monitor{"", bounds, work, scale}; }

// Left: 1920 x 1080 with a 40-pixel bar at the bottom. Right: 2560 x 1440 at
// scale 1.5, its bar on top.
const Monitor kLeft = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0);
const Monitor kRight = monitor({1920, 0, 2560, 1440}, {1920, 48, 2560, 1392}, 1.5);

class DrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        shell.install(app->platform);
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        app->host = &host;
        WindowSpec picker;
        picker.label = "picker";
        picker.page = "index.html";
        picker.visible = false;
        ASSERT_TRUE(shell.create_window(picker).ok());
        shell.scripted_monitors = {kLeft, kRight};
        shell.scripted_primary = kLeft;
        host.always("setSetting", nullptr);
    }

    FakeWebShell::FakeWindow picker() { return *shell.window("picker"); }

    size_t calls_of(const std::string& call) {
        auto calls = shell.calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    void command(const std::string& name, Json args = Json::object(), const std::string& window = "picker") {
        std::optional<Result<Json>> answer;
        invoke_handler(app, CommandCaller{window}, name, args, [&](Result<Json> r) { answer = std::move(r); });
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->ok()) << answer->error();
        last_answer = answer->value();
    }

    void resized(int height) {
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.label = "picker";
        event.size = {1920, height};
        on_window_event(app, event);
    }

    FakeWebShell shell;
    FakeClock clock;
    FakeHost host;
    AppHandle app;
    Json last_answer;
    FakeThreads threads;
};

TEST(DrawerPlacement, SpansTheWorkAreaOnItsBottomEdgeWithinItsLimits) {
    struct Row {
        const char* name;
        Rect work;
        double scale;
        double fraction;
        Size min, max, size;
        Point position;
    } rows[] = {
        {"full hd", {0, 0, 1920, 1040}, 1.0, 0.62, {595, 320}, {1920, 988}, {1920, 645}, {0, 395}},
        {"4k at 1.5", {0, 0, 3840, 2088}, 1.5, 0.62, {893, 626}, {3840, 1984}, {3840, 1295}, {0, 793}},
        {"logical minimum wins", {0, 0, 800, 560}, 1.5, 0.62, {800, 480}, {800, 532}, {800, 480}, {0, 80}},
        {"right monitor, top fraction", {1920, 0, 1280, 984}, 1.25, 0.95, {744, 400}, {1280, 935}, {1280, 935}, {1920, 49}},
        {"lowest fraction", {0, 0, 1920, 1040}, 1.0, 0.3, {595, 320}, {1920, 988}, {1920, 320}, {0, 720}},
        // 320 logical pixels exceed 95 % of the height: minimum = maximum.
        {"very low work area", {0, 0, 1024, 300}, 1.0, 0.62, {595, 285}, {1024, 285}, {1024, 285}, {0, 15}},
        // A bar above and one below: the drawer rests on the lower bar's top edge.
        {"left of the primary, bars", {-1600, 40, 1600, 820}, 1.0, 0.5, {595, 320}, {1600, 779}, {1600, 410}, {-1600, 450}},
        {"scale 2", {0, 0, 2880, 1800}, 2.0, 0.62, {1190, 640}, {2880, 1710}, {2880, 1116}, {0, 684}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DrawerPlacement p = drawer_placement(monitor(row.work, row.work, row.scale), row.fraction);
        EXPECT_EQ(p.min_size.width, row.min.width);
        EXPECT_EQ(p.min_size.height, row.min.height);
        EXPECT_EQ(p.max_size.width, row.max.width);
        EXPECT_EQ(p.max_size.height, row.max.height);
        EXPECT_EQ(p.size.width, row.size.width);
        EXPECT_EQ(p.size.height, row.size.height);
        EXPECT_EQ(p.position.x, row.position.x);
        EXPECT_EQ(p.position.y, row.position.y);
    }
}

TEST(DrawerPlacement, FractionIsNormalized) {
    struct Row {
        double in, out;
    } rows[] = {{1, 0.95}, {0, 0.3}, {-5, 0.3}, {0.5, 0.5}, {std::nan(""), 0.62}, {INFINITY, 0.62}, {-INFINITY, 0.62}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_DOUBLE_EQ(normalize_drawer_fraction(row.in), row.out);
    }
}

TEST_F(DrawerTest, OpensOnTheMonitorUnderThePointerWhateverItLastUsed) {
    // Last shown on the right monitor, pointer now on the left one.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) {
        w.position = {2000, 500};
        w.frame = {0, 0};
    });
    shell.scripted_cursor = Point{300, 300};
    toggle_picker(app);
    auto w = picker();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.size.width, 1920);
    EXPECT_EQ(w.size.height, 645);
    EXPECT_EQ(w.position.x, 0);
    EXPECT_EQ(w.position.y, 395);
    ASSERT_TRUE(w.min_size && w.max_size);
    EXPECT_EQ(w.max_size->height, 988);
    auto calls = shell.calls();
    auto show = std::find(calls.begin(), calls.end(), "show picker");
    ASSERT_NE(show, calls.end());
    EXPECT_NE(std::find(show, calls.end(), "focus picker"), calls.end()) << "focused after it shows";
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "picker-opened");
    EXPECT_EQ(shell.emitted()[0].payload, (Json{{"view", nullptr}}));
    // The page hears of the opening before the window shows and can take a key.
    EXPECT_LE(shell.emitted()[0].after_calls, static_cast<size_t>(show - calls.begin()));
}

TEST_F(DrawerTest, ChoosesTheMonitorByPointerThenCurrentThenPrimary) {
    struct Row {
        const char* name;
        std::optional<Point> cursor;
        Point window_at;
        std::optional<Monitor> primary;
        std::optional<int> area_x;  // none: centred instead of placed
    } rows[] = {
        {"pointer on the right", Point{2500, 10}, {0, 0}, kLeft, 1920},
        {"pointer's left edge belongs to it", Point{1920, 0}, {0, 0}, kLeft, 1920},
        {"no pointer: the drawer's monitor", std::nullopt, {2000, 100}, kLeft, 1920},
        {"pointer off every monitor", Point{-50, -50}, {2000, 100}, kLeft, 1920},
        {"no pointer, drawer nowhere: the primary", std::nullopt, {-9000, 0}, kRight, 1920},
        {"nothing known: centred", std::nullopt, {-9000, 0}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shell.scripted_cursor = row.cursor;
        shell.scripted_primary = row.primary;
        shell.change_window("picker", [&](FakeWebShell::FakeWindow& w) {
            w.position = row.window_at;
            w.visible = false;
        });
        shell.clear_calls();
        show_picker(app, std::string("emoji"));
        if (row.area_x) {
            EXPECT_EQ(picker().position.x, *row.area_x);
            EXPECT_EQ(calls_of("center picker"), 0u);
        } else {
            EXPECT_EQ(calls_of("center picker"), 1u);
            EXPECT_EQ(calls_of("set_size picker"), 0u);
        }
        EXPECT_TRUE(picker().visible);
        EXPECT_EQ(shell.emitted().back().payload, (Json{{"view", "emoji"}}));
    }
}

TEST_F(DrawerTest, ClientAreaNotFrameSitsOnTheWorkAreaBottom) {
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.frame = {4, 28}; });
    shell.scripted_cursor = Point{2500, 700};
    show_picker(app, std::nullopt);
    // Right monitor: 1392 high at 1.5 gives 863; client area at (1920, 48 + 1392 - 863).
    auto w = picker();
    EXPECT_EQ(w.size.height, 863);
    EXPECT_EQ(w.position.x + w.frame.x, 1920);
    EXPECT_EQ(w.position.y + w.frame.y, 577);
}

TEST_F(DrawerTest, ToggleViewsAndPageCommands) {
    shell.scripted_cursor = Point{10, 10};
    // A visible drawer: toggling hides it and says nothing.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    toggle_picker(app);
    EXPECT_FALSE(picker().visible);
    EXPECT_TRUE(shell.emitted().empty());

    // open_view acts on "welcome" and "snippets" only.
    for (const char* ignored : {"emoji", "all", "", "Welcome"}) {
        SCOPED_TRACE(ignored);
        command("open_view", Json{{"view", ignored}});
        EXPECT_EQ(last_answer, Json(nullptr));
        EXPECT_FALSE(picker().visible);
        EXPECT_TRUE(shell.emitted().empty());
    }
    command("open_view", Json{{"view", "welcome"}});
    EXPECT_TRUE(picker().visible);
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "picker-opened");
    EXPECT_EQ(shell.emitted()[0].payload, (Json{{"view", "welcome"}}));

    // On a visible drawer a view only focuses it and is sent as picker-view.
    shell.clear_calls();
    open_picker_view(app, "emoji");
    EXPECT_EQ(calls_of("focus picker"), 1u);
    EXPECT_EQ(calls_of("set_size picker"), 0u);
    EXPECT_EQ(calls_of("show picker"), 0u);
    EXPECT_EQ(shell.emitted().back().event, "picker-view");
    EXPECT_EQ(shell.emitted().back().payload, (Json{{"view", "emoji"}}));

    command("hide_picker");
    EXPECT_EQ(last_answer, Json(nullptr));
    EXPECT_FALSE(picker().visible);
    command("hide_picker");  // already hidden
    EXPECT_EQ(last_answer, Json(nullptr));
    command("drawer_resizable");
    EXPECT_EQ(last_answer, Json(true));
}

TEST_F(DrawerTest, AViewNamedBeforeThePageListensFollowsOnceItDoesWhileTheDrawerShows) {
    shell.scripted_cursor = Point{10, 10};
    const auto views = [&] {
        std::vector<Json> seen;
        for (const auto& e : shell.emitted())
            if (e.event == "picker-opened" || e.event == "picker-view")
                seen.push_back(Json{{e.event, e.payload.at("view")}});
        return seen;
    };
    // The page is still loading: the drawer shows at once, its view waits.
    shell.set_listens("picker", "picker-opened", false);
    shell.set_listens("picker", "picker-view", false);
    open_picker_view(app, "settings:shortcuts");
    EXPECT_TRUE(picker().visible);
    EXPECT_TRUE(views().empty());
    clock.on_sleep([&](size_t n) {
        if (n == 3) shell.set_listens("picker", "picker-opened", true);
    });
    threads.run_all();
    EXPECT_EQ(views(), (std::vector<Json>{{{"picker-opened", "settings:shortcuts"}}}));

    // Named twice before the page listens: only the later view is handed over.
    open_picker_view(app, "settings:about");  // the drawer shows: a picker-view
    open_picker_view(app, "emoji");
    clock.on_sleep([&](size_t) { shell.set_listens("picker", "picker-view", true); });
    threads.run_all();
    EXPECT_EQ(views().back(), (Json{{"picker-view", "emoji"}}));
    EXPECT_EQ(views().size(), 2u);

    // Hidden before the page listens: the view is dropped, not opened unseen.
    clock.on_sleep({});
    shell.set_listens("picker", "picker-opened", false);
    toggle_picker(app);
    open_picker_view(app, "snippets");
    toggle_picker(app);
    shell.set_listens("picker", "picker-opened", true);
    threads.run_all();
    EXPECT_EQ(views().size(), 2u);

    // A page that never listens: the view is given up after the wait.
    LogCapture log;
    shell.set_listens("picker", "picker-opened", false);
    const auto from = clock.now();
    open_picker_view(app, "snippets");
    threads.run_all();
    EXPECT_GE(clock.now() - from, kViewListenWait);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[drawer] the drawer's page did not listen for its view in time"}));
    EXPECT_EQ(views().size(), 2u);
}

TEST_F(DrawerTest, UnreadableVisibilityOpensTheDrawer) {
    shell.scripted_cursor = Point{10, 10};
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    shell.fail_window_ops = true;  // every window call fails, the emit still works
    toggle_picker(app);
    shell.fail_window_ops = false;
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "picker-opened");
}

TEST_F(DrawerTest, WithoutThePickerWindowNothingHappens) {
    ASSERT_TRUE(shell.close("picker").ok());
    shell.clear_calls();
    toggle_picker(app);
    open_picker_view(app, "emoji");
    show_picker(app, std::nullopt);
    set_picker_content_protected(app, true);
    command("hide_picker");
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(DrawerTest, ContentProtectionFollowsTheLastCallAndItsRefusalIsQuiet) {
    LogCapture log;
    set_picker_content_protected(app, false);
    EXPECT_FALSE(picker().content_protected);
    set_picker_content_protected(app, true);
    EXPECT_TRUE(picker().content_protected);
    shell.fail_content_protection = true;
    set_picker_content_protected(app, false);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DrawerTest, CloseAndFocusLossHideExceptDuringAResize) {
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "picker", {}, {}});
    EXPECT_TRUE(picker().close_prevented);
    EXPECT_FALSE(picker().visible);
    EXPECT_TRUE(shell.window_exists("picker"));

    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    app->feature<DrawerState>().resizing = true;
    on_window_event(app, WindowEvent{WindowEventKind::FocusLost, "picker", {}, {}});
    EXPECT_TRUE(picker().visible);
    app->feature<DrawerState>().resizing = false;
    on_window_event(app, WindowEvent{WindowEventKind::FocusLost, "picker", {}, {}});
    EXPECT_FALSE(picker().visible);

    // Other windows' focus and close events change nothing here.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    on_window_event(app, WindowEvent{WindowEventKind::FocusLost, "notes", {}, {}});
    on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "hud-1", {}, {}});
    EXPECT_TRUE(picker().visible);
}

TEST_F(DrawerTest, PaletteMovesGoToThePalette) {
    host.always("setPalettePosition", nullptr);
    on_window_event(app, WindowEvent{WindowEventKind::Moved, "palette", {15, 30}, {}});
    on_window_event(app, WindowEvent{WindowEventKind::Resized, "palette", {}, {300, 120}});
    // The palette saves the one move once its pause is over.
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kPalettePositionSaveDelayMs});
    const auto saved = host.calls_of("setPalettePosition");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].params, (Json{{"x", 15}, {"y", 30}}));
}

TEST_F(DrawerTest, GripResizeKeepsTheNewHeightAndSavesTheLastOneOnce) {
    shell.scripted_cursor = Point{10, 10};
    show_picker(app, std::nullopt);  // 645 high on 1040
    shell.scripted_buttons_down = true;
    command("drawer_resize");
    EXPECT_EQ(calls_of("begin_resize_drag picker"), 1u);
    EXPECT_TRUE(app->feature<DrawerState>().resizing);

    resized(648);  // under the step: nothing
    EXPECT_DOUBLE_EQ(drawer_fraction(*app), 0.62);
    resized(700);
    EXPECT_NEAR(drawer_fraction(*app), 700.0 / 1040, 1e-9);
    resized(728);
    EXPECT_NEAR(drawer_fraction(*app), 0.7, 1e-9);

    // One save task waits 0.5 s, then sends the last value; the watcher
    // waits for the buttons.
    EXPECT_EQ(threads.started(), (std::vector<std::string>{"drawer resize", "drawer height"}));
    EXPECT_TRUE(host.calls_of("setSetting").empty());
    ASSERT_TRUE(threads.run("drawer height"));
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kHeightSaveDelay});
    auto saves = host.calls_of("setSetting");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].params["key"], "drawerHeightFraction");
    EXPECT_NEAR(saves[0].params["value"].get<double>(), 0.7, 1e-9);

    // The watcher ends once the buttons are up and the height stayed put.
    shell.scripted_buttons_down = false;
    const auto began = clock.now();
    ASSERT_TRUE(threads.run("drawer resize"));
    EXPECT_FALSE(app->feature<DrawerState>().resizing);
    EXPECT_LE(clock.now() - began, std::chrono::milliseconds(2000));
    EXPECT_EQ(calls_of("focus picker"), 2u);

    // The next opening uses the kept fraction.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = false; });
    show_picker(app, std::nullopt);
    EXPECT_EQ(picker().size.height, 728);
    EXPECT_EQ(host.calls_of("setSetting").size(), 1u);
}

TEST_F(DrawerTest, OwnPlacementNeverChangesTheSavedHeight) {
    set_drawer_fraction(*app, 0.3);
    shell.scripted_cursor = Point{10, 10};
    // A low work area clamps 0.3 up to the logical minimum; the drawer is
    // visible (placed again while open) and reports its clamped size.
    shell.scripted_monitors = {monitor({0, 0, 1024, 600}, {0, 0, 1024, 560}, 1.5)};
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = true; });
    show_picker(app, std::nullopt);
    EXPECT_EQ(picker().size.height, 480);
    resized(480);
    // The same while hidden.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.visible = false; });
    resized(480);
    EXPECT_DOUBLE_EQ(drawer_fraction(*app), 0.3);
    EXPECT_TRUE(threads.started().empty()) << "no save task waits";
    EXPECT_TRUE(host.calls_of("setSetting").empty());
}

TEST_F(DrawerTest, WatcherEndsAfterAMinuteOfHeldButtonsAndPutsTheDrawerBack) {
    shell.scripted_cursor = Point{10, 10};
    show_picker(app, std::nullopt);
    shell.scripted_buttons_down = true;
    command("drawer_resize");
    // The window manager left it 100 pixels above the bottom edge.
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) { w.position.y -= 100; });
    const auto began = clock.now();
    ASSERT_TRUE(threads.run("drawer resize"));
    EXPECT_FALSE(app->feature<DrawerState>().resizing);
    EXPECT_GE(clock.now() - began, std::chrono::milliseconds(60'000));
    EXPECT_LT(clock.now() - began, std::chrono::milliseconds(61'000));
    EXPECT_EQ(clock.sleeps().back(), kResizeCheckEvery);
    EXPECT_EQ(calls_of("focus picker"), 2u);
    EXPECT_EQ(picker().position.y, 395);
}

TEST_F(DrawerTest, FailedDragOrSaveIsLoggedAndTheHeightStaysInMemory) {
    LogCapture log;
    shell.fail_window_ops = true;
    command("drawer_resize");
    shell.fail_window_ops = false;
    EXPECT_FALSE(app->feature<DrawerState>().resizing);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[drawer] window operation failed (injected)");

    host.fail("setSetting", "The host process stopped");
    shell.change_window("picker", [](FakeWebShell::FakeWindow& w) {
        w.visible = true;
        w.position = {0, 395};
    });
    app->feature<DrawerState>().resizing = true;
    resized(832);
    EXPECT_NEAR(drawer_fraction(*app), 0.8, 1e-9);
    EXPECT_EQ(threads.run_all(), 1u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "[drawer] The host process stopped");
    EXPECT_NEAR(drawer_fraction(*app), 0.8, 1e-9);
    app->feature<DrawerState>().resizing = false;
}

}  // namespace
}  // namespace qf
