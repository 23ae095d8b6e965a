// SPDX-License-Identifier: MIT
// The app's windows, each with its page, by label: made, shown, placed and
// sized, and the events the desktop reports about them. The GTK/WebKitGTK
// implementation is GtkAppWindows (platform/linux/gtk/); FakeWebShell
// (tests/fakes/) keeps records of them. Operations marked "any thread" may be
// called from any thread; the shell posts the work to the main thread itself
// (and waits for it when the operation answers something).
//
// Units: positions and sizes are physical pixels, the desktop's own (see
// Screen); positions are outer (frame) or inner (client area) top-left
// corners, sizes are inner. The one exception is the size a window is made
// with (WindowSpec), in the logical pixels its page is laid out in: a window
// may be described before the desktop, and so its scale, is known (the
// drawer is, at start).
#pragma once

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/screen.h"

namespace qf {

// What a window is made from. `page` is a path among the app's pages
// ("index.html"); `fragment` (without the '#') is appended as it stands, so
// the caller encodes it. Sizes in logical pixels.
struct WindowSpec {
    std::string label;
    std::string page;
    std::string fragment;
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    bool visible = true;        // false: created hidden, its page still loads at once
    bool centered = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus_on_show = true;  // take the focus when shown
    bool resizable = true;
    bool accept_focus = true;   // false: never focused, clicks do not activate it
    // Its page has fields that ask for spell checking. The dictionaries are
    // loaded with the first such window (about 9 MiB of the app's heap for
    // one language), not before.
    bool spell_checking = false;
};

enum class WindowEventKind { Moved, Resized, FocusLost, CloseRequested };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    std::string label;
    Point position;  // Moved: the new outer position
    Size size;       // Resized: the new inner size
};

using WindowEventHandler = std::function<void(const WindowEvent& event)>;

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class AppWindows {
public:
    virtual ~AppWindows() = default;

    // The handler of the windows' events, set once before the loop runs.
    // Main thread.
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;

    // Windows by label. Each fails with a text when no window has the label
    // (create_window: when one already has it). Any thread.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<void> close(std::string_view label) = 0;
    // Waits until the window's page has finished loading, at most `limit`;
    // true when it has. Any thread but the main one.
    virtual Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) = 0;

    // Where the window is and how large. Any thread.
    virtual Result<Point> inner_position(std::string_view label) = 0;
    virtual Result<Point> outer_position(std::string_view label) = 0;
    virtual Result<Size> inner_size(std::string_view label) = 0;
    // The monitor holding most of the window; none when it lies on none.
    virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;

    // Places and sizes the window. Any thread.
    virtual Result<void> set_position(std::string_view label, Point outer) = 0;
    virtual Result<void> set_size(std::string_view label, Size inner) = 0;
    virtual Result<void> set_min_size(std::string_view label, Size inner) = 0;
    virtual Result<void> set_max_size(std::string_view label, Size inner) = 0;
    // Centres the window on its monitor at its current size.
    virtual Result<void> center(std::string_view label) = 0;
    // Hands the window to the window manager's resize loop from `edge`,
    // driven by the pointer whose button is down now; fails once the button
    // is up. Any thread.
    virtual Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) = 0;

    // Pointer moves and clicks pass through the window to what lies beneath
    // (on) or reach it again (off). Any thread.
    virtual Result<void> set_ignore_cursor_events(std::string_view label, bool on) = 0;
    // Keeps the window out of screen captures and shared screens. Fails with
    // a text where the desktop has no such mechanism. Any thread.
    virtual Result<void> set_content_protected(std::string_view label, bool on) = 0;
    // From the window-event handler, during a CloseRequested event: the
    // window stays open. Main thread.
    virtual Result<void> prevent_close(std::string_view label) = 0;
};

}  // namespace qf
