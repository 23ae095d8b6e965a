// SPDX-License-Identifier: MIT
// X11WindowBackdrop: see the header. What a window shows is kept on the
// GtkWindow itself (object data freed with the widget), and a draw handler
// paints it before the window's children, so the web view's transparent
// background lets it through.
#include "platform/linux/gtk/x11_window_backdrop.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gtk/gtk_app_windows.h"
#include "platform/linux/gtk/gtk_main_loop.h"
#include "platform/linux/gtk/gtk_page_bridge.h"

// System headers last: X11's macros (None, Status) clash with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qf {
namespace {

constexpr const char* kStateKey = "qf-backdrop";
constexpr const char* kBlurAtom = "_KDE_NET_WM_BLUR_BEHIND_REGION";
// Round corners as the desktop's own round windows have them.
constexpr double kCornerRadiusLogical = 8;

struct BackdropState {
    bool painted = false;  // the tint is painted under the page
    Tint tint;
    bool blurred = false;  // the window manager is asked to blur behind
    bool round = false;
};

Error no_window(std::string_view label) { return Error{"No window labelled " + std::string(label)}; }

// The window's record of its backdrop, made (with its handlers) on first use.
BackdropState& state_of(GtkWidget* widget);

Display* x_display_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// Whether the window manager lists `name` in _NET_SUPPORTED now. Read each
// time: the list changes when a compositor's effect is switched on or off.
bool window_manager_supports(GtkWidget* widget, const char* name) {
    Display* x = x_display_of(widget);
    if (!x) return false;
    GdkDisplay* display = gtk_widget_get_display(widget);
    gdk_x11_display_error_trap_push(display);
    Atom supported = XInternAtom(x, "_NET_SUPPORTED", False);
    Atom wanted = XInternAtom(x, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x, DefaultRootWindow(x), supported, 0, LONG_MAX, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            // Format-32 data arrives as longs.
            const auto* atoms = reinterpret_cast<const long*>(data);
            found = std::find(atoms, atoms + count, static_cast<long>(wanted)) != atoms + count;
        }
        XFree(data);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

// The rectangles (x, y, w, h, in the window's own pixels) that cover a
// window of `width` × `height` with its corners rounded by `radius`: one
// line at a time where a corner is cut, one block between.
std::vector<long> rounded_region(int width, int height, int radius) {
    std::vector<long> rects;
    radius = std::min({radius, width / 2, height / 2});
    if (radius <= 0) return {0, 0, width, height};
    for (int row = 0; row < radius; ++row) {
        const double dy = radius - row - 0.5;
        const int inset = static_cast<int>(std::ceil(radius - std::sqrt(static_cast<double>(radius) * radius - dy * dy)));
        for (int y : {row, height - 1 - row}) {
            rects.insert(rects.end(), {inset, y, std::max(0, width - 2 * inset), 1});
        }
    }
    rects.insert(rects.end(), {0, radius, width, height - 2 * radius});
    return rects;
}

int corner_radius_px(GtkWidget* widget) {
    return static_cast<int>(std::lround(kCornerRadiusLogical * gtk_widget_get_scale_factor(widget)));
}

// Asks the window manager to blur behind the window (its whole area, or the
// rounded shape), or to stop.
void update_blur_property(GtkWidget* widget, const BackdropState& state) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    Display* x = x_display_of(widget);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !x) return;
    GdkDisplay* display = gtk_widget_get_display(widget);
    gdk_x11_display_error_trap_push(display);
    const ::Window xid = gdk_x11_window_get_xid(gdk_window);
    Atom atom = XInternAtom(x, kBlurAtom, False);
    if (!state.blurred) {
        XDeleteProperty(x, xid, atom);
    } else {
        std::vector<long> region;  // none: the whole window
        if (state.round) {
            const int s = gtk_widget_get_scale_factor(widget);
            region = rounded_region(gtk_widget_get_allocated_width(widget) * s,
                                    gtk_widget_get_allocated_height(widget) * s, corner_radius_px(widget));
        }
        static const long kNothing = 0;
        XChangeProperty(x, xid, atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(region.empty() ? &kNothing : region.data()),
                        static_cast<int>(region.size()));
    }
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void rounded_rectangle(cairo_t* cr, double width, double height, double r) {
    r = std::min({r, width / 2, height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, width - r, height - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* state = static_cast<const BackdropState*>(data);
    if (!state->painted) return FALSE;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, state->tint.red / 255.0, state->tint.green / 255.0, state->tint.blue / 255.0,
                          state->tint.alpha / 255.0);
    if (state->round) {
        rounded_rectangle(cr, width, height, kCornerRadiusLogical);
        cairo_fill(cr);
    } else {
        cairo_paint(cr);
    }
    cairo_restore(cr);
    return FALSE;  // the page draws over it
}

void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
    const auto* state = static_cast<const BackdropState*>(data);
    // A rounded blur region is cut to the window's size.
    if (state->blurred && state->round) update_blur_property(widget, *state);
}

BackdropState& state_of(GtkWidget* widget) {
    auto* state = static_cast<BackdropState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
    if (state) return *state;
    state = new BackdropState;
    g_object_set_data_full(G_OBJECT(widget), kStateKey, state, [](gpointer data) { delete static_cast<BackdropState*>(data); });
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), state);
    g_signal_connect(widget, "size-allocate", G_CALLBACK(on_size_allocate), state);
    return *state;
}

bool contains_dark(const char* text) {
    if (!text) return false;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("dark") != std::string::npos;
}

}  // namespace

X11WindowBackdrop::X11WindowBackdrop(GtkMainLoop& loop, GtkAppWindows& windows, const GtkPageBridge& pages)
    : m_loop(loop), m_windows(windows), m_pages(pages) {}

Result<void> X11WindowBackdrop::clear_acrylic(std::string_view label) {
    return m_loop.on_main<void>([&]() -> Result<void> {
        if (!m_windows.gtk_window(label)) return no_window(label);
        return {};  // never applied: nothing to clear
    });
}

Result<void> X11WindowBackdrop::apply_acrylic(std::string_view label, Tint) {
    return m_loop.on_main<void>([&]() -> Result<void> {
        if (!m_windows.gtk_window(label)) return no_window(label);
        return Error{"Acrylic is not available on Linux"};
    });
}

Result<void> X11WindowBackdrop::clear_blur(std::string_view label) {
    return m_loop.on_main<void>([&]() -> Result<void> {
        auto* widget = static_cast<GtkWidget*>(m_windows.gtk_window(label));
        if (!widget) return no_window(label);
        BackdropState& state = state_of(widget);
        const bool was_blurred = state.blurred;
        state.painted = false;
        state.blurred = false;
        if (was_blurred) update_blur_property(widget, state);
        gtk_widget_queue_draw(widget);
        return {};
    });
}

Result<void> X11WindowBackdrop::apply_blur(std::string_view label, Tint tint) {
    return m_loop.on_main<void>([&]() -> Result<void> {
        auto* widget = static_cast<GtkWidget*>(m_windows.gtk_window(label));
        if (!widget) return no_window(label);
        if (!gdk_screen_is_composited(gtk_widget_get_screen(widget)))
            return Error{"No compositor is running, so windows cannot be see-through"};
        if (!m_pages.paints_accelerated())
            return Error{"The compositor started after Quillfern: the glass needs Quillfern started again"};
        GdkVisual* visual = gtk_widget_get_visual(widget);
        if (!visual || gdk_visual_get_depth(visual) != 32)
            return Error{"The window " + std::string(label) + " has no alpha channel"};
        BackdropState& state = state_of(widget);
        state.painted = true;
        state.tint = tint;
        state.blurred = window_manager_supports(widget, kBlurAtom);
        if (state.blurred) update_blur_property(widget, state);
        gtk_widget_queue_draw(widget);
        return {};
    });
}

Result<void> X11WindowBackdrop::set_corner_preference(std::string_view label, CornerPreference corners) {
    return m_loop.on_main<void>([&]() -> Result<void> {
        auto* widget = static_cast<GtkWidget*>(m_windows.gtk_window(label));
        if (!widget) return no_window(label);
        BackdropState& state = state_of(widget);
        const bool round = corners == CornerPreference::Round;
        // Only the painted backdrop has corners the shell can shape.
        if (round && !state.painted) return Error{"Round corners need the translucent backdrop"};
        state.round = round;
        if (state.blurred) update_blur_property(widget, state);
        gtk_widget_queue_draw(widget);
        return {};
    });
}

Result<WindowTheme> X11WindowBackdrop::theme(std::string_view label) {
    return m_loop.on_main<WindowTheme>([&]() -> Result<WindowTheme> {
        if (!m_windows.gtk_window(label)) return no_window(label);
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return Error{"No GTK settings"};
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        // GTK_THEME ("Adwaita:dark") overrides the theme without changing the setting.
        const bool dark = prefer_dark || contains_dark(name) || contains_dark(g_getenv("GTK_THEME"));
        g_free(name);
        return dark ? WindowTheme::Dark : WindowTheme::Light;
    });
}

}  // namespace qf
