// SPDX-License-Identifier: MIT
// The Exec= value of a desktop entry that starts one program by its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf {

// `path` quoted for an Exec= value: inside double quotes ", `, $ and \ take a
// backslash; then the value's own escaping doubles every backslash, and % is
// doubled as it starts a field code. None for a path with a control
// character (a line break would end the value and start a key of its own).
std::optional<std::string> desktop_entry_exec(std::string_view path);

}  // namespace qf
