// SPDX-License-Identifier: MIT
// The monitors as the X server's RandR 1.5 monitor list gives them, in the
// server's own (physical) pixels. GDK drops a monitor that has no output of
// its own, which every monitor made with `xrandr --setmonitor ... none` is
// (the usual way to split one wide screen), so the shell asks RandR itself.
// The work area is the monitor less the desktop's struts, as the window
// manager publishes them in _NET_WORKAREA (one rectangle for the whole
// desktop, cut to each monitor); without it, the whole monitor.
#pragma once

#include <optional>
#include <vector>

#include "platform/screen.h"

namespace qf {

struct X11MonitorList {
    std::vector<Monitor> monitors;
    std::optional<size_t> primary;  // index of the monitor RandR marks primary
};

// `display` is an Xlib Display*. Nothing when the server has no RandR 1.5 or
// lists no monitor. Each monitor gets `scale`.
std::optional<X11MonitorList> x11_monitors(void* display, double scale);

}  // namespace qf
