// SPDX-License-Identifier: MIT
// quillfern:// links: what a link stands for, and the desktop entry that
// makes the desktop hand clicked links to this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/private_files.h"

namespace qf {

inline constexpr std::string_view kDeepLinkScheme = "quillfern://";
inline constexpr std::string_view kUnknownLinkText = "That link is not one Quillfern knows";
inline constexpr int kUnknownLinkCode = 64;


// Decodes a query value: %XX (hex digits) to its byte, "+" to a blank, any
// other "%" kept; the bytes are then read as UTF-8 with U+FFFD for each
// invalid sequence.
std::string percent_decode(std::string_view text);


// The desktop entry's file name under <data home>/applications.
inline constexpr std::string_view kDeepLinkDesktopEntryName = "com.quillfernapp.desktop.links.desktop";

// The desktop entry that announces the quillfern:// scheme
// (x-scheme-handler/quillfern) and starts `exe_path` with the clicked link as
// its one argument. Fails for a path the entry cannot carry (control
// characters, not UTF-8).
Result<std::string> deep_link_desktop_entry(std::string_view exe_path);

// `mimeapps_list` (the text of a mimeapps.list, possibly empty) with
// x-scheme-handler/quillfern in [Default Applications] naming our entry; every
// other line stays as it was. A list whose lines of that key already name our
// entry first comes back byte for byte.
std::string with_deep_link_default(std::string_view mimeapps_list);

// Writes that entry into <data home>/applications (XDG_DATA_HOME when set and
// not empty, else $HOME/.local/share), creating the folder, and makes it the
// scheme's default in <config home>/mimeapps.list (XDG_CONFIG_HOME, else
// $HOME/.config) when it is not already: without a desktop database GIO finds
// a scheme handler only there. That list is the user's own file: a list that
// is right already is not written, and a changed one is written through a
// symbolic link to its target, keeping its mode (PrivateFiles::replace_user_file). Runs on every start, so the entry always names
// the executable that ran last; nothing removes it. The caller ignores a
// failure: links then just do not arrive.
Result<void> register_deep_link_scheme(const Environment& env, PrivateFiles& files, std::string_view exe_path);

// The argument list a deep link stands for (its whole list), or nothing when
// the link names no known place.
std::optional<std::vector<std::string>> deep_link_arguments(std::string_view link);

}  // namespace qf
