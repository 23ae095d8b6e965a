// SPDX-License-Identifier: MIT
// A private X session for integration tests: Xvfb on a free display (picked
// by the server itself through -displayfd), optionally openbox (focus only
// works under a window manager), a compositor and a private D-Bus session bus, and a
// private HOME with XDG folders so nothing the app or GLib writes leaks out.
// Everything it started is stopped when the object is destroyed.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/result.h"

namespace qf::test {

struct XSessionOptions {
    bool window_manager = false;
    bool dbus = false;
    // xcompmgr after the window manager: windows with an alpha channel are
    // then see-through.
    bool compositor = false;
    std::string screen = "1280x800x24";
    // The server's key repeat. Off for sessions that type text with xdotool:
    // on a loaded machine its release can come past the repeat delay, and the
    // key then types twice, as no hand typing that text would.
    bool key_repeat = true;

    // What the whole app needs: a window manager for focus, a bus for the tray.
    static XSessionOptions desktop() {
        XSessionOptions options;
        options.window_manager = true;
        options.dbus = true;
        return options;
    }
    // A desktop where text is typed with xdotool.
    static XSessionOptions typing_desktop() {
        XSessionOptions options = desktop();
        options.key_repeat = false;
        return options;
    }
};

// Whether a compositing manager runs on `display` (an X display name).
bool compositor_running(const std::string& display);

class XSession {
public:
    static Result<std::unique_ptr<XSession>> start(const XSessionOptions& options = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N"
    const std::string& display() const { return m_display; }
    // The private home; XDG folders live under it.
    const std::string& home() const { return m_home; }
    // "NAME=value" entries for a child process: DISPLAY, HOME, XDG_*,
    // DBUS_SESSION_BUS_ADDRESS (a private bus, or "disabled:" so GLib never
    // autolaunches one that outlives the test), and the current PATH.
    std::vector<std::string> environment() const;
    // The processes the session started (Xvfb first), for tests of the harness.
    const std::vector<pid_t>& processes() const { return m_children; }

private:
    XSession() = default;
    std::string m_display;
    std::string m_home;
    std::string m_bus_address = "disabled:";
    std::vector<pid_t> m_children;  // stopped in reverse order
};

}  // namespace qf::test
