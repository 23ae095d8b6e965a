// SPDX-License-Identifier: MIT
// The main thread: the one that runs the desktop's event loop, where the
// windows, the pages and the tray live. The GTK implementation is
// GtkMainLoop (platform/linux/gtk/); FakeWebShell (tests/fakes/) queues the
// work until the test runs it.
#pragma once

#include <functional>

namespace qf {

class MainThread {
public:
    virtual ~MainThread() = default;

    // Runs `fn` on the main thread later, in posting order. Any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Ends the event loop; the loop's run then returns. Any thread.
    virtual void quit() = 0;
};

}  // namespace qf
