// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_foreground_app.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/xdg/desktop_entries.h"
#include "platform/linux/x11/x11_errors.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qf {
namespace {

// One 32-bit item of a property, or nothing when the window or the property
// is missing (a window may close while we ask).
std::optional<unsigned long> first_item(Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A round trip of its own: an error (the window gone) has come back by
    // the time it returns, so no XSync is needed to catch one.
    const int status = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format,
                                          &items, &after, &data);
    const bool failed = x11_take_error(d) != 0 || status != Success;
    std::optional<unsigned long> out;
    if (!failed && data && actual == type && format == 32 && items >= 1)
        out = static_cast<unsigned long>(reinterpret_cast<long*>(data)[0]);
    if (data) XFree(data);
    return out;
}

}  // namespace

X11ForegroundApp::X11ForegroundApp(std::string display) : m_display_name(std::move(display)) {}

X11ForegroundApp::~X11ForegroundApp() {
    if (m_display) {
        x11_unwatch_errors(m_display);
        XCloseDisplay(m_display);
    }
}

std::optional<int64_t> X11ForegroundApp::front_process_id() {
    std::lock_guard lock(m_mutex);
    if (!m_display) {
        m_display = XOpenDisplay(m_display_name.empty() ? nullptr : m_display_name.c_str());
        if (!m_display) return std::nullopt;
        x11_watch_errors(m_display);
    }
    auto window = first_item(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    auto pid = first_item(m_display, static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<int64_t>(*pid);
}

int64_t X11ForegroundApp::own_process_id() { return static_cast<int64_t>(getpid()); }

std::optional<std::string> X11ForegroundApp::executable_path(int64_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
}

std::optional<std::string> X11ForegroundApp::display_name(const std::string& path) {
    const char* path_env = std::getenv("PATH");
    std::vector<std::string> path_dirs;
    std::string all = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) path_dirs.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return desktop_entry_name(path, desktop_entry_dirs(), path_dirs);
}

}  // namespace qf
