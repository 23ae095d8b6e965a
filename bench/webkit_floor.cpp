// SPDX-License-Identifier: MIT
// The memory floor under the app's idle figure: what WebKitGTK alone takes for
// one window like the drawer, set up as the app sets up its web views (one
// context with the document-viewer cache model, a view that paints without
// accelerated compositing) but holding a one-line page. The window is shown
// for 4 s and measured as it is about to hide, hidden, and 5 s later measured
// again: the PSS of this process and of the web and network processes WebKit
// started, printed with the load average as fast_path prints the app's, and
// beside it the same pages each counted once. fast_path runs it in its own
// session and reads these lines, so the app's figures stand beside these.
// Needs a display:
//   xvfb-run -a build/bin/webkit_floor
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_footprint.h"

namespace {

constexpr guint kShownMs = 4000;
constexpr guint kQuietMs = 5000;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This process's children, from /proc/<pid>/task/<pid>/children.
std::vector<int> children(int pid) {
    std::istringstream list(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<int> out;
    for (int child; list >> child;) out.push_back(child);
    return out;
}

// Prints one line "bare WebKitGTK view, <when>: ... each page once: ...".
void measure(const char* when) {
    std::vector<pid_t> family{getpid()};
    for (int child : children(family[0])) family.push_back(child);
    double total = 0;
    std::string parts;
    for (int pid : family) {
        const double mib = qf::bench::pss_mib(pid);
        const std::string name = qf::bench::process_name(pid);
        char part[128];
        std::snprintf(part, sizeof part, "%s%s %.1f", parts.empty() ? "" : ", ", name.c_str(), mib);
        parts += part;
        total += mib;
    }
    std::printf("load average %s", read_file("/proc/loadavg").c_str());
    const auto footprint = qf::bench::footprint_mib(family);
    std::printf("bare WebKitGTK view, %s: %.1f MiB PSS [%s]; each page once: ", when, total, parts.c_str());
    if (footprint) std::printf("%.1f MiB\n", *footprint);
    else std::printf("n/a\n");
    std::fflush(stdout);
}

gboolean report(gpointer) {
    measure("idle");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean hide(gpointer window) {
    measure("shown");
    gtk_widget_hide(GTK_WIDGET(window));
    g_timeout_add(kQuietMs, report, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webkit_floor: no display (run it under xvfb-run -a)\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 496);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><html><body><p>Quillfern</p></body></html>", "about:blank");
    gtk_widget_show_all(window);
    g_timeout_add(kShownMs, hide, window);
    gtk_main();
    return 0;
}
