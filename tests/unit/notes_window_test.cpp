// SPDX-License-Identifier: MIT
// The Notes window: built hidden and centred, shown by its page's ready or by
// the 3 s fallback, raised instead of built twice, the two page commands,
// and a quit that waits for its page to save.
#include "windows/notes_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "fakes/fake_clock.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "windows/drawer.h"

namespace qf {
namespace {

// A Notes window whose page never reports ready is shown this long after it is made.
constexpr auto kShowAnyway = std::chrono::seconds(3);

using Strings = std::vector<std::string>;

class NotesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        shell.install(app->platform);
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        Monitor primary{"", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
        shell.scripted_monitors = {primary};
        shell.scripted_primary = primary;
    }

    bool visible() const {
        auto window = shell.window("notes");
        return window && window->visible;
    }
    size_t count(const std::string& call) const {
        const Strings calls = shell.calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    FakeWebShell shell;
    FakeClock clock;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(NotesWindow, FirstOpenBuildsAHiddenCentredWindow) {
    open_notes_window(app);
    auto window = shell.window("notes");
    ASSERT_TRUE(window);
    const WindowSpec& spec = window->spec;
    EXPECT_EQ(spec.page, "notes.html");
    EXPECT_EQ(spec.title, "Quillfern Notes");
    EXPECT_EQ(spec.size.width, 1100);
    EXPECT_EQ(spec.size.height, 720);
    ASSERT_TRUE(spec.min_size);
    EXPECT_EQ(spec.min_size->width, 720);
    EXPECT_EQ(spec.min_size->height, 460);
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.decorations);
    EXPECT_TRUE(spec.resizable);
    EXPECT_FALSE(spec.always_on_top);
    EXPECT_FALSE(spec.transparent);
    EXPECT_FALSE(spec.skip_taskbar);
    EXPECT_TRUE(spec.accept_focus);
    EXPECT_TRUE(spec.spell_checking);  // the note editor's fields
    // Centred in the primary monitor's work area.
    EXPECT_EQ(window->position.x, 410);
    EXPECT_EQ(window->position.y, 160);
    EXPECT_FALSE(window->visible);
}

TEST(NotesPlacement, CentredInTheWorkAreaAtTheMonitorsScale) {
    struct Row {
        Rect work;
        double scale;
        Point at;
    } rows[] = {
        {{0, 0, 1920, 1040}, 1.0, {410, 160}},
        {{0, 0, 2560, 1392}, 1.5, {455, 156}},
        {{-1600, 40, 1600, 860}, 1.0, {-1350, 110}},
        {{0, 0, 1024, 600}, 1.0, {-38, -60}},  // smaller than the window
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.work.x);
        Point at = centred_position(Monitor{"", row.work, row.work, row.scale}, kNotesSizeLogical);
        EXPECT_EQ(at.x, row.at.x);
        EXPECT_EQ(at.y, row.at.y);
    }
}

TEST_F(NotesWindow, ReadyShowsAndFocusesItOnceAndTheFallbackThenDoesNothing) {
    open_notes_window(app);
    EXPECT_EQ(threads.started(), Strings{"notes fallback"});
    ASSERT_TRUE(command_notes_ready(app, CommandCaller{"notes"}, Json::object()).ok());
    EXPECT_TRUE(visible());
    EXPECT_EQ(count("show notes"), 1u);
    EXPECT_EQ(count("focus notes"), 1u);
    // A second ready finds it visible.
    ASSERT_TRUE(command_notes_ready(app, CommandCaller{"notes"}, Json::object()).ok());
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_EQ(count("show notes"), 1u);
    EXPECT_EQ(count("focus notes"), 1u);
}

TEST_F(NotesWindow, FallbackShowsAWindowWhosePageNeverReports) {
    open_notes_window(app);
    EXPECT_FALSE(visible());
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kShowAnyway});
    EXPECT_TRUE(visible());
    EXPECT_EQ(count("focus notes"), 1u);
}

TEST_F(NotesWindow, WithoutAFallbackThreadTheWindowIsShownAtOnce) {
    LogCapture log;
    threads.fail();
    open_notes_window(app);
    EXPECT_EQ(log.lines(), Strings{"[notes] Resource temporarily unavailable"});
    EXPECT_TRUE(visible());
    EXPECT_EQ(count("focus notes"), 1u);
}

TEST_F(NotesWindow, FallbackFindsAClosedWindowAndShowsNothing) {
    open_notes_window(app);
    ASSERT_TRUE(command_notes_ready(app, CommandCaller{"notes"}, Json::object()).ok());
    ASSERT_TRUE(shell.close("notes").ok());  // the user closes it
    shell.clear_calls();
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_EQ(shell.calls(), Strings{"is_visible notes"});
}

TEST_F(NotesWindow, AFallbackLeavesAWindowBuiltAfterItsOwnAlone) {
    open_notes_window(app);
    ASSERT_TRUE(command_notes_ready(app, CommandCaller{"notes"}, Json::object()).ok());
    // Closed and opened again within the 3 s: the new window's page still loads.
    ASSERT_TRUE(shell.close("notes").ok());
    open_notes_window(app);
    ASSERT_EQ(threads.started(), (Strings{"notes fallback", "notes fallback"}));
    // The first window's fallback comes due and ends without showing the second.
    ASSERT_TRUE(threads.run_next());
    EXPECT_FALSE(visible());
    // The second window's own fallback shows it 3 s after its build.
    ASSERT_TRUE(threads.run_next());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{kShowAnyway, kShowAnyway}));
    EXPECT_TRUE(visible());
}

TEST_F(NotesWindow, SecondOpenRaisesTheSameWindow) {
    open_notes_window(app);
    shell.change_window("notes", [](FakeWebShell::FakeWindow& w) { w.minimized = true; });
    shell.clear_calls();
    open_notes_window(app);
    EXPECT_EQ(shell.calls(), (Strings{"unminimize notes", "show notes", "focus notes"}));
    EXPECT_FALSE(shell.window("notes")->minimized);
    EXPECT_TRUE(visible());
}

TEST_F(NotesWindow, FailedBuildIsLoggedWithoutAFallback) {
    LogCapture log;
    shell.fail_window_ops = true;
    open_notes_window(app);
    EXPECT_EQ(log.lines(), Strings{"[notes] window operation failed (injected)"});
    EXPECT_TRUE(threads.started().empty());
}

TEST_F(NotesWindow, ReadyFromAnotherWindowChangesNothing) {
    open_notes_window(app);
    shell.clear_calls();
    for (const char* label : {"picker", "palette", "Notes"}) {
        auto answer = command_notes_ready(app, CommandCaller{label}, Json::object());
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(answer.value().is_null());
    }
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_FALSE(visible());
}

// Closing the window while its page may still hold unsaved typing: the close
// is held (hidden, page told) until the page says it saved, or the fallback.
TEST_F(NotesWindow, CloseWaitsForThePageToSave) {
    open_notes_window(app);
    threads.run_all();
    shell.clear_calls();
    on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "notes", {}, {}});
    ASSERT_TRUE(shell.window_exists("notes"));
    EXPECT_TRUE(shell.window("notes")->close_prevented);
    EXPECT_FALSE(visible());
    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].label, "notes");
    EXPECT_EQ(emitted[0].event, "notes-closing");
    // Only the Notes window's own page ends the wait.
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"picker"}, Json::object()).ok());
    EXPECT_TRUE(shell.window_exists("notes"));
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"notes"}, Json::object()).ok());
    EXPECT_FALSE(shell.window_exists("notes"));
    // The fallback then finds nothing waiting.
    threads.run_all();
    EXPECT_EQ(shell.run_posted(), 0u);
    EXPECT_EQ(count("close notes"), 1u);
}

TEST_F(NotesWindow, CloseFallbackAndReopeningWhileItWaits) {
    open_notes_window(app);
    threads.run_all();
    // A page that never answers: the window goes 5 s later.
    on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "notes", {}, {}});
    EXPECT_EQ(threads.run("notes close"), true);
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(5000));
    EXPECT_TRUE(shell.window_exists("notes"));
    EXPECT_EQ(shell.run_posted(), 1u);
    EXPECT_FALSE(shell.window_exists("notes"));

    // Opened again while the close waits: it stays, and a late answer closes nothing.
    open_notes_window(app);
    threads.run_all();
    on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "notes", {}, {}});
    open_notes_window(app);
    EXPECT_TRUE(visible());
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"notes"}, Json::object()).ok());
    threads.run_all();
    shell.run_posted();
    EXPECT_TRUE(shell.window_exists("notes"));
}

TEST_F(NotesWindow, CloseGoesAtOnceWhenThePageCannotBeTold) {
    struct Row {
        const char* name;
        bool listens;
        bool emits;
    } rows[] = {{"page not listening", false, true}, {"emit fails", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        open_notes_window(app);
        threads.run_all();
        shell.set_listens("notes", "notes-closing", row.listens);
        shell.fail_emits = !row.emits;
        on_window_event(app, WindowEvent{WindowEventKind::CloseRequested, "notes", {}, {}});
        // Not listening: not held, so the desktop closes it; a failed emit: closed here.
        const bool gone = !shell.window_exists("notes") || !shell.window("notes")->close_prevented;
        EXPECT_TRUE(gone);
        if (shell.window_exists("notes")) {
            ASSERT_TRUE(shell.close("notes").ok());
        }
        shell.set_listens("notes", "notes-closing", true);
        shell.fail_emits = false;
    }
}

// Quitting (tray Quit, SIGTERM at logout) while the Notes page may hold
// typing the autosave has not sent: the page is told, and the app ends when
// it answers or 2 s later, never sooner.
TEST_F(NotesWindow, QuitWaitsForTheNotesPageToSave) {
    open_notes_window(app);
    threads.run_all();
    shell.clear_calls();
    quit_after_notes_saved(app, 143);
    EXPECT_FALSE(shell.quit_called());
    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].label, "notes");
    EXPECT_EQ(emitted[0].event, "notes-closing");
    // Only the Notes page's answer ends the wait.
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"picker"}, Json::object()).ok());
    EXPECT_FALSE(shell.quit_called());
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"notes"}, Json::object()).ok());
    EXPECT_TRUE(shell.quit_called());
    EXPECT_EQ(app->exit_code.load(), 143);
}

TEST_F(NotesWindow, QuitGoesAfterTheLimitWhenThePageNeverAnswers) {
    open_notes_window(app);
    threads.run_all();
    quit_after_notes_saved(app, 0);
    EXPECT_FALSE(shell.quit_called());
    ASSERT_TRUE(threads.run("notes quit"));
    EXPECT_EQ(clock.sleeps().back(), std::chrono::milliseconds(2000));
    EXPECT_TRUE(shell.quit_called());
    // A late answer finds nothing waiting.
    ASSERT_TRUE(command_notes_close(app, CommandCaller{"notes"}, Json::object()).ok());
}

TEST_F(NotesWindow, QuitGoesAtOnceWithNoPageToWaitFor) {
    struct Row {
        const char* name;
        bool window;
        bool listens;
        bool emits;
        bool asked_before;
    } rows[] = {{"no Notes window", false, true, true, false},
                {"page not listening", true, false, true, false},
                {"emit fails", true, true, false, false},
                {"asked a second time while the page saves", true, true, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWebShell fresh;
        auto other = std::make_shared<App>();
        fresh.install(other->platform);
        other->platform.clock = &clock;
        FakeThreads other_threads;
        other->platform.threads = &other_threads;
        if (row.window) ASSERT_TRUE(fresh.create_window(notes_window_spec()).ok());
        else fresh.set_listens("notes", "notes-closing", false);  // no window: nobody listens
        fresh.set_listens("notes", "notes-closing", row.listens && row.window);
        fresh.fail_emits = !row.emits;
        if (row.asked_before) {
            quit_after_notes_saved(other, 130);
            EXPECT_FALSE(fresh.quit_called());
        }
        quit_after_notes_saved(other, 130);
        EXPECT_TRUE(fresh.quit_called());
        EXPECT_EQ(other->exit_code.load(), 130);
    }
}

// A page saving a long note says so (`notes_saving`) while it works: a held
// close or a quit waits on while it speaks, goes once it has been silent for
// 5 s (a close) or 2 s (a quit), and goes 15 s after it began however often
// the page speaks. Only the Notes page's word counts.
TEST_F(NotesWindow, ACloseOrQuitWaitsWhileThePageSaysItIsSavingWithinACap) {
    using ms = std::chrono::milliseconds;
    enum class Way { Close, Quit };
    struct Row {
        const char* name;
        Way way;
        const char* speaker;
        std::vector<int> signs_ms;  // when the page speaks, from the start of the wait
        int ends_ms;
    } rows[] = {
        {"quit, a silent page", Way::Quit, "notes", {}, 2000},
        {"quit, the page speaks", Way::Quit, "notes", {500, 1900, 3500}, 5500},
        {"quit, the page speaks on and on", Way::Quit, "notes", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000,
                                                                10000, 11000, 12000, 13000, 14000, 14900},
         15000},
        {"quit, another window speaks", Way::Quit, "picker", {1000, 1500}, 2000},
        {"close, a silent page", Way::Close, "notes", {}, 5000},
        {"close, the page speaks", Way::Close, "notes", {1000, 4500}, 9500},
        {"close, the page speaks on and on", Way::Close, "notes", {4000, 8000, 12000, 14000}, 15000},
        {"close, another window speaks", Way::Close, "palette", {4000}, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWebShell fresh;
        auto other = std::make_shared<App>();
        fresh.install(other->platform);
        FakeClock time;
        other->platform.clock = &time;
        FakeThreads other_threads;
        other->platform.threads = &other_threads;
        open_notes_window(other);
        other_threads.run_all();
        const Clock::Instant start = time.now();
        for (int at : row.signs_ms)
            time.at(start + ms(at), [&, at] {
                // Still waiting whenever the page speaks.
                EXPECT_FALSE(fresh.quit_called()) << at;
                EXPECT_TRUE(fresh.window_exists("notes")) << at;
                ASSERT_TRUE(command_notes_saving(other, CommandCaller{row.speaker}, Json::object()).ok());
            });
        if (row.way == Way::Quit) {
            quit_after_notes_saved(other, 0);
            ASSERT_TRUE(other_threads.run("notes quit"));
            EXPECT_TRUE(fresh.quit_called());
        } else {
            on_window_event(other, WindowEvent{WindowEventKind::CloseRequested, "notes", {}, {}});
            ASSERT_TRUE(other_threads.run("notes close"));
            EXPECT_TRUE(fresh.window_exists("notes"));
            EXPECT_EQ(fresh.run_posted(), 1u);
            EXPECT_FALSE(fresh.window_exists("notes"));
        }
        EXPECT_EQ(std::chrono::duration_cast<ms>(time.now() - start).count(), row.ends_ms);
    }
}

// The page's word moves only a wait that is under way: said while nothing
// waits, it gives a later quit no more time.
TEST_F(NotesWindow, SavingSaidWhileNothingWaitsChangesNothing) {
    open_notes_window(app);
    threads.run_all();
    ASSERT_TRUE(command_notes_saving(app, CommandCaller{"notes"}, Json::object()).ok());
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(shell.quit_called());
    EXPECT_TRUE(shell.emitted().empty());
    quit_after_notes_saved(app, 0);
    const Clock::Instant asked = clock.now();
    ASSERT_TRUE(threads.run("notes quit"));
    EXPECT_TRUE(shell.quit_called());
    EXPECT_EQ(clock.now() - asked, std::chrono::milliseconds(2000));
}

TEST_F(NotesWindow, OpenFromThePageHidesTheDrawerFirst) {
    ASSERT_TRUE(shell.create_window({"picker", "index.html", "", "", {800, 600}, std::nullopt}).ok());
    shell.clear_calls();
    auto answer = command_open_notes(app, CommandCaller{"picker"}, Json::object());
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value().is_null());
    EXPECT_FALSE(shell.window("picker")->visible);
    EXPECT_EQ(shell.calls(), Strings{"hide picker"});
    EXPECT_EQ(threads.run("open notes"), true);
    EXPECT_TRUE(shell.window_exists("notes"));
    EXPECT_EQ(shell.calls().front(), "hide picker");
}

TEST_F(NotesWindow, OpenFromTheTrayLeavesTheDrawerAlone) {
    ASSERT_TRUE(shell.create_window({"picker", "index.html", "", "", {800, 600}, std::nullopt}).ok());
    shell.clear_calls();
    open_notes_task(app);
    ASSERT_TRUE(shell.window_exists("notes"));
    for (const auto& call : shell.calls()) EXPECT_EQ(call.find("picker"), std::string::npos) << call;
    EXPECT_TRUE(shell.window("picker")->visible);
}

}  // namespace
}  // namespace qf
