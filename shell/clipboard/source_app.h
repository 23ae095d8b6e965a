// SPDX-License-Identifier: MIT
// The source application of a copy (`SourceApp`): the program in front when
// the copy was read, named for the history. Names are looked up once per
// executable and kept in a cache that the listener thread owns.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foreground_app.h"

namespace qf {

// Display names are cut to this many Unicode scalar values.
inline constexpr size_t kMaxSourceNameChars = 64;

struct SourceApp {
    std::string name;  // display name, at most kMaxSourceNameChars
    std::string path;  // full path of the executable
};

// Executable path -> display name; grows on each miss, never shrinks.
using SourceCache = std::unordered_map<std::string, std::string>;

// The program in front, or nothing when there is none, it cannot be read, or
// it is this process (a copy made in the shell's own windows).
std::optional<SourceApp> foreground_app_info(ForegroundApp& foreground, SourceCache& cache);

// The name a program goes by when the desktop gives it none: the path's last
// component without a final ".exe" or ".EXE".
std::string name_from_path(std::string_view path);

}  // namespace qf
