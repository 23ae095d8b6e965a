// SPDX-License-Identifier: MIT
// The screen over GDK: its monitors (RandR's own list on X11), its scale, the
// pointer and whether a compositor runs. Every read happens on the main
// thread; a call from elsewhere waits for it there.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "platform/linux/gtk/x11_monitors.h"
#include "platform/screen.h"

namespace qf {

class GtkMainLoop;

class GtkScreen final : public Screen {
public:
    // Main thread, once GTK is open; `loop` outlives this object.
    explicit GtkScreen(GtkMainLoop& loop);
    ~GtkScreen() override;
    GtkScreen(const GtkScreen&) = delete;
    GtkScreen& operator=(const GtkScreen&) = delete;

    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<double> scale() override;
    Result<Point> cursor_position() override;
    Result<bool> mouse_buttons_down() override;
    // Kept by the main thread (the screen's composited-changed) for any reader.
    bool is_composited() const override { return m_composited.load(); }

private:
    GtkMainLoop& m_loop;
    std::atomic<bool> m_composited{false};
};

// What the windows read of the screen, on the main thread.

// The desktop's monitors in physical pixels: RandR's own list on X11 (see
// x11_monitors.h), else GDK's.
X11MonitorList desktop_monitors();
// The monitor holding most of `frame` (physical pixels); none when it lies
// on no monitor.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const Rect& frame);
// Where the pointer is, in logical pixels; none without a pointer.
std::optional<Point> pointer_position();
// Whether the primary button is down now.
bool primary_button_down();

}  // namespace qf
