// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/gtk_window_drags.h"

#include "platform/linux/gtk/gtk_screen.h"
#include "platform/linux/gtk/gtk_window_table.h"

namespace qf {

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_NORTH;
}

}  // namespace

Result<void> begin_move_drag(WebWindow& window, std::optional<Point> pressed_at) {
    // A window manager handed a drag after the button came up waits for a
    // release that never comes: the window then follows the pointer until
    // the next click.
    if (!primary_button_down()) return Error{"the mouse button is no longer down"};
    // The window manager moves the window by the pointer's travel from this
    // point. The pointer has travelled already when the page's request comes
    // late (a busy machine); from where it is now, the window would lag
    // behind it by that much for the whole drag.
    auto from = pressed_at ? pressed_at : pointer_position();
    if (!from) return Error{"no pointer"};
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), 1, from->x, from->y, GDK_CURRENT_TIME);
    return {};
}

Result<void> begin_resize_drag(WebWindow& window, ResizeEdge edge) {
    // As with a move: a resize handed over after the release would have the
    // edge follow the pointer until the next click.
    if (!primary_button_down()) return Error{"the mouse button is no longer down"};
    // The window manager resizes by the pointer's travel from this point.
    // When the page's request comes late the pointer has travelled already;
    // starting from where it is now, the edge would trail it by that much for
    // the whole drag. The button is still down, so the last press in the
    // view is the one that asked.
    auto from = window.primary_pressed_at ? window.primary_pressed_at : pointer_position();
    if (!from) return Error{"no pointer"};
    gtk_window_begin_resize_drag(GTK_WINDOW(window.window), gdk_edge(edge), 1, from->x, from->y, GDK_CURRENT_TIME);
    return {};
}

}  // namespace qf
