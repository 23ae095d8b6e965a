// SPDX-License-Identifier: MIT
// The GNOME session as the shell sees it. Under GNOME on Wayland an ordinary
// application can neither follow other programs' copies nor paste into them;
// the GNOME Shell extension does both and greets the app every 30 s over the
// control connection. While its last hello is recent the clipboard capture
// and the paste workers leave those jobs to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/environment.h"

namespace qf {

// The extension's UUID: its install folder's name and metadata.json's `uuid`.
inline constexpr std::string_view kGnomeExtensionUuid = "connector@quillfernapp.com";
// How long after its last hello the extension still counts as connected
// (three hello periods).
inline constexpr int64_t kGnomeHelloWindowMs = 90'000;

// True when XDG_SESSION_TYPE is valid UTF-8 equal to "wayland", ASCII case
// ignored.
bool is_wayland(const Environment& env);

// The user's install folder of the extension: the data home (XDG_DATA_HOME
// when set and not empty, else $HOME/.local/share) joined with
// gnome-shell/extensions/<uuid>. Nothing when neither variable names one.
std::optional<std::string> gnome_extension_dir(const Environment& env);

// Notes a hello from the extension at the app clock's monotonic now. Any thread.
void record_gnome_hello(App& app);

// True on a Wayland session when the last hello came less than
// kGnomeHelloWindowMs ago. Any thread.
bool gnome_extension_connected(const App& app);

}  // namespace qf
