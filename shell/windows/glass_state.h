// SPDX-License-Identifier: MIT
// What the glass backdrop of the drawer achieved, process-wide: written only
// by the glass task on the main thread, read by the page command
// `glass_state`. The lock is held only to copy the two flags in or out.
// The glass's record in the App (App::feature<GlassState>); windows/glass.h
// works on it.
#pragma once

#include <mutex>

namespace qf {

struct Glass {
    bool on = false;       // a backdrop effect is behind the drawer
    bool rounded = false;  // the drawer's corners really are round
};

struct GlassState {
    std::mutex mutex;
    Glass glass;
};

}  // namespace qf
