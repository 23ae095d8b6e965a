// SPDX-License-Identifier: MIT
#include "windows/notes_window.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "common/log.h"
#include "windows/drawer.h"
#include "windows/placement.h"

namespace qf {
namespace {

constexpr std::string_view kTag = "notes";

Clock& clock_of(const AppHandle& app) { return *app->platform.clock; }

// A close or a quit waiting for the page: when it began and when the page
// last said it was still saving.
struct PageWait {
    Clock::Instant began{};
    Clock::Instant heard{};
};

// When a wait ends that goes when the page has said nothing for `silence`.
Clock::Instant wait_ends(const PageWait& wait, Clock::Duration silence) {
    return std::min(wait.heard + silence, wait.began + kNotesSaveCapMs);
}

// The Notes window whose close waits for its page to save: its app and its
// number (NotesWindows::built); none when `app` is null. One app runs
// in a process; the app is kept too so that a test's next app never meets
// the close an earlier one left waiting.
struct WaitingClose {
    const App* app = nullptr;
    uint64_t window = 0;
    PageWait wait;
};
std::mutex g_closing_mutex;
WaitingClose g_closing;

void set_waiting_close(const AppHandle& app, uint64_t window) {
    const Clock::Instant now = clock_of(app).now();
    std::lock_guard lock(g_closing_mutex);
    g_closing = window ? WaitingClose{app.get(), window, {now, now}} : WaitingClose{};
}

// Takes the waiting close when it is the window numbered `window` of `app`.
bool take_waiting_close(const AppHandle& app, uint64_t window) {
    std::lock_guard lock(g_closing_mutex);
    if (window == 0 || g_closing.app != app.get() || g_closing.window != window) return false;
    g_closing = {};
    return true;
}

uint64_t waiting_close(const AppHandle& app) {
    std::lock_guard lock(g_closing_mutex);
    return g_closing.app == app.get() ? g_closing.window : 0;
}

// When the held close of the window numbered `window` ends; none when it no longer waits.
std::optional<Clock::Instant> close_ends(const AppHandle& app, uint64_t window) {
    std::lock_guard lock(g_closing_mutex);
    if (window == 0 || g_closing.app != app.get() || g_closing.window != window) return std::nullopt;
    return wait_ends(g_closing.wait, kNotesCloseSilenceMs);
}

// The quit that waits for the Notes page to save: its app and exit code.
struct WaitingQuit {
    const App* app = nullptr;
    int code = 0;
    PageWait wait;
};
WaitingQuit g_quitting;

// When the waiting quit of `app` ends; none when none waits.
std::optional<Clock::Instant> quit_ends(const AppHandle& app) {
    std::lock_guard lock(g_closing_mutex);
    if (g_quitting.app != app.get()) return std::nullopt;
    return wait_ends(g_quitting.wait, kQuitSilenceMs);
}

// Ends the waiting quit of `app`, once.
void finish_quit(const AppHandle& app) {
    int code = 0;
    {
        std::lock_guard lock(g_closing_mutex);
        if (g_quitting.app != app.get()) return;
        code = g_quitting.code;
        g_quitting = {};
    }
    quit_app(*app, code);
}

// Sleeps until the wait `ends` names is over: to its end, again when the
// page spoke meanwhile and moved it. False when it stopped waiting.
bool sleep_through(Clock& clock, const std::function<std::optional<Clock::Instant>()>& ends) {
    for (;;) {
        const std::optional<Clock::Instant> end = ends();
        if (!end) return false;
        if (clock.now() >= *end) return true;
        clock.sleep_until(*end);
    }
}

}  // namespace

WindowSpec notes_window_spec() {
    WindowSpec spec;
    spec.label = std::string(kNotesLabel);
    spec.page = std::string(kNotesPage);
    spec.title = std::string(kNotesTitle);
    spec.size = kNotesSizeLogical;
    spec.min_size = kNotesMinSizeLogical;
    spec.visible = false;  // shown once its page has drawn
    spec.spell_checking = true;  // the note editor
    return spec;
}

Point centred_position(const Monitor& monitor, Size size_logical) {
    const Rect& area = monitor.work_area;
    const double s = monitor.scale;
    const int64_t width = round_to_u32(size_logical.width * s);
    const int64_t height = round_to_u32(size_logical.height * s);
    return {add_i32(area.x, (static_cast<int64_t>(area.width) - width) / 2),
            add_i32(area.y, (static_cast<int64_t>(area.height) - height) / 2)};
}

void show_and_focus_window(AppWindows& windows, std::string_view label) {
    auto ignored = windows.show(label);
    ignored = windows.focus(label);
    (void)ignored;
}

void open_notes_window(const AppHandle& app) {
    AppWindows* windows = app->platform.windows;
    if (!windows) return;
    if (windows->window_exists(kNotesLabel)) {
        // Opened again while its close waits for the page: it stays.
        set_waiting_close(app, 0);
        // Raised even while it still waits for its page.
        auto ignored = windows->unminimize(kNotesLabel);
        (void)ignored;
        show_and_focus_window(*windows, kNotesLabel);
        return;
    }
    if (auto built = windows->create_window(notes_window_spec()); !built) {
        log_line(kTag, built.error());
        return;
    }
    const uint64_t window = ++app->feature<NotesWindows>().built;
    Screen* screen = app->platform.screen;
    if (auto primary = screen ? screen->primary_monitor() : std::optional<Monitor>{}; primary.ok() && primary.value()) {
        auto ignored = windows->set_position(kNotesLabel, centred_position(*primary.value(), kNotesSizeLogical));
        (void)ignored;
    }
    auto started = start_thread(*app, "notes fallback", [app, window] { notes_show_fallback_task(app, window); });
    if (!started) {
        // Without the fallback a page that never reports would leave the
        // window hidden for good: show it now.
        log_line(kTag, started.error());
        show_and_focus_window(*windows, kNotesLabel);
    }
}

void notes_show_fallback_task(AppHandle app, uint64_t window) {
    clock_of(app).sleep_for(kNotesShowFallbackMs);
    AppWindows* windows = app->platform.windows;
    // The label now names a later window, which has a fallback of its own.
    if (!windows || app->feature<NotesWindows>().built.load() != window) return;
    if (auto visible = windows->is_visible(kNotesLabel); visible.ok() && !visible.value())
        show_and_focus_window(*windows, kNotesLabel);
}

void open_notes_task(AppHandle app) { open_notes_window(app); }

namespace {

// Ends the held close of the window numbered `window`, once.
void finish_close(const AppHandle& app, uint64_t window) {
    if (!take_waiting_close(app, window)) return;
    if (AppWindows* windows = app->platform.windows) {
        auto ignored = windows->close(kNotesLabel);
        (void)ignored;
    }
}

}  // namespace

void notes_window_event(const AppHandle& app, const WindowEvent& event) {
    if (event.label != kNotesLabel || event.kind != WindowEventKind::CloseRequested) return;
    AppWindows* windows = app->platform.windows;
    PageBridge* pages = app->platform.pages;
    if (!windows || !pages) return;
    auto listening = pages->listens(kNotesLabel, kNotesClosingEvent);
    if (!listening.ok() || !listening.value()) return;
    if (auto held = windows->prevent_close(kNotesLabel); !held) return;
    const uint64_t window = app->feature<NotesWindows>().built.load();
    set_waiting_close(app, window);
    auto ignored = windows->hide(kNotesLabel);
    (void)ignored;
    if (auto told = pages->emit_to(kNotesLabel, kNotesClosingEvent, Json::object()); !told) {
        finish_close(app, window);
        return;
    }
    auto started = start_thread(*app, "notes close", [app, window] { notes_close_fallback_task(app, window); });
    if (!started) {
        log_line(kTag, started.error());
        finish_close(app, window);
    }
}

void notes_close_fallback_task(AppHandle app, uint64_t window) {
    if (!sleep_through(clock_of(app), [&] { return close_ends(app, window); })) return;
    MainThread* main = app->platform.main_thread;
    if (!main) return;
    main->post([app, window] { finish_close(app, window); });
}

void quit_after_notes_saved(const AppHandle& app, int code) {
    bool asked_again = false;
    const Clock::Instant now = clock_of(app).now();
    {
        std::lock_guard lock(g_closing_mutex);
        asked_again = g_quitting.app == app.get();
        if (!asked_again) g_quitting = {app.get(), code, {now, now}};
    }
    PageBridge* pages = app->platform.pages;
    auto listening = pages ? pages->listens(kNotesLabel, kNotesClosingEvent) : Result<bool>(false);
    if (asked_again || !listening.ok() || !listening.value() ||
        !pages->emit_to(kNotesLabel, kNotesClosingEvent, Json::object())) {
        {
            std::lock_guard lock(g_closing_mutex);
            if (g_quitting.app == app.get()) g_quitting = {};
        }
        quit_app(*app, code);
        return;
    }
    auto started = start_thread(*app, "notes quit", [app] { notes_quit_fallback_task(app); });
    if (!started) {
        log_line(kTag, started.error());
        finish_quit(app);
    }
}

void notes_quit_fallback_task(AppHandle app) {
    if (sleep_through(clock_of(app), [&] { return quit_ends(app); })) finish_quit(app);
}

Result<Json> command_open_notes(const AppHandle& app, const CommandCaller&, const Json&) {
    hide_picker(app);
    auto started = start_thread(*app, "open notes", [app] { open_notes_task(app); });
    if (!started) log_line(kTag, started.error());
    return Json(nullptr);
}

Result<Json> command_notes_ready(const AppHandle& app, const CommandCaller& caller, const Json&) {
    AppWindows* windows = app->platform.windows;
    if (!windows || caller.window != kNotesLabel) return Json(nullptr);
    start_mark("notes page ready");
    if (auto visible = windows->is_visible(kNotesLabel); visible.ok() && !visible.value())
        show_and_focus_window(*windows, kNotesLabel);
    return Json(nullptr);
}

Result<Json> command_notes_saving(const AppHandle& app, const CommandCaller& caller, const Json&) {
    if (caller.window != kNotesLabel) return Json(nullptr);
    const Clock::Instant now = clock_of(app).now();
    std::lock_guard lock(g_closing_mutex);
    if (g_closing.app == app.get()) g_closing.wait.heard = now;
    if (g_quitting.app == app.get()) g_quitting.wait.heard = now;
    return Json(nullptr);
}

Result<Json> command_notes_close(const AppHandle& app, const CommandCaller& caller, const Json&) {
    if (caller.window != kNotesLabel) return Json(nullptr);
    finish_close(app, waiting_close(app));
    finish_quit(app);
    return Json(nullptr);
}

}  // namespace qf
