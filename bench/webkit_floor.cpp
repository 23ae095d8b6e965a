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
// --message gives the page the one thing every page of the app does: it asks
// its program once through a message handler with a reply, as the app's pages
// ask the shell, and parses the answer; the 4 s shown count from the answer.
// Needs a display:
//   xvfb-run -a build/bin/webkit_floor [--message]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_footprint.h"

namespace {

constexpr guint kShownMs = 4000;
constexpr guint kQuietMs = 5000;
// A page that has not asked by then never will.
constexpr guint kMessageLimitMs = 60000;

constexpr const char* kPlainPage = "<!doctype html><html><body><p>Quillfern</p></body></html>";
constexpr const char* kAskingPage =
    "<!doctype html><html><body><p>Quillfern</p><script type=\"module\">"
    "const answer = await window.webkit.messageHandlers.floor.postMessage({command: 'list', args: {limit: 40}});"
    "document.querySelector('p').textContent = JSON.parse(answer).command;"
    "</script></body></html>";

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

guint g_message_limit = 0;

gboolean no_message(gpointer) {
    std::fprintf(stderr, "webkit_floor: the page never asked\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// Answers with the message's own JSON as text, as the shell answers a page.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer window) {
    char* json = jsc_value_to_json(value, 0);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), json ? json : "null");
    g_free(json);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (g_message_limit) {
        g_source_remove(g_message_limit);
        g_message_limit = 0;
        g_timeout_add(kShownMs, hide, window);
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webkit_floor: no display (run it under xvfb-run -a)\n");
        return 1;
    }
    const bool asking = argc > 1 && std::strcmp(argv[1], "--message") == 0;
    if (argc > 1 && !asking) {
        std::fprintf(stderr, "usage: webkit_floor [--message]\n");
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 496);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (asking) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), window);
    }
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, asking ? kAskingPage : kPlainPage, "about:blank");
    gtk_widget_show_all(window);
    if (asking) g_message_limit = g_timeout_add(kMessageLimitMs, no_message, nullptr);
    else g_timeout_add(kShownMs, hide, window);
    gtk_main();
    return 0;
}
