// SPDX-License-Identifier: MIT
// GtkAppWindows: see the header.
#include "platform/linux/gtk/gtk_app_windows.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/linux/gtk/gtk_main_loop.h"
#include "platform/linux/gtk/gtk_page_bridge.h"
#include "platform/linux/gtk/gtk_screen.h"
#include "platform/linux/gtk/gtk_window_drags.h"
#include "platform/linux/gtk/gtk_window_table.h"

// System headers last: they define macros (X11's None, Status) that clash
// with names above.
#include <gdk/gdkx.h>

namespace qf {

namespace {

std::optional<std::string> gunzip(std::string_view packed, size_t expected_size) {
    GInputStream* memory = g_memory_input_stream_new_from_data(packed.data(), static_cast<gssize>(packed.size()), nullptr);
    GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* stream = g_converter_input_stream_new(memory, G_CONVERTER(decompressor));
    std::string out(expected_size, '\0');
    gsize read = 0;
    GError* error = nullptr;
    bool ok = g_input_stream_read_all(stream, out.data(), out.size(), &read, nullptr, &error) && read == expected_size;
    g_clear_error(&error);
    g_object_unref(stream);
    g_object_unref(decompressor);
    g_object_unref(memory);
    if (!ok) return std::nullopt;
    return out;
}

void set_default_icon(std::string_view packed_icon) {
    if (packed_icon.size() <= 4) return;
    // gzip ends with the decompressed size (little-endian, 32 bits).
    const auto* tail = reinterpret_cast<const unsigned char*>(packed_icon.data() + packed_icon.size() - 4);
    size_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24);
    // A missing or broken icon leaves the app without one, silently.
    auto png = gunzip(packed_icon, size);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

// Whether the X input focus is still on `widget`'s window or inside it.
bool x11_focus_inside(GtkWidget* widget) {
    GdkWindow* own = gtk_widget_get_window(widget);
    if (!own || !GDK_IS_X11_WINDOW(own)) return false;
    GdkDisplay* display = gdk_window_get_display(own);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const ::Window target = gdk_x11_window_get_xid(own);
    gdk_x11_display_error_trap_push(display);
    ::Window at = 0;
    int revert = 0;
    XGetInputFocus(x, &at, &revert);
    bool inside = false;
    // Walk up from the focus window: the focus may sit on a child.
    while (at != 0 && at != PointerRoot && !inside) {
        if (at == target) {
            inside = true;
            break;
        }
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        at = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
}

// A window that cannot be resized takes the size its web view asks for, so
// the view is asked for the new size too.
void resize_window(WebWindow& window, int width, int height) {
    if (!gtk_window_get_resizable(GTK_WINDOW(window.window)) && window.view)
        gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
    gtk_window_resize(GTK_WINDOW(window.window), width, height);
}

// Gives the window's minimum and maximum size hints (logical) to GTK and the
// window manager together: each call replaces both.
void apply_size_hints(WebWindow& window) {
    GdkGeometry geometry{};
    int flags = 0;
    if (window.min_size) {
        geometry.min_width = window.min_size->width;
        geometry.min_height = window.min_size->height;
        flags |= GDK_HINT_MIN_SIZE;
    }
    if (window.max_size) {
        geometry.max_width = window.max_size->width;
        geometry.max_height = window.max_size->height;
        flags |= GDK_HINT_MAX_SIZE;
    }
    auto hints = static_cast<GdkWindowHints>(flags);
    gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &geometry, hints);
    // GTK hands its hints to the window manager only when it shows the
    // window; a hidden window has them at once too.
    if (GdkWindow* gdk_window = gtk_widget_get_window(window.window))
        gdk_window_set_geometry_hints(gdk_window, &geometry, hints);
}

// A window's minimum size in logical pixels, as its spec gives it; a window
// smaller than it grows to it.
void apply_min_size(WebWindow& window, Size size) {
    if (size.width < 0 || size.height < 0) return;
    GtkWindow* gtk_window = GTK_WINDOW(window.window);
    window.min_size = size;
    apply_size_hints(window);
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    if (width < size.width || height < size.height)
        gtk_window_resize(gtk_window, std::max(width, size.width), std::max(height, size.height));
}

// Physical to logical for one window's scale, rounded to the nearest pixel.
int to_logical(int px, int scale) {
    if (scale <= 1) return px;
    return static_cast<int>(std::lround(static_cast<double>(px) / scale));
}

Result<void> as_void(const Result<std::monostate>& result) {
    if (!result.ok()) return Error{result.error()};
    return {};
}

}  // namespace

// The GTK signal handlers, as plain functions with C linkage shapes; they
// only forward to the windows.
struct WindowSignals {
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        window->close_prevented = false;
        window->windows->window_event({WindowEventKind::CloseRequested, window->label, {}, {}});
        // The handler may have called prevent_close(); otherwise it closes.
        return window->close_prevented ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        window->windows->window_destroyed(*window);
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        Point position;
        Size size;
        gtk_window_get_position(GTK_WINDOW(widget), &position.x, &position.y);
        gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
        bool moved = !window->last_position || window->last_position->x != position.x ||
                     window->last_position->y != position.y;
        bool resized = !window->last_size || window->last_size->width != size.width ||
                       window->last_size->height != size.height;
        window->last_position = position;
        window->last_size = size;
        const int scale = gtk_widget_get_scale_factor(widget);
        Point position_px{position.x * scale, position.y * scale};
        Size size_px{size.width * scale, size.height * scale};
        if (moved) window->windows->window_event({WindowEventKind::Moved, window->label, position_px, size_px});
        if (resized) window->windows->window_event({WindowEventKind::Resized, window->label, position_px, size_px});
        return FALSE;
    }

    // WORKAROUND: a window manager that frames the window copies the client's
    // input shape into its frame when it manages the window and on later
    // shape notices; a shape set while the window was being managed can be
    // missed (openbox then catches clicks on the frame, seen in tests). Set
    // again once mapped, the frame follows.
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        if (window->ignores_cursor) {
            cairo_region_t* nothing = cairo_region_create();
            gtk_widget_input_shape_combine_region(widget, nothing);
            cairo_region_destroy(nothing);
        }
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        // A keyboard grab (a global shortcut being pressed, our own included)
        // takes the keys for a moment without moving the focus; GDK reports
        // it as a focus loss all the same, which would hide the drawer just
        // before its own shortcut toggles it back open.
        if (x11_focus_inside(widget)) return FALSE;
        // The window's own file chooser has the focus: the page waits for its answer.
        if (window->choosing_file) return FALSE;
        window->windows->window_event({WindowEventKind::FocusLost, window->label, {}, {}});
        return FALSE;
    }
};

// ---------------------------------------------------------------------------

GtkAppWindows::GtkAppWindows(GtkMainLoop& loop, GtkWindowTable& windows, GtkPageBridge& pages,
                             std::string_view default_icon_gzip_png)
    : m_loop(loop), m_windows(windows), m_pages(pages) {
    set_default_icon(default_icon_gzip_png);
}

GtkAppWindows::~GtkAppWindows() {
    // Signal handlers would call back into a half-destroyed shell: mark it,
    // then destroy the windows (each destroy lets its view go).
    m_windows.begin_teardown();
    for (GtkWidget* widget : m_windows.widgets()) gtk_widget_destroy(widget);
    m_windows.clear();
}

void GtkAppWindows::set_window_event_handler(WindowEventHandler handler) {
    m_window_event_handler = std::move(handler);
}

Result<void> GtkAppWindows::create_window(const WindowSpec& spec) {
    auto made = m_loop.on_main<std::monostate>([this, spec]() -> Result<std::monostate> {
        if (m_windows.find(spec.label)) return Error{"A window labelled " + spec.label + " already exists"};
        auto owned = std::make_unique<WebWindow>();
        WebWindow& window = *owned;
        window.windows = this;
        window.label = spec.label;

        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        window.window = widget;
        GtkWindow* gtk_window = GTK_WINDOW(widget);
        gtk_window_set_title(gtk_window, spec.title.c_str());
        gtk_window_set_default_size(gtk_window, spec.size.width, spec.size.height);
        gtk_window_set_decorated(gtk_window, spec.decorations);
        gtk_window_set_keep_above(gtk_window, spec.always_on_top);
        gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar);
        gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar);
        gtk_window_set_focus_on_map(gtk_window, spec.focus_on_show);
        gtk_window_set_resizable(gtk_window, spec.resizable);
        if (!spec.accept_focus) {
            // Never focused, and a click does not activate it: the window in
            // front keeps the keyboard. The notification type tells the
            // window manager the same.
            gtk_window_set_accept_focus(gtk_window, FALSE);
            gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        }
        if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        if (spec.transparent) {
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
                gtk_widget_set_visual(widget, visual);
            }
            gtk_widget_set_app_paintable(widget, TRUE);
        }

        m_pages.attach_view(window, spec);

        g_signal_connect(widget, "delete-event", G_CALLBACK(WindowSignals::on_delete), &window);
        g_signal_connect(widget, "destroy", G_CALLBACK(WindowSignals::on_destroy), &window);
        g_signal_connect(widget, "configure-event", G_CALLBACK(WindowSignals::on_configure), &window);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), &window);
        g_signal_connect(widget, "map-event", G_CALLBACK(WindowSignals::on_map), &window);

        m_windows.add(std::move(owned));
        // Realized even while hidden, so the window exists for the desktop
        // (its hints set) and its page loads at once.
        gtk_widget_realize(widget);
        if (spec.min_size) apply_min_size(window, *spec.min_size);
        m_pages.load_page(window, spec);
        if (spec.visible) {
            gtk_widget_show(widget);
            if (spec.focus_on_show) gtk_window_present(gtk_window);
        }
        return std::monostate{};
    });
    if (!made.ok()) return Error{made.error()};
    return {};
}

void GtkAppWindows::window_destroyed(WebWindow& window) {
    m_windows.forget(window);
    // The web view may outlive this record (WebKit holds references while
    // work is pending): no handler may reach it afterwards.
    g_signal_handlers_disconnect_by_data(window.window, &window);
    m_pages.detach_view(window);
    if (!m_windows.tearing_down()) {
        m_windows.erase(window);
        m_windows.windows_settled();
    }
}

void GtkAppWindows::window_event(const WindowEvent& event) {
    if (m_windows.tearing_down() || !m_window_event_handler) return;
    m_window_event_handler(event);
}

bool GtkAppWindows::window_exists(std::string_view label) { return m_windows.exists(label); }

Result<bool> GtkAppWindows::wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) {
    return m_windows.wait_until_loaded(label, limit);
}

template <class T, class F>
Result<T> GtkAppWindows::read_window(std::string_view label, F body) {
    return m_loop.on_main<T>([&]() -> Result<T> {
        WebWindow* window = m_windows.find(label);
        if (!window) return no_window(label);
        return body(*window);
    });
}

template <class F>
Result<void> GtkAppWindows::with_window(std::string_view label, F body) {
    return as_void(read_window<std::monostate>(label, [&](WebWindow& window) -> Result<std::monostate> {
        Result<void> done = body(window, GTK_WINDOW(window.window));
        if (!done.ok()) return Error{done.error()};
        return std::monostate{};
    }));
}

Result<void> GtkAppWindows::show(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow* gtk_window) -> Result<void> {
        gtk_widget_show(window.window);
        if (gtk_window_get_focus_on_map(gtk_window)) gtk_window_present(gtk_window);
        return {};
    });
}

Result<void> GtkAppWindows::hide(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        gtk_widget_hide(window.window);
        m_windows.windows_settled();
        return {};
    });
}

Result<void> GtkAppWindows::focus(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow* gtk_window) -> Result<void> {
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        // A real server time: window managers refuse focus requests stamped
        // "current time" as focus stealing.
        guint32 stamp = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window)
                                                                    : GDK_CURRENT_TIME;
        gtk_window_present_with_time(gtk_window, stamp);
        return {};
    });
}

Result<void> GtkAppWindows::unminimize(std::string_view label) {
    return with_window(label, [&](WebWindow&, GtkWindow* gtk_window) -> Result<void> {
        gtk_window_deiconify(gtk_window);
        return {};
    });
}

Result<bool> GtkAppWindows::is_visible(std::string_view label) {
    return read_window<bool>(label, [](WebWindow& window) -> Result<bool> {
        return static_cast<bool>(gtk_widget_get_visible(window.window));
    });
}

Result<void> GtkAppWindows::close(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        gtk_widget_destroy(window.window);
        return {};
    });
}

Result<void> GtkAppWindows::begin_resize_drag(std::string_view label, ResizeEdge edge) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        return qf::begin_resize_drag(window, edge);
    });
}

Result<std::optional<Monitor>> GtkAppWindows::current_monitor(std::string_view label) {
    return read_window<std::optional<Monitor>>(label, [](WebWindow& window) -> Result<std::optional<Monitor>> {
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        if (!gdk_window) return std::optional<Monitor>{};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        const int s = gtk_widget_get_scale_factor(window.window);
        return monitor_of(desktop_monitors().monitors, {frame.x * s, frame.y * s, frame.width * s, frame.height * s});
    });
}

Result<Point> GtkAppWindows::inner_position(std::string_view label) {
    return read_window<Point>(label, [&](WebWindow& window) -> Result<Point> {
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        if (!gdk_window) return Error{"the window " + std::string(label) + " has no position yet"};
        Point point;
        gdk_window_get_origin(gdk_window, &point.x, &point.y);
        const int s = gtk_widget_get_scale_factor(window.window);
        return Point{point.x * s, point.y * s};
    });
}

Result<Point> GtkAppWindows::outer_position(std::string_view label) {
    return read_window<Point>(label, [&](WebWindow& window) -> Result<Point> {
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        if (!gdk_window) return Error{"the window " + std::string(label) + " has no position yet"};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        const int s = gtk_widget_get_scale_factor(window.window);
        return Point{frame.x * s, frame.y * s};
    });
}

Result<Size> GtkAppWindows::inner_size(std::string_view label) {
    return read_window<Size>(label, [](WebWindow& window) -> Result<Size> {
        Size size;
        gtk_window_get_size(GTK_WINDOW(window.window), &size.width, &size.height);
        const int s = gtk_widget_get_scale_factor(window.window);
        return Size{size.width * s, size.height * s};
    });
}

Result<void> GtkAppWindows::set_position(std::string_view label, Point outer) {
    return with_window(label, [&](WebWindow& window, GtkWindow* gtk_window) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window.window);
        gtk_window_move(gtk_window, to_logical(outer.x, s), to_logical(outer.y, s));
        return {};
    });
}

Result<void> GtkAppWindows::set_size(std::string_view label, Size inner) {
    if (inner.width <= 0 || inner.height <= 0) return Error{"not a window size"};
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window.window);
        resize_window(window, std::max(1, to_logical(inner.width, s)), std::max(1, to_logical(inner.height, s)));
        return {};
    });
}

Result<void> GtkAppWindows::set_min_size(std::string_view label, Size inner) {
    if (inner.width < 0 || inner.height < 0) return Error{"not a window size"};
    return set_size_hint(label, inner, &WebWindow::min_size);
}

Result<void> GtkAppWindows::set_max_size(std::string_view label, Size inner) {
    if (inner.width <= 0 || inner.height <= 0) return Error{"not a window size"};
    return set_size_hint(label, inner, &WebWindow::max_size);
}

Result<void> GtkAppWindows::set_size_hint(std::string_view label, Size inner, std::optional<Size> WebWindow::*hint) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window.window);
        window.*hint = Size{to_logical(inner.width, s), to_logical(inner.height, s)};
        apply_size_hints(window);
        return {};
    });
}

Result<void> GtkAppWindows::center(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow* gtk_window) -> Result<void> {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        GdkMonitor* monitor = display && gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return Error{"no monitor"};
        GdkRectangle work;
        gdk_monitor_get_workarea(monitor, &work);
        int width = 0, height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        gtk_window_move(gtk_window, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
        return {};
    });
}

Result<void> GtkAppWindows::set_ignore_cursor_events(std::string_view label, bool on) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        if (!gtk_widget_get_realized(window.window)) gtk_widget_realize(window.window);
        window.ignores_cursor = on;
        // An empty input shape (X11 SHAPE extension): the pointer's events go
        // to whatever lies beneath.
        cairo_region_t* nothing = on ? cairo_region_create() : nullptr;
        gtk_widget_input_shape_combine_region(window.window, nothing);
        if (nothing) cairo_region_destroy(nothing);
        return {};
    });
}

Result<void> GtkAppWindows::set_content_protected(std::string_view label, bool) {
    if (!window_exists(label)) return no_window(label);
    return Error{"Hiding a window from screen captures is not available on Linux"};
}

Result<void> GtkAppWindows::prevent_close(std::string_view label) {
    return with_window(label, [&](WebWindow& window, GtkWindow*) -> Result<void> {
        window.close_prevented = true;
        return {};
    });
}

void* GtkAppWindows::gtk_window(std::string_view label) {
    WebWindow* window = m_windows.find(label);
    return window ? window->window : nullptr;
}

unsigned long GtkAppWindows::native_window_id(std::string_view label) {
    WebWindow* window = m_windows.find(label);
    if (!window) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
    return gdk_x11_window_get_xid(gdk_window);
}

}  // namespace qf
