// SPDX-License-Identifier: MIT
// The app handle: what module functions take as their first argument. It
// carries the platform, the door to the host and the shell's managed state.
// Modules call each other directly, a higher layer calling a lower one
// (scripts/check_layers.py); the host's events reach the app's reactions
// through the one handler set-up gives the host link's reader. Threads that
// outlive their caller hold their own copy of the shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/host_caller.h"
#include "core/tray_records.h"
#include "core/expansion_state.h"
#include "core/hotkeys_state.h"
#include "core/picture_text_state.h"
#include "platform/platform.h"
#include "core/drawer_state.h"
#include "core/glass_state.h"
#include "core/palette_state.h"

namespace qf {

// The value of App::gnome_hello_ms before the first hello.
inline constexpr int64_t kNoGnomeHello = std::numeric_limits<int64_t>::min();
// The value of App::own_picture_write_ms before the shell's first picture write.
inline constexpr int64_t kNoOwnPictureWrite = std::numeric_limits<int64_t>::min();

struct AppState;  // core/host.h

struct App {
    Platform platform;
    // The host link once set-up has started the host; null before.
    HostCaller* host = nullptr;
    // When the GNOME Shell extension last said hello, in milliseconds of the
    // monotonic clock (Clock::now), so setting the wall clock back cannot keep
    // a gone extension "connected"; kNoGnomeHello before the first hello.
    std::atomic<int64_t> gnome_hello_ms{kNoGnomeHello};
    // The tray records build_tray registers; empty until then.
    TrayRecords tray_records;
    // The host link (core/host.h); `host` points at it once set-up has made it.
    std::shared_ptr<AppState> state;
    // The drawer's height and resize state (windows/drawer.h).
    DrawerState drawer;
    // The Quick Palette's position waiting to be saved (windows/palette.h).
    PendingPalettePosition palette_position;
    // What the drawer's glass backdrop achieved (windows/glass.h).
    GlassState glass;
    // Notice cards shown so far; each card takes the next number (windows/hud.h).
    std::atomic<uint64_t> notice_counter{0};
    // Notes windows built so far; each takes the next number, which names it
    // to its show fallback (windows/notes_window.h).
    std::atomic<uint64_t> notes_windows_built{0};
    // Set while the shell types text out or pastes over a typed keyword, so
    // the keyboard hook ignores those keys. One flag without a count: the
    // first of two overlapping users to finish clears it.
    std::atomic<bool> synthetic_input{false};
    // Set while a typing out runs; only one runs at a time.
    std::atomic<bool> typing_busy{false};
    // When the shell last began putting a picture on the clipboard, in
    // milliseconds of the monotonic clock (Clock::now), so a wall clock set
    // back cannot make the picture plan drop copies; kNoOwnPictureWrite
    // before the first write (pictures/copied_pictures.h).
    std::atomic<int64_t> own_picture_write_ms{kNoOwnPictureWrite};
    // Hand-off files of copied pictures made so far; each takes the next number.
    std::atomic<uint64_t> picture_handoffs{0};
    // New pictures announced by the host, for the picture-text worker
    // (pictures/picture_text.h).
    PicturesWaiting pictures_waiting;
    // This process's id, which names the hand-off files; set by set-up.
    uint32_t process_id = 0;
    // The process's exit code once the event loop has ended (quit_app).
    std::atomic<int> exit_code{0};
    // The named global shortcuts: what the last run registered, the tray's
    // accelerator texts and the paused flag (keys/hotkeys.h).
    HotkeysState hotkeys;
    // Keyword expansion: the keyword table and the running keyboard hook
    // (keys/expansion.h). Last, so the hook stops before the rest goes.
    ExpansionState expansion;
};

using AppHandle = std::shared_ptr<App>;

// Starts `work` on a thread of its own through the platform's task runner;
// fails, without running it, when no thread can be made or the platform has
// no task runner. Any thread.
inline Result<void> start_thread(const App& app, std::string_view what, std::function<void()> work) {
    if (!app.platform.threads) return Error{"cannot start a thread: the platform has no task runner"};
    return app.platform.threads->start(what, std::move(work));
}

// Ends the event loop; the process then exits with `code`. Any thread.
inline void quit_app(App& app, int code) {
    app.exit_code.store(code);
    if (MainThread* main_thread = app.platform.main_thread) main_thread->quit();
}

}  // namespace qf
