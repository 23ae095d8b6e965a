// SPDX-License-Identifier: MIT
// The Quick Palette's one piece of process-wide state: the position the
// window was last moved to that has not been sent to the host yet. Its lock
// is held only to store or take the position (and, by the move handler,
// while it starts the save task). The palette's record in the App
// (App::feature<PendingPalettePosition>); windows/palette.h works on it.
#pragma once

#include <mutex>
#include <optional>

#include "platform/geometry.h"

namespace qf {

struct PendingPalettePosition {
    std::mutex mutex;
    // The outer top-left corner, physical pixels; present while a save task waits.
    std::optional<Point> position;
};

}  // namespace qf
