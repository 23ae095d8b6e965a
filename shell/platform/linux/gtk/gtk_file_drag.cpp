// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/gtk_file_drag.h"

#include <gtk/gtk.h>

#include "platform/linux/gtk/gtk_page_bridge.h"

namespace qf {
namespace {

// Drags one local file out of an app window and blocks the caller until the drag is over. The path
// becomes a URI in a state object on the caller's stack, which two temporary signal handlers on
// the toplevel share: one serves the URI to the drop target, the other sets the flag that ends the
// wait.
constexpr guint kPrimaryButton = 1;
constexpr guint kUriListInfo = 1;

struct DragState {
    std::string uri;
    bool ended = false;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer user) {
    auto* state = static_cast<DragState*>(user);
    if (info != kUriListInfo) return;
    // GTK takes a null-terminated array and stores its own copy of the strings.
    gchar* uris[] = {state->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

void on_end(GtkWidget*, GdkDragContext*, gpointer user) { static_cast<DragState*>(user)->ended = true; }

}  // namespace

Result<void> GtkFileDrag::drag(std::string_view window_label, const std::string& path) {
    auto* view = static_cast<GtkWidget*>(m_pages.web_view_widget(window_label));
    if (!view) return Error{"No window labelled " + std::string(window_label)};
    if (!gtk_widget_get_window(view)) return Error{"No window"};

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error->message;
        g_error_free(error);
        return Error{text};
    }
    DragState state{uri, false};
    g_free(uri);

    // The view's own drag handlers serve the page's drags; this one is ours
    // alone, so it runs from the toplevel window around the view.
    GtkWidget* source = gtk_widget_get_toplevel(view);
    const gulong data_handler = g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), &state);
    const gulong end_handler = g_signal_connect(source, "drag-end", G_CALLBACK(on_end), &state);

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriListInfo);
    // With no event and -1 for both coordinates, GTK starts from the current pointer position.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, kPrimaryButton,
                                                              nullptr, -1, -1);
    gtk_target_list_unref(targets);
    // Both handlers run from inside this nested loop, as do other main-loop callbacks, so app
    // state may change before the drag ends.
    if (context) {
        // GTK always ends a drag it began, with a drop, a cancel or a timeout.
        while (!state.ended) g_main_context_iteration(nullptr, TRUE);
    }
    // The handlers point at the local state, so they must go before it does, even when no drag
    // began.
    g_signal_handler_disconnect(source, data_handler);
    g_signal_handler_disconnect(source, end_handler);
    if (!context) return Error{"The drag could not start: the pointer could not be taken"};
    return {};
}

}  // namespace qf
