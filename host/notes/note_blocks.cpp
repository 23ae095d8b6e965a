// SPDX-License-Identifier: MIT
#include "notes/note_blocks.h"

#include <algorithm>

#include "notes/note_pictures.h"

namespace qf::host::notes {

namespace {

// Notes embedded into one note, and the embedding depth: one level.
constexpr size_t kMaxEmbeds = 20;

// Runs `cut` with what a note's blocks add to the Markdown cutter: other
// notes shown inside it, forms, buttons and drawings in `colors`.
template <typename Cut>
auto with_note_context(Host& host, std::optional<int64_t> self, const Json& colors, const Cut& cut) {
    Db& db = host.db();
    NoteBlockContext inner;
    inner.embed = [](std::string_view target) {
        return Json{{"title", std::string(target)}, {"id", nullptr},
                    {"message", "A note shown inside another shows no notes of its own"}, {"blocks", Json::array()}};
    };
    inner.picture = [&colors](std::string_view language, std::string_view code) { return note_picture(language, code, colors); };
    size_t embeds = 0;
    NoteBlockContext outer = inner;
    outer.embed = [&](std::string_view target) -> Json {
        Json fields{{"title", std::string(target)}, {"id", nullptr}, {"message", nullptr}, {"blocks", Json::array()}};
        auto id = note_titled(db, target);
        if (!id) {
            fields["message"] = "No note is called \u201c" + std::string(target) + "\u201d yet";
            return fields;
        }
        fields["id"] = std::to_string(*id);
        if (self && *id == *self) {
            fields["message"] = "A note cannot show itself";
            return fields;
        }
        if (++embeds > kMaxEmbeds) {
            fields["message"] = "Too many notes shown in this note";
            return fields;
        }
        auto other = load_note(db, *id);
        fields["title"] = other->title;
        fields["blocks"] = markdown_blocks(other->body, &inner);
        return fields;
    };
    return cut(&outer);
}

// Past this many edits unread, the note is cut whole when read.
constexpr size_t kMaxCutEdits = 500;

}  // namespace

Json blocks_of(Host& host, std::string_view body, std::optional<int64_t> self, const Json& colors,
               std::vector<BlockMark>* marks) {
    return with_note_context(host, self, colors,
                             [&](const NoteBlockContext* context) { return markdown_blocks(body, context, marks); });
}

bool shows_notes(const LastCut& last) {
    return std::ranges::any_of(last.marks, [](const BlockMark& m) { return m.embed; });
}

void cut_again(Host& host, LastCut& last, std::string_view body) {
    BlockSplice splice = with_note_context(host, last.id, last.colors, [&](const NoteBlockContext* context) {
        return markdown_blocks_again(last.body, body, last.marks, context);
    });
    Json edit{{"at", splice.at}, {"remove", splice.remove}, {"blocks", std::move(splice.blocks)}, {"shift", splice.shift}};
    if (std::ranges::any_of(last.marks, [](const BlockMark& m) { return m.toc; })) {
        // Every table of contents takes the last list of headings: the earlier lists need not be kept.
        for (Json& earlier : last.edits) earlier.erase("toc");
        edit["toc"] = toc_headings(last.marks);
    }
    last.edits.push_back(std::move(edit));
    last.body = std::string(body);
}

void cut_follows_write(Host& host, const NoteRow& note, std::string_view body, int64_t revision) {
    LastCut& last = host.state<LastCut>();
    if (last.id != note.id) return;
    // A note showing others changes with them, and a long run of edits unread costs more than one cut: cut whole when read.
    if (shows_notes(last) || last.edits.size() >= kMaxCutEdits) {
        last = LastCut{};
        return;
    }
    cut_again(host, last, body);
    last.revision = revision;
}

}  // namespace qf::host::notes
