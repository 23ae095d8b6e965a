// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/gtk_web_shell.h"

#include "platform/linux/gtk/gtk_window_table.h"

namespace qf {

// Each part takes references to parts made before it, so the order of these steps is fixed. A
// failed loop returns before any other part exists.
Result<std::unique_ptr<GtkWebShell>> GtkWebShell::open(WebShellSetup setup) {
    auto loop = GtkMainLoop::open();
    if (!loop) return Error{loop.error()};
    auto shell = std::make_unique<GtkWebShell>();
    shell->loop = std::move(loop.value());
    shell->screen = std::make_unique<GtkScreen>(*shell->loop);
    shell->table = std::make_unique<GtkWindowTable>();
    // Read before `setup` is moved into the pages below.
    const std::string_view icon = setup.default_icon_gzip_png;
    // The views paint with accelerated compositing only where a compositor
    // runs as they start (see GtkPageBridge).
    const bool accelerated = shell->screen->is_composited();
    shell->pages = std::make_unique<GtkPageBridge>(*shell->loop, *shell->table, std::move(setup), accelerated);
    shell->windows = std::make_unique<GtkAppWindows>(*shell->loop, *shell->table, *shell->pages, icon);
    return shell;
}

// The windows refer to the pages, the table and the loop, so they go first; the loop goes last
// because the screen refers to it as well.
GtkWebShell::~GtkWebShell() {
    if (loop) loop->stop();
    windows.reset();
    pages.reset();
    table.reset();
    screen.reset();
    loop.reset();
}

}  // namespace qf
