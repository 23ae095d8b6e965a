// SPDX-License-Identifier: MIT
// The screen: its monitors, its scale, the pointer and whether windows are
// composited. The GTK implementation is GtkScreen (platform/linux/gtk/);
// FakeWebShell (tests/fakes/) answers what the test scripted.
//
// Units: physical pixels, the desktop's own. The scale turns the logical
// pixels a page is laid out in into physical ones (physical = logical ×
// scale); code that keeps a size in logical pixels converts it itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"

namespace qf {

struct Monitor {
    std::string name;
    Rect bounds;     // the whole monitor
    Rect work_area;  // less panels and docks
    double scale = 1.0;  // physical pixels per logical pixel
};

class Screen {
public:
    virtual ~Screen() = default;

    // The monitors as the desktop has them; the primary one is none when the
    // desktop names none and has no monitor. Any thread.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // Physical pixels per logical pixel. Any thread.
    virtual Result<double> scale() = 0;

    // Where the pointer is. Any thread.
    virtual Result<Point> cursor_position() = 0;
    // Whether the primary or the secondary mouse button is down now, wherever
    // the pointer is. Any thread.
    virtual Result<bool> mouse_buttons_down() = 0;

    // Whether the desktop composites windows (transparency works). Any thread.
    virtual bool is_composited() const = 0;
};

}  // namespace qf
