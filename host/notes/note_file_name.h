// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace qf::host {

// A file name made from a note's title: no path separator, no control
// character, no leading dot (so never "." or ".."), no name a file system
// reserves (CON, NUL, COM1, ...), at most 100 bytes; `fallback` when nothing
// is left.
std::string safe_file_name(std::string_view title, std::string_view fallback);

}  // namespace qf::host
