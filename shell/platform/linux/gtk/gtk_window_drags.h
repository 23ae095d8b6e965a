// SPDX-License-Identifier: MIT
// A window handed to the window manager's move or resize loop, driven by
// the pointer whose primary button is down now: a page's drag region moves
// its window, a page's edge resizes it. Main thread.
#pragma once

#include <optional>

#include "common/result.h"
#include "platform/app_windows.h"
#include "platform/geometry.h"

namespace qf {

struct WebWindow;

// Fails once the button is up. The move follows the pointer from
// `pressed_at` (screen, in logical pixels: where the button went down) when
// given, so a request handled late still keeps the window under the point
// that was pressed.
Result<void> begin_move_drag(WebWindow& window, std::optional<Point> pressed_at);
// From the last primary press in the window's view, or the pointer.
Result<void> begin_resize_drag(WebWindow& window, ResizeEdge edge);

}  // namespace qf
