// SPDX-License-Identifier: MIT
#include "notes/note_file_name.h"

#include <set>

#include "common/utf8.h"
#include "notes/note_common.h"
#include "text/text_kind.h"

namespace qf::host {

using notes::lower_ascii;

// The order matters: forbidden characters become blanks first, so the later steps collapse and
// strip those too. "a/b" becomes "a b".
std::string safe_file_name(std::string_view title, std::string_view fallback) {
    std::string name;
    for (char c : title) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
            u < 0x20 || u == 0x7F)
            name += ' ';
        else
            name += c;
    }
    name = collapse_white_space(name, 100);
    // No leading dots (no hidden file, no "." or ".."), no trailing dots or
    // blanks (some file systems drop them).
    size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // The cut to 100 bytes can expose a new dot or blank at the end, so the stripping runs again
    // after it.
    name = std::string(utf8_prefix(name, 100));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // A reserved name counts with an extension too: "NUL.txt" has the stem "nul" and becomes
    // "_NUL.txt".
    const std::string stem = lower_ascii(name.substr(0, name.find('.')));
    static const std::set<std::string> kReserved = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                    "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                    "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    if (kReserved.contains(stem)) name = "_" + name;
    // The fallback is handed back as given, without the cleaning above.
    return name.empty() ? std::string(fallback) : name;
}

}  // namespace qf::host
