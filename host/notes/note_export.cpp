// SPDX-License-Identifier: MIT
#include "notes/note_export.h"

#include <algorithm>

#include "base/private_files.h"
#include "base/user_dirs.h"
#include "notes/note_blocks.h"
#include "notes/note_common.h"
#include "notes/note_file_name.h"
#include "notes/note_pictures.h"
#include "notes/note_rows.h"

namespace qf::host::notes {

namespace {

// Builds inline HTML from the inside out, code first and link last, so the tags nest properly:
// bold italic text gets strong inside em. Anything but an array gives an empty text.
std::string html_spans(const Json& spans) {
    std::string out;
    if (!spans.is_array()) return out;
    for (const Json& span : spans) {
        // Escaped before a tag is added: a "<" in the note stays text, while the tags put around
        // it below stay markup.
        std::string text = markup_escaped(span.value("text", ""));
        if (span.value("code", false)) text = "<code>" + text + "</code>";
        if (span.value("bold", false)) text = "<strong>" + text + "</strong>";
        if (span.value("italic", false)) text = "<em>" + text + "</em>";
        if (span.value("strike", false)) text = "<del>" + text + "</del>";
        if (span.value("highlight", false)) text = "<mark>" + text + "</mark>";
        const std::string link = span.value("link", "");
        const std::string low = lower_ascii(link);
        if (low.starts_with("http://") || low.starts_with("https://"))
            text = "<a href=\"" + markup_escaped(link) + "\">" + text + "</a>";
        out += text;
    }
    return out;
}

}  // namespace

// Writes the blocks in order and calls itself for embedded ones. A block of a kind not named here
// adds nothing; one without "kind" makes at() throw.
std::string html_blocks(const Json& blocks) {
    std::string out;
    for (const Json& b : blocks) {
        const std::string kind = b.at("kind");
        if (kind == "heading") {
            // HTML has no heading below h6, so deeper levels are written as 6.
            const std::string level = std::to_string(std::min(6, b.value("level", 1)));
            out += "<h" + level + ">" + html_spans(b["spans"]) + "</h" + level + ">\n";
        } else if (kind == "text") {
            out += "<p>" + html_spans(b["spans"]) + "</p>\n";
        } else if (kind == "item") {
            // Ticks and bullets are plain characters, so the page needs no form controls; a
            // numbered item keeps the number given in its block.
            std::string marker = b.value("marker", "bullet") == "task" ? (b.value("checked", false) ? "\u2611 " : "\u2610 ")
                                 : b.value("marker", "bullet") == "number" ? b.value("number", "1.") + " "
                                                                             : "\u2022 ";
            // Nesting shows as a margin, not as nested lists: depth 2 inside one quote gives 2 *
            // 22 + 14 = 58 px.
            out += "<p style=\"margin-left:" + std::to_string(22 * b.value("depth", 0) + 14 * b.value("quote", 0)) +
                   "px\">" + markup_escaped(marker) + html_spans(b["spans"]) + "</p>\n";
        } else if (kind == "quote") {
            out += "<blockquote>" + html_spans(b["spans"]) + "</blockquote>\n";
        } else if (kind == "toggle") {
            out += "<p><strong>" + html_spans(b["spans"]) + "</strong></p>\n";
        } else if (kind == "code" || kind == "maths") {
            out += "<pre>" + markup_escaped(b.value("text", "")) + "</pre>\n";
        } else if (kind == "rule") {
            out += "<hr>\n";
        } else if (kind == "image") {
            // The picture itself is not written; its alt text stands in for it.
            out += "<p>[" + markup_escaped(b.value("alt", "")) + "]</p>\n";
        } else if (kind == "table") {
            out += "<table>\n";
            // The first row becomes the header cells; the flag drops once that row is closed.
            bool head = true;
            for (const Json& row : b["rows"]) {
                out += "<tr>";
                for (const Json& cell : row) out += (head ? "<th>" : "<td>") + html_spans(cell) + (head ? "</th>" : "</td>");
                out += "</tr>\n";
                head = false;
            }
            out += "</table>\n";
        } else if (kind == "properties") {
            out += "<dl>";
            for (const Json& item : b["items"])
                out += "<dt>" + markup_escaped(item.value("key", "")) + "</dt><dd>" + markup_escaped(item.value("value", "")) + "</dd>";
            out += "</dl>\n";
        } else if (kind == "embed") {
            out += "<p><strong>" + markup_escaped(b.value("title", "")) + "</strong></p>\n";
            // An embed without "blocks" shows its title alone.
            if (b.contains("blocks")) out += html_blocks(b["blocks"]);
        }
    }
    return out;
}

namespace {

// Whether a note's text already opens with its title as the top heading, so
// an export need not add it; a text opening with another heading does not.
bool starts_with_title(std::string_view title, std::string_view body) {
    // An empty title counts as present, or the export would open with a bare "# ".
    if (trim(title).empty()) return true;
    const std::string_view text = trim(body);
    const std::string_view first = text.substr(0, text.find('\n'));
    // For the title "Plan", "# Plan" matches; "## Plan" does not, as its third byte would have to
    // follow "# ".
    return first.starts_with("# ") && trim(first.substr(2)) == trim(title);
}

Outcome handle_note_export(Host& host, const Json& params) {
    auto id = note_id(params);
    auto format = param_string(params, "format");
    if (!id || !format || (*format != "md" && *format != "html")) return fail("noteExport needs {id, format: md or html}");
    auto note = load_note(host.db(), *id);
    // A note that is not found is no failure: the answer comes without a path.
    if (!note) return ok();
    std::string text;
    if (*format == "md") {
        text = note->body;
        // The note itself is not changed; the heading goes into the exported copy alone.
        if (!starts_with_title(note->title, note->body)) text = "# " + note->title + "\n\n" + text;
        if (!text.ends_with('\n')) text += '\n';
    } else {
        // The title is the user's text and lands in markup twice, so it is escaped both times.
        text = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + markup_escaped(note->title) +
               "</title></head>\n<body>\n<h1>" + markup_escaped(note->title) + "</h1>\n" +
               html_blocks(blocks_of(host, note->body, note->id, Json::object())) + "</body></html>\n";
    }
    std::string problem;
    auto path = write_new_file(documents_dir(), safe_file_name(note->title, "Note"), "." + *format, text, problem);
    // Without a path, problem carries the reason to the caller.
    if (!path) return fail(problem);
    return ok(Json{{"path", *path}});
}

}  // namespace

void register_note_export_methods(MethodTable& table) {
    table["noteExport"] = handle_note_export;
}

}  // namespace qf::host::notes
