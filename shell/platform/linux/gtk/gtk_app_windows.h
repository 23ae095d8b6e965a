// SPDX-License-Identifier: MIT
// The app's windows over GTK3, by label: each a toplevel GTK window holding
// its page's web view (GtkPageBridge makes the view). Positions and sizes
// are physical pixels, GTK's logical ones times the scale. Every GTK call
// happens on the main thread; an operation called elsewhere waits for it
// there.
#pragma once

#include <optional>
#include <string_view>

#include "platform/app_windows.h"

namespace qf {

class GtkMainLoop;
class GtkPageBridge;
class GtkWindowTable;
struct WebWindow;

class GtkAppWindows final : public AppWindows {
public:
    // Main thread, once GTK is open; the others outlive this object.
    // `default_icon_gzip_png`: every window's icon (gzip-compressed PNG);
    // empty, or broken: none.
    GtkAppWindows(GtkMainLoop& loop, GtkWindowTable& windows, GtkPageBridge& pages,
                  std::string_view default_icon_gzip_png);
    // Destroys every window.
    ~GtkAppWindows() override;
    GtkAppWindows(const GtkAppWindows&) = delete;
    GtkAppWindows& operator=(const GtkAppWindows&) = delete;

    void set_window_event_handler(WindowEventHandler handler) override;
    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) override;
    Result<void> close(std::string_view label) override;
    Result<Point> inner_position(std::string_view label) override;
    Result<Point> outer_position(std::string_view label) override;
    Result<Size> inner_size(std::string_view label) override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
    Result<void> set_position(std::string_view label, Point outer) override;
    Result<void> set_size(std::string_view label, Size inner) override;
    Result<void> set_min_size(std::string_view label, Size inner) override;
    Result<void> set_max_size(std::string_view label, Size inner) override;
    Result<void> center(std::string_view label) override;
    Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool on) override;
    Result<void> set_content_protected(std::string_view label, bool on) override;
    Result<void> prevent_close(std::string_view label) override;

    // For the GTK classes that act on the app's windows (and their tests).

    // The GtkWindow (a GtkWidget*) of `label`, for the platform classes that
    // draw on the app's windows; null when there is none. Main thread.
    void* gtk_window(std::string_view label);
    // The platform window id (an X11 window) of `label`, for tests; 0 when
    // it has none. Main thread.
    unsigned long native_window_id(std::string_view label);

private:
    // Called from the GTK signal handlers (main thread).
    friend struct WindowSignals;
    void window_destroyed(WebWindow& window);
    void window_event(const WindowEvent& event);

    // Runs `body(window, gtk_window)` on the main thread for the window
    // `label`; fails when there is none.
    template <class F>
    Result<void> with_window(std::string_view label, F body);
    // Answers `body(window)`, run on the main thread for the window `label`;
    // fails when there is none.
    template <class T, class F>
    Result<T> read_window(std::string_view label, F body);
    // Sets the window's minimum or maximum size (`hint`), given in physical
    // pixels, and hands both to GTK and the window manager.
    Result<void> set_size_hint(std::string_view label, Size inner, std::optional<Size> WebWindow::*hint);

    GtkMainLoop& m_loop;
    GtkWindowTable& m_windows;
    GtkPageBridge& m_pages;
    WindowEventHandler m_window_event_handler;
};

}  // namespace qf
