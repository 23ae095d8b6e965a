// SPDX-License-Identifier: MIT
// The web shell over GTK3 and WebKitGTK 4.1, in four parts, one for each of
// its faces: the main loop (MainThread), the pages (PageBridge), the windows
// (AppWindows) and the screen (Screen). They share only the table of the
// windows and their views. GTK runs on the thread that calls open() and the
// loop's run(): the main thread.
#pragma once

#include <memory>

#include "platform/linux/gtk/gtk_app_windows.h"
#include "platform/linux/gtk/gtk_main_loop.h"
#include "platform/linux/gtk/gtk_page_bridge.h"
#include "platform/linux/gtk/gtk_screen.h"

namespace qf {

class GtkWindowTable;

// The parts, made together in their order and torn down in the reverse one.
struct GtkWebShell {
    // Opens the display and makes the parts. Call once, on the thread that
    // will run the loop. Fails when there is no display.
    static Result<std::unique_ptr<GtkWebShell>> open(WebShellSetup setup);
    // Marks the loop stopped, then destroys the windows, the pages and the rest.
    ~GtkWebShell();

    std::unique_ptr<GtkMainLoop> loop;
    std::unique_ptr<GtkScreen> screen;
    std::unique_ptr<GtkWindowTable> table;
    std::unique_ptr<GtkPageBridge> pages;
    std::unique_ptr<GtkAppWindows> windows;
};

}  // namespace qf
