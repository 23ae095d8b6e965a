// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_errors.h"

#include <map>
#include <mutex>
#include <utility>

#include <X11/Xlib.h>

namespace qf {
namespace {

// One process-wide handler stores protocol errors under their display while it is in the map, and
// passes others to the handler it replaced; callers poll for the code afterwards.
std::mutex g_mutex;
std::map<Display*, int> g_errors;  // watched displays -> last error code
XErrorHandler g_previous = nullptr;

int record_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            it->second = event->error_code;
            return 0;
        }
        previous = g_previous;
    }
    // Runs after the lock is released, so a previous handler that calls back into these functions
    // cannot deadlock on g_mutex.
    return previous ? previous(display, event) : 0;
}

void keep_running(Display*, void*) {}

}  // namespace

void x11_watch_errors(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previous = XSetErrorHandler(record_error); });
    XSetIOErrorExitHandler(display, keep_running, nullptr);
    std::lock_guard lock(g_mutex);
    g_errors[display] = 0;
}

void x11_unwatch_errors(Display* display) {
    std::lock_guard lock(g_mutex);
    g_errors.erase(display);
}

int x11_take_error(Display* display) {
    std::lock_guard lock(g_mutex);
    auto it = g_errors.find(display);
    if (it == g_errors.end()) return 0;
    // Taking the code resets it: after errors 3 and then 8, one call returns 8 and the next 0.
    return std::exchange(it->second, 0);
}

}  // namespace qf
