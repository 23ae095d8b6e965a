// SPDX-License-Identifier: MIT
// The drawer's process-wide state: its height as a fraction of the work
// area, and the bookkeeping of a grip resize and of the delayed save of the
// fraction. Each value has a lock (or is atomic) of its own, held only for a
// read or a write; no two of them are held together. The drawer's record in
// the App (App::feature<DrawerState>); windows/drawer.h works on it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "common/clock.h"

namespace qf {

inline constexpr double kDefaultDrawerFraction = 0.62;
inline constexpr double kMinDrawerFraction = 0.3;
inline constexpr double kMaxDrawerFraction = 0.95;

struct DrawerState {
    // Drawer height ÷ work-area height; always within 0.3 to 0.95.
    std::mutex fraction_mutex;
    double fraction = kDefaultDrawerFraction;
    // Set while a grip resize runs: losing the focus then does not hide the
    // drawer, and only then does a new size count as the user's height.
    std::atomic<bool> resizing{false};
    // When the grip was last pressed or the drawer last took a new height.
    std::mutex last_resize_mutex;
    std::optional<Clock::Instant> last_resize;
    // The fraction waiting to be saved; present while a save task waits.
    std::mutex pending_mutex;
    std::optional<double> pending_fraction;
    // Counts the views named to the drawer; a view waiting for the page to
    // listen is handed over only while no newer one was named.
    std::atomic<uint64_t> views_named{0};
};

}  // namespace qf
