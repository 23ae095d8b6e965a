// SPDX-License-Identifier: MIT
// A stand-in app for the tray's integration test: the real AppindicatorTray
// with the real menu, the app-level operations replaced by lines on standard
// output ("op <name> <argument>"), and no host (the status submenus get their
// "no data" rows, filled from a thread as the real status refresh is). From
// that thread it also relabels the menu ("Help" becomes "Hilfe"), checks
// Quick Palette and changes the two accelerators, as other modules do.
// Usage: tray_double <ready-file> [<icon path>]. Once the menu is exported
// and filled it writes its bus name into <ready-file>. "Quit" ends it with
// the code the tray asks for.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/clock.h"
#include "common/threads.h"
#include "core/app.h"
#include "core/l10n.h"
#include "tray/tray_menu.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "tray/tray.h"

#include <gtk/gtk.h>

namespace {

int g_exit_code = 1;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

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
    auto app = std::make_shared<qf::App>();
    app->platform.tray = &tray;
    app->platform.clock = &qf::system_clock();
    auto& ops = app->ops;
    ops.toggle_picker = [](const qf::AppHandle&) { say("op toggle_picker"); };
    ops.open_picker_view = [](const qf::AppHandle&, std::string view) { say("op open_picker_view " + view); };
    ops.open_notes_task = [](const qf::AppHandle&) { say("op open_notes_task"); };
    ops.toggle_quick_palette_task = [](const qf::AppHandle&) { say("op toggle_quick_palette_task"); };
    ops.handle_tray_action = [](const qf::AppHandle&, std::string id) { say("op handle_tray_action " + id); };
    ops.exit_app = [](const qf::AppHandle&, int code) {
        say("op exit_app " + std::to_string(code));
        g_exit_code = code;
        gtk_main_quit();
    };

    if (auto built = qf::build_tray(app, icon); !built.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", built.error().c_str());
        return 101;
    }
    auto started = qf::spawn_detached([app, ready_file] {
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
    return g_exit_code;
}
