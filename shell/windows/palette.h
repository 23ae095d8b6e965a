// SPDX-License-Identifier: MIT
// The Quick Palette: a small window `palette` on the page palette.html that
// floats above every other window, lists the pinned and most copied clips,
// and never takes the keyboard from the application in front. The host's
// setting `quickPalette` decides whether it exists: on builds it afresh at
// the position the user last moved it to (or the top right of the primary
// monitor), off destroys it; the shell never merely hides it. The tray's
// check item follows the same setting and is set only here. The page sizes
// the window to what it has drawn (`palette_resize`); a move is saved to the
// host half a second after the first move of a burst.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/app_windows.h"
#include "windows/palette_state.h"

namespace qf {

inline constexpr std::string_view kPaletteLabel = "palette";
inline constexpr std::string_view kPalettePage = "palette.html";
inline constexpr std::string_view kPaletteTitle = "Quick Palette";
inline constexpr std::string_view kPaletteSetting = "quickPalette";
inline constexpr double kPaletteWidthLogical = 300;
inline constexpr double kPaletteStartHeightLogical = 120;
inline constexpr double kPaletteMinHeightLogical = 60;
inline constexpr double kPaletteMaxHeightLogical = 640;
// A saved position must lie at least this far inside a work area's right
// and bottom edges, so the window can still be grabbed.
inline constexpr int kPaletteEdgeMarginPx = 40;
// The default place: the left edge this far left of the work area's right
// edge (24 logical pixels beside the 300-pixel window), the top this far
// below the work area's top.
inline constexpr double kPaletteRightInsetLogical = 324;
inline constexpr double kPaletteTopInsetLogical = 80;
inline constexpr Clock::Duration kPalettePositionSaveDelayMs{500};

// The window the palette is built as.
WindowSpec palette_window_spec();

// The host's "palettePosition" reply as a saved position: an object whose
// `x` and `y` are both numbers, truncated toward zero into 32 bits; none
// for anything else.
std::optional<Point> saved_palette_position(const Json& reply);

// Where a new palette goes, outer top-left corner in physical pixels: the
// saved position when the first monitor (in list order) whose work area
// holds it with the margin exists; else the default place on the primary
// monitor; none when there is no primary monitor either (the window stays
// where the desktop put it).
std::optional<Point> palette_position(const std::optional<Point>& saved, const std::vector<Monitor>& monitors,
                                      const std::optional<Monitor>& primary);

// Sets the tray's check mark to `on`; `on` builds the window when there is
// none and places it, off destroys it. Calls the host: never on the main
// thread.
void show_quick_palette(const AppHandle& app, bool on);

// The tray item's thread body: writes the opposite of the host's
// `quickPalette`. When the host refuses, "[palette] <error>" and the check
// mark goes back to the unchanged value.
void toggle_quick_palette_task(AppHandle app);

// The palette window moved to `outer` (physical pixels): kept as the
// pending position; the first move of a burst starts the save task.
// Main thread (the window-event handler).
void palette_moved(const AppHandle& app, Point outer);

// Thread body: after 500 ms sends the pending position with "setPalettePosition".
void save_palette_position_task(AppHandle app);

// Page command: sizes the calling window to 300 × `height` logical pixels
// (height held within 60..640) and shows it when hidden, without the focus.
Result<Json> command_palette_resize(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
