// SPDX-License-Identifier: MIT
#include "common/desktop_entry.h"

namespace qf {

// Escapes in two passes, the quoting first and the value's escaping over its result, so a `$` in
// the path comes out as `\\$` and one backslash as four.
std::optional<std::string> desktop_entry_exec(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    for (const char c : quoted) {
        if (c == '\\') exec += "\\\\";
        else if (c == '%') exec += "%%";
        else exec += c;
    }
    return exec;
}

}  // namespace qf
