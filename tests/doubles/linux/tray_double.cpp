// SPDX-License-Identifier: MIT
// A stand-in app for the tray's integration test: the real AppindicatorTray
// with the real menu and the real modules behind it, over a stand-in host
// and drawer that write what reaches them as lines on standard output: "host
// <method> <params>" for each request (every setting reads as unset), and
// "drawer opened" or "drawer hidden", and "quit" when the app is asked to
// end (the loop then ends). The status submenus are filled from a
// thread, as the real status refresh is. From that thread it also relabels
// the menu ("Help" becomes "Hilfe"), checks Quick Palette and changes the
// two accelerators, as other modules do.
// Usage: tray_double <ready-file> [<icon path>]. Once the menu is exported
// and filled it writes its bus name into <ready-file>. "Quit" ends it with
// the code the tray asks for.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/clock.h"
#include "core/app.h"
#include "core/l10n.h"
#include "fakes/fake_web_shell.h"
#include "tray/tray_menu.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/posix/posix_threads.h"
#include "tray/tray.h"

#include <gtk/gtk.h>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Answers every request as a host with nothing set would: no record for the
// reads, done for the writes.
class SayingHost final : public qf::HostCaller {
public:
    qf::Result<qf::Json> call(std::string_view method, qf::Json params) override {
        say("host " + std::string(method) + " " + qf::json_dump(params));
        if (method == "settings" || method == "stack" || method == "slots") return qf::Json::object();
        return qf::Json(nullptr);
    }
};

// The drawer, hidden at start: says when it opens or hides.
class SayingShell final : public qf::FakeWebShell {
public:
    qf::Result<void> emit_all(std::string_view event, const qf::Json& payload) override {
        if (event == "picker-opened") say("drawer opened");
        return FakeWebShell::emit_all(event, payload);
    }
    qf::Result<void> hide(std::string_view label) override {
        if (label == "picker") say("drawer hidden");
        return FakeWebShell::hide(label);
    }
    void quit() override {
        say("quit");
        FakeWebShell::quit();
        gtk_main_quit();  // the tray's handlers run on the main thread
    }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The system libraries keep no frame pointers, so with the fast unwinder a
// leak report of a block GTK allocated stops at GLib's allocator, too short
// for a suppression to name the library function that made it. This
// stand-in draws no web view, so the slow unwinder costs it little. Options
// in ASAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_double <ready-file> [<icon path>]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    const std::string ready_file = argv[1];
    std::optional<std::string> icon;
    if (argc > 2) icon = argv[2];

    qf::AppindicatorTray tray;
    SayingHost host;
    SayingShell shell;
    static qf::PosixThreads threads(0);
    qf::WindowSpec picker;
    picker.label = "picker";
    picker.visible = false;
    (void)shell.create_window(picker);
    auto app = std::make_shared<qf::App>();
    app->platform.tray = &tray;
    shell.install(app->platform);
    app->platform.clock = &qf::system_clock();
    app->platform.threads = &threads;
    app->host = &host;
    app->exit_code = 1;  // unless the tray asks for another

    if (auto built = qf::build_tray(app, icon); !built.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", built.error().c_str());
        return 101;
    }
    auto started = qf::start_thread(*app, "changes", [app, ready_file] {
        qf::refresh_tray_status(app);
        // What other modules change later, from their own threads.
        qf::replace_translation_table({{"Help", "Hilfe"}});
        qf::relabel_tray_items(app);
        (void)app->platform.tray->set_checked("palette", true);
        (void)app->platform.tray->set_accelerator("open", "Ctrl+Shift+F5");
        (void)app->platform.tray->set_accelerator("restore", std::nullopt);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        std::ofstream(ready_file) << (bus ? g_dbus_connection_get_unique_name(bus) : "");
        if (bus) g_object_unref(bus);
    });
    if (!started.ok()) return 1;
    gtk_main();
    return app->exit_code.load();
}
