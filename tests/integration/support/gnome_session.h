// SPDX-License-Identifier: MIT
// A real GNOME Shell for the extension's tests: `gnome-shell --headless
// --wayland --unsafe-mode` with Xwayland, in a private mount namespace with a
// private system bus (tests/gnome/shell_session.sh), a private session bus and
// a private home. The app and the test's clients join it through
// environment(); the test runs JavaScript inside the shell through its Eval
// method. The test client (tests/doubles/linux/text_client.cpp) is installed
// in it as the application "text_client". Everything it started is stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qf::test {

// How long the app may take to serve in the session: GNOME Shell, Xwayland
// and the app's web views share a loaded machine.
inline constexpr std::chrono::seconds kGnomeStartWait{90};

class GnomeSession {
public:
    // Why no shell can run here (a program missing, or no private mount
    // namespace allowed), for a test to skip with; nothing when it can.
    static std::optional<std::string> unavailable();
    static Result<std::unique_ptr<GnomeSession>> start();
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    // The private home; the XDG folders and the runtime folder live under it.
    const std::string& home() const { return m_home; }
    const std::string& runtime_dir() const { return m_runtime; }
    // The data folder the extension reads cli.json from, and installs go to.
    std::string data_home() const { return m_home + "/.local/share"; }
    // "NAME=value" for a program in the session: HOME, XDG_*, the session bus,
    // DISPLAY and XAUTHORITY (Xwayland), WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland,
    // XDG_CURRENT_DESKTOP=GNOME and PATH.
    std::vector<std::string> environment() const;
    // Runs `script` in the shell (org.gnome.Shell.Eval); answers its value as
    // the shell gives it (JSON), or the shell's error.
    Result<std::string> eval(const std::string& script) const;
    // GNOME Shell 43 finds an extension only when it starts, and cannot load
    // one written for 45 and later: loads the installed connector as a later
    // shell does at the next login (tests/gnome/shell43/load.js). Answers the
    // extension's state number in the shell's extension manager.
    Result<int> load_extension() const;
    // The connector's state number now (1: enabled), or an error when the
    // shell does not know it.
    Result<int> extension_state() const;
    // Presses and releases keys (Clutter key names: "Down", "Return", "a"),
    // one after the other, on the session's keyboard.
    Result<void> press(const std::vector<std::string>& keys) const;
    // What the shell and its buses wrote.
    std::string log() const;

private:
    static Result<std::unique_ptr<GnomeSession>> start_once();
    GnomeSession() = default;
    std::string m_home;
    std::string m_runtime;
    std::string m_bus_address;
    std::string m_display;
    std::string m_xauthority;
    pid_t m_group = -1;
    struct Bus;
    std::unique_ptr<Bus> m_bus;
};

}  // namespace qf::test
