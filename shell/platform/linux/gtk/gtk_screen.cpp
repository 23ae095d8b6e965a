// SPDX-License-Identifier: MIT
// GtkScreen: see the header.
#include "platform/linux/gtk/gtk_screen.h"

#include <algorithm>

#include "platform/linux/gtk/gtk_main_loop.h"

// System headers last: they define macros (X11's None, Status) that clash
// with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qf {

namespace {

// GDK speaks logical pixels; on X11 one scale (an integer) holds for the
// whole screen, so the desktop's pixels are logical × that scale.
Monitor monitor_px(GdkMonitor* monitor) {
    // GDK gives both rectangles in logical pixels, so every field is multiplied below, the offsets
    // too. At scale 2 a monitor at x 1920, 1920 wide, becomes x 3840, 3840 wide, and neighbours
    // still meet edge to edge.
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    const int s = gdk_monitor_get_scale_factor(monitor);
    // GDK may know no model name and return null, which a string must not be built from; the name
    // is then empty.
    const char* model = gdk_monitor_get_model(monitor);
    return {model ? model : "",
            {bounds.x * s, bounds.y * s, bounds.width * s, bounds.height * s},
            {work.x * s, work.y * s, work.width * s, work.height * s},
            static_cast<double>(s)};
}

// `data` is the address of GtkScreen's m_composited. The signal carries no value, so the screen is
// asked again, and the store is atomic because is_composited() reads it without going through the
// main loop.
void on_composited_changed(GdkScreen* screen, gpointer data) {
    static_cast<std::atomic<bool>*>(data)->store(gdk_screen_is_composited(screen));
}

}  // namespace

// Tries the X11 list first and walks GDK's monitors only when that gives nothing. Without a
// display the list comes back empty, so callers that must tell this from a desktop without
// monitors check the display themselves.
X11MonitorList desktop_monitors() {
    X11MonitorList list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkScreen* screen = gdk_screen_get_default();
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    if (GDK_IS_X11_DISPLAY(display)) {
        if (auto found = x11_monitors(gdk_x11_display_get_xdisplay(display), scale)) return *found;
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        // The size before the push is the index this monitor is about to take. With no primary in
        // GDK no pointer matches, and `primary` is left as it was.
        if (monitor == primary) list.primary = list.monitors.size();
        list.monitors.push_back(monitor_px(monitor));
    }
    return list;
}

// Compares the overlap areas. A frame at x 1800, 400 wide and 300 high, over monitors spanning 0
// to 1920 and 1920 to 3840, covers 120 × 300 = 36000 of the first and 280 × 300 = 84000 of the
// second, so the second is returned. On a tie the earlier monitor in the list stays.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const Rect& frame) {
    std::optional<Monitor> best;
    long long best_area = 0;
    for (const Monitor& m : monitors) {
        const long long w = std::min(frame.x + frame.width, m.bounds.x + m.bounds.width) - std::max(frame.x, m.bounds.x);
        const long long h = std::min(frame.y + frame.height, m.bounds.y + m.bounds.height) - std::max(frame.y, m.bounds.y);
        // Each side is tested on its own: a frame beyond a corner has both negative, and -100 ×
        // -50 would pass for an area of 5000. The product is taken in long long, so large sides
        // don't overflow it.
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = m;
        }
    }
    return best;
}

// Left unscaled because the window drags pass it straight to GTK, which counts in logical pixels;
// cursor_position() does the scaling for its callers.
std::optional<Point> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    Point point;
    gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
    return point;
}

// Asks the device for its state now instead of relying on the last event handled. A missing
// pointer or screen counts as "not down", which makes both window drags refuse to start.
bool primary_button_down() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkScreen* screen = gdk_screen_get_default();
    if (!pointer || !screen) return false;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

// The signal tells only of later changes, so the present state is read here first.
// GtkWebShell::open() relies on it as soon as the constructor returns.
GtkScreen::GtkScreen(GtkMainLoop& loop) : m_loop(loop) {
    if (GdkScreen* screen = gdk_screen_get_default()) {
        m_composited = gdk_screen_is_composited(screen);
        g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), &m_composited);
    }
}

// The handler holds the address of a member, so it has to go before the member does; a later
// signal would otherwise write to freed memory. The data pointer must be the one given at connect.
GtkScreen::~GtkScreen() {
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, &m_composited);
}

Result<std::vector<Monitor>> GtkScreen::monitors() {
    return m_loop.on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
        // desktop_monitors() returns an empty list for a missing display too; this check turns
        // that case into an error.
        if (!gdk_display_get_default()) return Error{"no display"};
        return desktop_monitors().monitors;
    });
}

Result<std::optional<Monitor>> GtkScreen::primary_monitor() {
    return m_loop.on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
        if (!gdk_display_get_default()) return Error{"no display"};
        X11MonitorList list = desktop_monitors();
        // No monitors is a valid answer, not an error, and leaving here keeps the fallback to
        // index 0 below within the list.
        if (list.monitors.empty()) return std::optional<Monitor>{};
        // As GDK does on X11: the first monitor when none is marked primary.
        return std::optional<Monitor>{list.monitors[list.primary.value_or(0)]};
    });
}

Result<double> GtkScreen::scale() {
    return m_loop.on_main<double>([]() -> Result<double> {
        GdkScreen* screen = gdk_screen_get_default();
        if (!screen) return Error{"no display"};
        // On X11 one scale holds for the root window and every window on it.
        return static_cast<double>(gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
    });
}

Result<Point> GtkScreen::cursor_position() {
    return m_loop.on_main<Point>([]() -> Result<Point> {
        auto pointer = pointer_position();
        if (!pointer) return Error{"no pointer"};
        GdkScreen* screen = gdk_screen_get_default();
        const int s = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
        // Logical to physical pixels, to match the monitors' rectangles: 700, 400 at scale 2 is
        // returned as 1400, 800.
        return Point{pointer->x * s, pointer->y * s};
    });
}

// Unlike primary_button_down(), a missing pointer or screen is an error here, so the caller can
// tell it from "no button down".
Result<bool> GtkScreen::mouse_buttons_down() {
    return m_loop.on_main<bool>([]() -> Result<bool> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkScreen* screen = gdk_screen_get_default();
        if (!pointer || !screen) return Error{"no pointer"};
        GdkModifierType mask{};
        gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &mask);
        // Buttons 1 and 3 count; button 2 held alone gives false.
        return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0;
    });
}

}  // namespace qf
