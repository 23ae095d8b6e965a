// SPDX-License-Identifier: MIT
#include "notes/note_derived.h"

#include <algorithm>

#include "common/utf8.h"
#include "notes/markdown.h"
#include "notes/note_common.h"

namespace qf::host::notes {

namespace {

// Counts the kept targets of the whole note, since derive hands read_links the same list for each
// line; links past the 500th are dropped.
constexpr size_t kMaxLinksPerNote = 500;
constexpr size_t kPreviewChars = 140;

}  // namespace

// Steps over indent and quote marks, then matches marker, blank and box by position: "  - [x] buy"
// has its marker at 2 and answers 4.
size_t task_box_at(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
    // Five bytes are the shortest task, "- [ ]"; this check keeps the reads up to box + 2 within
    // the line.
    if (i + 5 > line.size() || (line[i] != '-' && line[i] != '*' && line[i] != '+') || line[i + 1] != ' ') return std::string_view::npos;
    const size_t box = i + 2;
    if (line[box] != '[' || line[box + 2] != ']') return std::string_view::npos;
    const char mark = line[box + 1];
    if (mark != ' ' && mark != 'x' && mark != 'X') return std::string_view::npos;
    // "- [x](url)" is a link in a list, not a task, so a blank, a carriage return or the line's
    // end must follow the box.
    if (box + 3 < line.size() && line[box + 3] != ' ' && line[box + 3] != '\r') return std::string_view::npos;
    return box;
}

bool is_fence(std::string_view line) {
    const std::string_view bare = trim(line);
    return bare.starts_with("```") || bare.starts_with("~~~");
}

namespace {

// The targets of the [[links]] of one line, in order.
void read_links(std::string_view line, std::vector<std::string>& out) {
    for (size_t at = line.find("[["); at != std::string_view::npos && out.size() < kMaxLinksPerNote;
         at = line.find("[[", at)) {
        const size_t end = line.find("]]", at + 2);
        // With no "]]" further on, no later link of this line can close either.
        if (end == std::string_view::npos) return;
        std::string_view target = line.substr(at + 2, end - at - 2);
        if (size_t bar = target.find('|'); bar != std::string_view::npos) target = target.substr(0, bar);
        target = trim(target);
        // "[[a [[b]]" gives "a [[b", refused for its bracket; the scan then goes on behind the
        // "]]" and does not retry the inner link.
        if (!target.empty() && target.size() <= kMaxTitleBytes && target.find('[') == std::string_view::npos &&
            std::find(out.begin(), out.end(), target) == out.end())
            out.emplace_back(target);
        at = end + 2;
    }
}

std::string plain_line(std::string_view line) {
    std::string text;
    for (const Json& span : markdown_spans(line)) text += span.value("text", "");
    return text;
}

}  // namespace

Derived derive(std::string_view title, std::string_view body) {
    Derived d;
    bool in_code = false;
    bool in_properties = false;
    size_t index = 0;
    // "<=" gives an empty text one empty line; the last line sets start to size + 1, which ends
    // the loop.
    for (size_t start = 0; start <= body.size(); ++index) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (index == 0 && trim(line) == "---") {
            in_properties = true;
            continue;
        }
        if (in_properties) {
            in_properties = trim(line) != "---";
            continue;
        }
        if (is_fence(line)) {
            in_code = !in_code;
            continue;
        }
        if (in_code) continue;
        if (size_t box = task_box_at(line); box != std::string_view::npos) {
            if (line[box + 1] == ' ') {
                ++d.open;
                d.open_lines.emplace_back(line);
            } else {
                ++d.done;
            }
        }
        read_links(line, d.links);
        if (d.preview.empty()) {
            std::string_view bare = trim(line);
            // The line's tasks and links are already read, so this passes it over for the preview
            // alone.
            if (bare.empty() || bare.starts_with("<") || bare == "[TOC]" || bare.starts_with("|-") ||
                bare.starts_with("| -"))
                continue;
            size_t marks = 0;
            while (marks < bare.size() && (bare[marks] == '#' || bare[marks] == '>')) ++marks;
            bare = trim(bare.substr(marks));
            // "> - [ ] Call Ann" has lost its ">" by now: box is 2, and the text from 5 on is
            // "Call Ann".
            if (size_t box = task_box_at(bare); box != std::string_view::npos) bare = trim(bare.substr(box + 3));
            else if (bare.size() > 2 && (bare[0] == '-' || bare[0] == '*' || bare[0] == '+') && bare[1] == ' ')
                bare = trim(bare.substr(2));
            std::string text = collapse_white_space(plain_line(bare), kPreviewChars);
            // A line that repeats the title leaves the preview empty, so the next line is tried.
            if (!text.empty() && text != trim(title)) d.preview = std::move(text);
        }
    }
    return d;
}

}  // namespace qf::host::notes
