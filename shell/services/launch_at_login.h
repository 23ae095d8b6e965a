// SPDX-License-Identifier: MIT
// Launch at login: the Settings switch "Launch at login" reads its state from
// `launch_at_login` and changes it with `set_launch_at_login`. An install
// that runs as a sandboxed package (Flatpak, Snap) would declare start at
// login in its own package; none of ours declares it, so there it stays off
// and cannot be switched. Any other install keeps one desktop entry in the
// user's autostart folder (platform/autostart.h), which starts the program
// with no arguments. The desktop's own start-up settings may keep that entry
// but mark it turned off; such an entry counts as off, and switching on
// writes the entry anew without the mark. Both commands run on the main
// thread; nothing is cached between calls and nothing is logged.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app.h"

namespace qf {

inline constexpr std::string_view kNoStartupTaskText = "The package has no startup task";
inline constexpr std::string_view kRunKeyNotOpenedText = "The Run key could not be opened";
inline constexpr std::string_view kUnusableProgramPathText = "The program's path cannot be used in a start-up entry";

// "Windows refused the change (<code>)", `code` as an unsigned decimal number.
std::string refused_change_text(int code);

// The desktop entry that starts `exe_path` (UTF-8, no control characters;
// kUnusableProgramPathText otherwise) with no arguments.
Result<std::string> autostart_entry(std::string_view exe_path);

// Whether the desktop's start-up settings turned the entry off: `Hidden`
// true, or `X-GNOME-Autostart-enabled` false, in its [Desktop Entry] group.
bool autostart_entry_turned_off(std::string_view entry);

// Whether the app starts at login: an entry is there (whatever it holds) and
// is not turned off. False inside a package, without the platform's
// autostart, and whenever the entry cannot be read.
bool launch_at_login(const AppHandle& app);

// Switches start at login on (writes the entry for the running executable)
// or off (removes it; no entry counts as done) and answers the state read
// back. Fails with the system's text when the executable's path cannot be
// read, kNoStartupTaskText inside a package, kRunKeyNotOpenedText when the
// autostart folder cannot be made or written in, and refused_change_text
// when the system refuses the write or the removal.
Result<bool> set_launch_at_login(const AppHandle& app, bool on);

}  // namespace qf
