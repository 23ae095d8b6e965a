// SPDX-License-Identifier: MIT
#include "common/file_uris.h"

#include "common/utf8.h"

namespace qf {
namespace {

// Turns clipboard file lists into local paths. Both list forms are cut into lines by lines_of and
// decoded line by line through path_from_file_uri; the GNOME form differs in checking its first
// line and starting after it. One bad entry fails the whole list, so a caller does not get part of
// it. The lines are views into the caller's text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        // A closing line break adds no empty line: "a\n" leaves nothing here and the loop ends
        // with one line.
        text.remove_prefix(end + 1);
    }
    return out;
}

Result<std::vector<std::string>> paths_of_lines(const std::vector<std::string_view>& lines, size_t first) {
    std::vector<std::string> paths;
    for (size_t i = first; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty() || line.front() == '#') continue;
        auto path = path_from_file_uri(line);
        if (!path) return Error{path.error()};
        paths.push_back(std::move(path.value()));
    }
    if (paths.empty()) return Error{"the file list names no file"};
    return paths;
}

}  // namespace

Result<std::string> path_from_file_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme)
        return Error{"not a local file: " + std::string(uri)};
    std::string_view rest = uri.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Error{"not a local file: " + std::string(uri)};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return Error{"not a local file: " + std::string(uri)};
    rest.remove_prefix(slash);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end fails instead of being read
        // past.
        if (i + 2 >= rest.size()) return Error{"bad escape in " + std::string(uri)};
        const int hi = hex_digit_value(rest[i + 1]);
        const int lo = hex_digit_value(rest[i + 2]);
        if (hi < 0 || lo < 0) return Error{"bad escape in " + std::string(uri)};
        // For "%20", hi is 2 and lo is 0, giving 32, a space.
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return Error{"bad escape in " + std::string(uri)};
        path += c;
        i += 2;
    }
    return path;
}

Result<std::vector<std::string>> paths_from_uri_list(std::string_view list) {
    return paths_of_lines(lines_of(list), 0);
}

Result<std::vector<std::string>> paths_from_gnome_copied_files(std::string_view text) {
    auto lines = lines_of(text);
    // The empty check must come first, as lines[0] does not exist for an empty text.
    if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) return Error{"not a GNOME file list"};
    return paths_of_lines(lines, 1);
}

}  // namespace qf
