// SPDX-License-Identifier: MIT
// The drawer: the window `picker` that the app configuration makes hidden at
// start and that lives for the whole run. It spans the work area of one
// monitor and rests on its bottom edge, with a height the user chooses by
// dragging the page's grip and that is kept as a fraction of the work-area
// height (saved to the host's `drawerHeightFraction` after a pause). This
// module opens, places, toggles and hides it, switches the view of an open
// drawer, answers its page commands, and handles every window event of the
// app (`on_window_event`): the drawer hides when it loses the focus outside
// a resize or is asked to close.
//
// Nothing here reports failure to its caller: a missing window or a refused
// window operation is skipped and the later steps still run. Any thread; the
// web shell carries window work to the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/app_windows.h"
#include "windows/drawer_state.h"

namespace qf {

inline constexpr std::string_view kPickerLabel = "picker";
inline constexpr std::string_view kPickerOpenedEvent = "picker-opened";
inline constexpr std::string_view kPickerViewEvent = "picker-view";
inline constexpr std::string_view kDrawerFractionSetting = "drawerHeightFraction";

// How long a view named to the drawer, or a snippet to fill in, waits for
// the drawer's page to listen (it may still be loading just after the
// start), and how often it looks.
inline constexpr std::chrono::milliseconds kPageListenWait{10'000};
inline constexpr std::chrono::milliseconds kPageListenPoll{50};
// A view waits longer: the drawer already shows, and on a busy machine its
// page, started with the app, can take more than ten seconds to listen.
inline constexpr std::chrono::milliseconds kViewListenWait{60'000};

// Logical minimum of the drawer, and the share of the work area it may take.
inline constexpr double kDrawerMinWidthLogical = 595;
inline constexpr double kDrawerMinHeightLogical = 320;
// A finished resize that left the bottom edge this far off the work area's
// bottom puts the drawer back on it.
inline constexpr int kDrawerBottomSlackPx = 5;
// Height changes smaller than this (as a fraction) are not worth saving.
inline constexpr double kDrawerFractionStep = 0.005;
inline constexpr Clock::Duration kResizePollMs{200};
inline constexpr Clock::Duration kButtonsQuietMs{400};
inline constexpr Clock::Duration kResizeQuietMs{600};
inline constexpr Clock::Duration kResizeLimitMs{60'000};
inline constexpr Clock::Duration kFractionSaveDelayMs{500};

// Non-finite values give 0.62; others are clamped to 0.3..0.95.
double normalize_drawer_fraction(double value);
// Stores normalize_drawer_fraction(value) as the drawer fraction (the
// settings at start do this); the drawer is not placed again.
void set_drawer_fraction(App& app, double value);
double drawer_fraction(App& app);

// Where the drawer goes on a monitor, in physical pixels; `position` is
// where its client area's top-left corner belongs.
struct DrawerPlacement {
    Size min_size;
    Size max_size;
    Size size;
    Point position;
};
DrawerPlacement drawer_placement(const Monitor& monitor, double fraction);

// Sets the drawer's minimum, maximum and inner size and its position for
// `monitor`, so its client area sits on the work area's bottom edge.
void picker_geometry(const AppHandle& app, const Monitor& monitor);

// Places the drawer on the monitor under the pointer (else its current
// monitor, else the primary; with none, centres it), shows and focuses it
// and emits `picker-opened` with {view} (null without one). A view the page
// cannot hear yet follows once it listens, if the drawer is still shown.
void show_picker(const AppHandle& app, std::optional<std::string> view);
// Waits, polling, until the drawer's page listens to `event`: true then;
// false when the window is gone, `still_wanted` says no, or `limit` passed.
// Off the main thread.
bool wait_for_picker_listening(const AppHandle& app, std::string_view event, std::chrono::milliseconds limit,
                               const std::function<bool()>& still_wanted, bool* timed_out);
// Hides a visible drawer; shows a hidden (or unreadable) one with no view.
void toggle_picker(const AppHandle& app);
// A visible drawer is focused and gets `picker-view` {view} (once its page
// listens); a hidden one is opened on `view` by show_picker.
void open_picker_view(const AppHandle& app, std::string view);
// Hides the drawer when it exists; the page is not told.
void hide_picker(const AppHandle& app);
// Keeps the drawer out of screen captures (where the desktop can).
void set_picker_content_protected(const AppHandle& app, bool on);

// The app's window-event handler: the drawer's resizes, close requests and
// focus loss, the Quick Palette's moves (handed to `palette_moved`). Main
// thread.
void on_window_event(const AppHandle& app, const WindowEvent& event);

// Thread bodies: the end of a grip resize, and the delayed save of the fraction.
void finish_drawer_resize_task(AppHandle app);
void save_drawer_fraction_task(AppHandle app);

// Page commands.
Result<Json> command_open_view(const AppHandle& app, const CommandCaller& caller, const Json& args);
Result<Json> command_hide_picker(const AppHandle& app, const CommandCaller& caller, const Json& args);
Result<Json> command_drawer_resize(const AppHandle& app, const CommandCaller& caller, const Json& args);
Result<Json> command_drawer_resizable(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
