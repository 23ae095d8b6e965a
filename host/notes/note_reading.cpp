// SPDX-License-Identifier: MIT
#include "notes/note_reading.h"

#include <cctype>
#include <utility>

#include "notes/diagrams.h"
#include "notes/markdown.h"
#include "notes/note_blocks.h"
#include "notes/note_common.h"
#include "notes/note_links.h"
#include "notes/note_rows.h"
#include "text/text_kind.h"

namespace qf::host::notes {

namespace {

std::string span_text(const Json& spans) {
    std::string out;
    if (spans.is_array())
        for (const Json& span : spans) out += span.value("text", "");
    return out;
}

// Runs between blanks that hold a letter or a digit; Markdown's marks and a
// task's box are no words.
int64_t word_count(std::string_view text) {
    int64_t words = 0;
    size_t start = 0;
    bool wordy = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            const std::string_view run = text.substr(start, i - start);
            if (wordy && run != "[x]" && run != "[X]") ++words;
            start = i + 1;
            wordy = false;
        } else {
            wordy = wordy || std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
        }
    }
    return words;
}

Json meta_of(Host& host, const NoteRow& note) {
    return Json{{"id", std::to_string(note.id)},
                {"title", note.title},
                {"tags", tags_of(host.db(), note.id)},
                {"isFavorite", note.favorite},
                {"icon", note.icon},
                {"pinned", note.pinned},
                {"created", note.created},
                {"modified", note.updated},
                {"revision", note.revision}};
}

Outcome handle_note_get(Host& host, const Json& params) {
    auto id = note_id(params);
    if (!id) return fail("noteGet needs a note id");
    auto note = load_note(host.db(), *id);
    if (!note) return ok();
    const Json colors = params.is_object() && params.contains("colors") ? params.at("colors") : Json::object();
    auto stored_diagram = diagram_text(host.db(), note->id);
    // The page may say which reading of the note it holds: `blocksAt`, the
    // revision its blocks were cut at, and `contentAt`, the revision its text
    // is. The blocks then come as the changes to the ones it holds, when the
    // host still follows that cut, and the text not at all when it is the page's.
    LastCut& last = host.state<LastCut>();
    const std::string colors_key = colors.dump();
    const auto blocks_at = has_param(params, "blocksAt") ? param_int(params, "blocksAt") : std::nullopt;
    const bool follows = blocks_at && !stored_diagram && last.id == note->id && last.base == *blocks_at &&
                         last.colors_key == colors_key && !shows_notes(last);
    Json answer{{"meta", meta_of(host, *note)}};
    Json headings = Json::array();
    if (follows) {
        // A write the cut did not follow (none is expected) is one more change.
        if (last.body != note->body) cut_again(host, last, note->body);
        for (const BlockMark& mark : last.marks)
            if (mark.level > 0)
                headings.push_back({{"level", mark.level}, {"title", span_text(markdown_spans(mark.title))}, {"line", mark.line}});
        answer["blockEdits"] = std::exchange(last.edits, Json::array());
    } else {
        last = LastCut{};
        Json blocks = blocks_of(host, note->body, note->id, colors, &last.marks);
        for (const Json& b : blocks)
            if (b.at("kind") == "heading")
                headings.push_back({{"level", b.at("level")}, {"title", span_text(b.at("spans"))}, {"line", b.at("line")}});
        answer["blocks"] = std::move(blocks);
    }
    const auto content_at = has_param(params, "contentAt") ? param_int(params, "contentAt") : std::nullopt;
    if (!content_at || *content_at != note->revision || stored_diagram) answer["content"] = note->body;
    answer["headings"] = std::move(headings);
    answer["links"] = links_of(host, *note);
    answer["words"] = word_count(note->body);
    answer["characters"] = static_cast<int64_t>(count_chars(note->body));
    answer["tasks"] = {{"open", note->open}, {"done", note->done}};
    // A Diagrams item carries its drawing, or null when it cannot be read.
    if (stored_diagram) {
        Json value = Json::parse(*stored_diagram, nullptr, false);
        auto diagram = value.is_discarded() ? std::nullopt : diagram_from_json(value);
        answer["diagram"] = diagram ? diagram_view(*diagram, colors) : Json(nullptr);
    }
    last.id = note->id;
    last.base = last.revision = note->revision;
    last.colors = colors;
    last.colors_key = colors_key;
    last.body = std::move(note->body);
    return ok(std::move(answer));
}

Outcome handle_note_preview(Host& host, const Json& params) {
    auto content = param_string(params, "content");
    if (!content) return fail("notePreview needs {content, colors}");
    if (content->size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
    const Json colors = params.contains("colors") ? params.at("colors") : Json::object();
    return ok(blocks_of(host, *content, std::nullopt, colors));
}

}  // namespace

void register_note_reading_methods(MethodTable& table) {
    table["noteGet"] = handle_note_get;
    table["notePreview"] = handle_note_preview;
}

}  // namespace qf::host::notes
