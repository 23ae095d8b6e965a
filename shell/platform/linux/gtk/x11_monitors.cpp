// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/x11_monitors.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace qf {
namespace {

// _NET_WORKAREA of the current desktop; nothing when the window manager
// publishes none.
std::optional<Rect> net_workarea(Display* display, ::Window root) {
    Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
    Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
    if (workarea == 0) return std::nullopt;
    long desktop = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (current != 0 && XGetWindowProperty(display, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                           &after, &data) == Success) {
        if (data && count == 1 && format == 32) desktop = reinterpret_cast<long*>(data)[0];
        if (data) XFree(data);
        data = nullptr;
    }
    std::optional<Rect> area;
    if (XGetWindowProperty(display, root, workarea, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success) {
        // Format-32 properties arrive as longs.
        if (data && count == 4 && format == 32) {
            const long* v = reinterpret_cast<long*>(data);
            area = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        }
        if (data) XFree(data);
    }
    return area;
}

Rect intersect_or(const Rect& a, const std::optional<Rect>& b) {
    if (!b) return a;
    const int left = std::max(a.x, b->x);
    const int top = std::max(a.y, b->y);
    const int right = std::min(a.x + a.width, b->x + b->width);
    const int bottom = std::min(a.y + a.height, b->y + b->height);
    if (right <= left || bottom <= top) return a;
    return {left, top, right - left, bottom - top};
}

}  // namespace

std::optional<X11MonitorList> x11_monitors(void* display_ptr, double scale) {
    auto* display = static_cast<Display*>(display_ptr);
    if (!display) return std::nullopt;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5))
        return std::nullopt;
    ::Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* found = XRRGetMonitors(display, root, True, &count);
    if (!found) return std::nullopt;
    const std::optional<Rect> workarea = net_workarea(display, root);
    X11MonitorList list;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = found[i];
        Monitor monitor;
        char* name = m.name ? XGetAtomName(display, m.name) : nullptr;
        monitor.name = name ? name : "";
        if (name) XFree(name);
        monitor.bounds = {m.x, m.y, m.width, m.height};
        monitor.work_area = intersect_or(monitor.bounds, workarea);
        monitor.scale = scale;
        if (m.primary && !list.primary) list.primary = list.monitors.size();
        list.monitors.push_back(std::move(monitor));
    }
    XRRFreeMonitors(found);
    if (list.monitors.empty()) return std::nullopt;
    return list;
}

}  // namespace qf
