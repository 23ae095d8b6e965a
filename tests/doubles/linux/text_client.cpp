// SPDX-License-Identifier: MIT
// A small X11 application to type into: one GTK window titled "Quillfern test
// client" holding a text entry, which handles typing, Backspace and Ctrl+V
// (a paste from the clipboard) as any application does. For the keyword
// expansion tests and benchmark.
// Usage: text_client <log-file>. Once the entry has the keyboard focus it
// appends a line, and then one after each change of its text:
// "<CLOCK_MONOTONIC nanoseconds> <the text as a JSON string>". Ends when its
// window is closed or it is killed.
#include <time.h>

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "common/json.h"

namespace {

std::FILE* g_changes = nullptr;

void note(GtkEntry* entry) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    const std::string line = std::to_string(ns) + " " + qf::json_dump(qf::Json(gtk_entry_get_text(entry))) + "\n";
    std::fputs(line.c_str(), g_changes);
    std::fflush(g_changes);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    static bool noted = false;
    if (!noted) note(GTK_ENTRY(widget));
    noted = true;
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: text_client <log-file>\n");
        return 2;
    }
    g_changes = std::fopen(argv[1], "a");
    if (!g_changes) {
        std::perror(argv[1]);
        return 1;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quillfern test client");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) { note(GTK_ENTRY(e)); }), nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    std::fclose(g_changes);
    return 0;
}
