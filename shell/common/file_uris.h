// SPDX-License-Identifier: MIT
// File lists as desktops put them on the clipboard: a `text/uri-list`
// (RFC 2483: one URI a line, "#" comment lines, CR LF or LF) and the GNOME
// copied-files form (a first line "copy" or "cut", then one URI a line).
// Only local file URIs make a file list: anything else fails, so the copy is
// read as text instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qf {

// The local path of a "file://" URI (host empty or "localhost"), percent
// escapes decoded; fails for any other URI or an escape that decodes to NUL.
Result<std::string> path_from_file_uri(std::string_view uri);

// The paths of a `text/uri-list`, in order; fails when it names none or any
// entry is not a local file.
Result<std::vector<std::string>> paths_from_uri_list(std::string_view list);

// The paths of the GNOME copied-files form; fails as above, or when the first
// line is neither "copy" nor "cut".
Result<std::vector<std::string>> paths_from_gnome_copied_files(std::string_view text);

}  // namespace qf
