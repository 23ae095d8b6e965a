// SPDX-License-Identifier: MIT
#include "notes/note_common.h"

#include <cctype>

#include "common/utf8.h"

namespace qf::host::notes {

// Small text helpers, and the reading of a note id out of a request's JSON, which answers nothing
// rather than throwing when the id is missing or malformed.
std::string_view trim(std::string_view text) { return trim_white_space(text); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An empty text gives one empty line, and a closing newline gives an empty last one: "a\n" becomes
// "a" and "".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<int64_t> note_id(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key)) return std::nullopt;
    const Json& value = params.at(key);
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // Eighteen digits reach at most 999999999999999999, which int64_t holds, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

}  // namespace qf::host::notes
