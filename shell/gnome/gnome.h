// SPDX-License-Identifier: MIT
// The GNOME session as the shell sees it. Under GNOME on Wayland an ordinary
// application can neither follow other programs' copies nor paste into them;
// the GNOME Shell extension does both and greets the app every 30 s over the
// control connection. While its last hello is recent the clipboard capture
// and the paste workers leave those jobs to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "config/embedded_assets.h"
#include "core/app.h"
#include "platform/environment.h"

namespace qf {

// The extension's UUID: its install folder's name and metadata.json's `uuid`.
inline constexpr std::string_view kGnomeExtensionUuid = "connector@quillfernapp.com";
// How long after its last hello the extension still counts as connected
// (three hello periods).
inline constexpr int64_t kGnomeHelloWindowMs = 90'000;
// The value of GnomeHello::at_ms before the first hello.
inline constexpr int64_t kNoGnomeHello = std::numeric_limits<int64_t>::min();

// The extension's record in the App (App::feature<GnomeHello>): when it last
// said hello, in milliseconds of the monotonic clock (Clock::now), so setting
// the wall clock back cannot keep a gone extension "connected".
struct GnomeHello {
    std::atomic<int64_t> at_ms{kNoGnomeHello};
};

// True when XDG_SESSION_TYPE is valid UTF-8 equal to "wayland", ASCII case
// ignored.
bool is_wayland(const Environment& env);

// The user's install folder of the extension: the data home (XDG_DATA_HOME
// when set and not empty, else $HOME/.local/share) joined with
// gnome-shell/extensions/<uuid>. Nothing when neither variable names one.
std::optional<std::string> gnome_extension_dir(const Environment& env);

// Notes a hello from the extension at the app clock's monotonic now. Any thread.
void record_gnome_hello(App& app);

// True when the last hello came less than kGnomeHelloWindowMs ago, on any
// session. Any thread.
bool gnome_hello_recent(const App& app);

// True on a Wayland session when the last hello came less than
// kGnomeHelloWindowMs ago. Any thread.
bool gnome_extension_connected(const App& app);

// ---- The extension's files and its two page commands ----------------------

// Where a system-wide install of the extension lives (only read).
inline constexpr std::string_view kSystemGnomeExtensionsDir = "/usr/share/gnome-shell/extensions";
// The tool that turns an installed extension on.
inline constexpr std::string_view kGnomeExtensionsTool = "gnome-extensions";
// The files the shell carries and writes out, in the order it writes them.
inline constexpr std::string_view kGnomeExtensionFiles[] = {"extension.js", "metadata.json", "COPYING"};

// shell/gnome/, packed at build time (generated source).
EmbeddedAssetTable gnome_extension_assets();

// One of the carried files, unpacked; an error when the build carries no
// such file or it does not unpack.
Result<std::string> gnome_extension_file(std::string_view name);

// True when XDG_CURRENT_DESKTOP is valid UTF-8 and one of its
// colon-separated entries is "GNOME", ASCII case ignored.
bool is_gnome_desktop(const Environment& env);

// The `gnome_extension` command's answer: {gnome, wayland, installed,
// connected}. `installed`: metadata.json is a regular file in the user's
// install folder or in <system_dir>/<uuid>. `connected` leaves the session
// type aside. Never fails.
Json gnome_extension_state(const App& app, std::string_view system_dir = kSystemGnomeExtensionsDir);

// The `install_gnome_extension` command: writes the three files into the
// user's install folder (made with its parents), each replacing one of that
// name, then runs `gnome-extensions enable <uuid>` and waits for it. Answers
// {enabled, installed: true}; `enabled` is false when the tool could not run
// or failed. Fails with "No home folder" when there is no user folder, and
// with the file system's message when the folder or a file cannot be
// written (files already written stay).
Result<Json> install_gnome_extension(const App& app);

// The extension's verbs on the control line. `gnome-picture <source> <path>`:
// a screenshot it saved in the runtime folder, taken in on a thread of its
// own; only a file of its own naming directly inside that folder is taken.
void gnome_take_picture(const AppHandle& app, const std::vector<std::string>& args);

// `gnome-copied <source> <kind>` with the copy as input: stored through the
// host's `copied`.
void gnome_take_copy(const AppHandle& app, const std::vector<std::string>& args, std::string_view input);

}  // namespace qf
