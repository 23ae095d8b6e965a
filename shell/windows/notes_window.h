// SPDX-License-Identifier: MIT
// The Notes window: an ordinary framed, resizable window `notes` on the page
// notes.html that stays open while the user works elsewhere. It is built
// hidden, centred on the primary monitor's work area, and shown (and
// focused) when its page reports its first frame with `notes_ready`, or by
// a fallback 3 s after it was built, so it never flashes blank and still
// appears when the page never reports. At most one exists: a second open
// restores, shows and focuses it. Its close is held while its page saves:
// the window hides at once, the page is told (`notes-closing`), and it goes
// when the page answers `notes_close`, so typing that had not reached the
// host yet when the window was closed is not lost. A quit waits the same way.
// While it saves, the page says so (`notes_saving`) at once and every half
// second, which a note of megabytes may need for seconds on a loaded
// machine; the wait ends when it has said nothing for a while (5 s for a
// close, 2 s for a quit) and in any case 15 s after it began, so a hung page
// never holds the window or the app for long.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/app_windows.h"

namespace qf {

inline constexpr std::string_view kNotesLabel = "notes";
inline constexpr std::string_view kNotesPage = "notes.html";
inline constexpr std::string_view kNotesTitle = "Quillfern Notes";
inline constexpr Size kNotesSizeLogical{1100, 720};
inline constexpr Size kNotesMinSizeLogical{720, 460};
inline constexpr Clock::Duration kNotesShowFallbackMs{3000};
inline constexpr std::string_view kNotesClosingEvent = "notes-closing";
// A held close goes when the page has said nothing for this long since it
// was told, or since its last `notes_saving`.
inline constexpr Clock::Duration kNotesCloseSilenceMs{5000};
// A quit goes when the page has said nothing for this long: the app should
// end promptly when its page cannot answer.
inline constexpr Clock::Duration kQuitSilenceMs{2000};
// The most a close or a quit waits for the page however often it speaks:
// the keys typed into a note of megabytes just before a logout reach the
// page and the host well within it on a loaded machine, and it stays well
// within what a session gives its programs to end after SIGTERM.
inline constexpr Clock::Duration kNotesSaveCapMs{15000};

// The Notes window's record in the App (App::feature<NotesWindows>).
struct NotesWindows {
    // Windows built so far; each takes the next number, which names it to
    // its show fallback.
    std::atomic<uint64_t> built{0};
};

// The window the Notes window is built as.
WindowSpec notes_window_spec();

// The outer top-left corner, physical pixels, that centres a window of
// `size_logical` in the monitor's work area.
Point centred_position(const Monitor& monitor, Size size_logical);

// Raises the existing Notes window (unminimize, show, focus) or builds a new
// hidden one and starts the fallback. A failed build: "[notes] <error>".
// Waits for window work: never on the main thread.
void open_notes_window(const AppHandle& app);

// Shows `label`, then focuses it; failures are ignored.
void show_and_focus_window(AppWindows& windows, std::string_view label);

// Thread body: 3 s after the build of the window numbered `window` (by
// NotesWindows::built), shows and focuses it when it is still hidden;
// when it cannot be asked (closed meanwhile), or another window was built
// since (closed and opened again, its page still loading), nothing.
void notes_show_fallback_task(AppHandle app, uint64_t window);

// Thread body: open_notes_window.
void open_notes_task(AppHandle app);

// The Notes window's events: a close request while its page listens for
// `notes-closing` is held (prevented, the window hidden, the page told) and
// the close fallback started; when the page cannot be told it closes as asked.
void notes_window_event(const AppHandle& app, const WindowEvent& event);

// Thread body: closes the window numbered `window` when its held close
// still waits and the page has said nothing for kNotesCloseSilenceMs, or
// kNotesSaveCapMs after the close was held.
void notes_close_fallback_task(AppHandle app, uint64_t window);

// Ends the app with `code` once the Notes page has saved what was typed:
// the page is told as on a close (`notes-closing`) and the app quits when it
// answers `notes_close`, when it has said nothing for kQuitSilenceMs, or
// kNotesSaveCapMs after the quit was asked. Without a page to tell, or when
// a quit already waits (asked twice), it quits at once. Main thread.
void quit_after_notes_saved(const AppHandle& app, int code);

// Thread body: quits when a waiting quit has heard nothing from the page for
// kQuitSilenceMs, or kNotesSaveCapMs after it began.
void notes_quit_fallback_task(AppHandle app);

// Page commands.
Result<Json> command_open_notes(const AppHandle& app, const CommandCaller& caller, const Json& args);
Result<Json> command_notes_ready(const AppHandle& app, const CommandCaller& caller, const Json& args);
// From the Notes window's page while it saves after `notes-closing`: a held
// close and a waiting quit wait on (within kNotesSaveCapMs). Nothing from
// another window or when nothing waits.
Result<Json> command_notes_saving(const AppHandle& app, const CommandCaller& caller, const Json& args);
// From the Notes window's page once it has saved: ends a held close and a
// waiting quit. Nothing when neither waits (the window was opened again
// meanwhile) or from another window.
Result<Json> command_notes_close(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
