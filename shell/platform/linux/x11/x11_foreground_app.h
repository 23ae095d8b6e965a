// SPDX-License-Identifier: MIT
// The program in front on X11: the window named by the root's
// `_NET_ACTIVE_WINDOW` (EWMH, kept by the window manager), its process from
// `_NET_WM_PID`, the executable from /proc/<pid>/exe, and the display name
// from the program's desktop entry. Uses a connection of its own, opened when
// first needed; one caller at a time. Without a window manager that keeps
// `_NET_ACTIVE_WINDOW`, or for a window that does not set `_NET_WM_PID`
// (some X clients), no program is found.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foreground_app.h"

struct _XDisplay;

namespace qf {

class X11ForegroundApp final : public ForegroundApp {
public:
    // `display`: empty means $DISPLAY.
    explicit X11ForegroundApp(std::string display = {});
    ~X11ForegroundApp() override;
    X11ForegroundApp(const X11ForegroundApp&) = delete;
    X11ForegroundApp& operator=(const X11ForegroundApp&) = delete;

    std::optional<int64_t> front_process_id() override;
    int64_t own_process_id() override;
    std::optional<std::string> executable_path(int64_t pid) override;
    std::optional<std::string> display_name(const std::string& path) override;

private:
    std::string m_display_name;
    std::mutex m_mutex;
    _XDisplay* m_display = nullptr;
};

}  // namespace qf
