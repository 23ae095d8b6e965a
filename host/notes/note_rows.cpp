// SPDX-License-Identifier: MIT
#include "notes/note_rows.h"

#include <algorithm>

#include "notes/note_common.h"
#include "notes/note_derived.h"
#include "store/search.h"

namespace qf::host::notes {

namespace {

// Reads and writes the stored rows behind notes, with their tags and links. The loaders turn SQL
// results into values, and a missing or deleted note comes back as nothing. Inserting derives the
// preview, task counts and links from the text first, then writes the row, and only then its links
// and tags, which need the new id. Changes to an existing note start by loading it and comparing
// its revision with the one the request names.
constexpr const char* kStale = "The note was changed elsewhere since this revision was read; read it again first";

// row_of reads these columns by position, so a column added, dropped or moved here needs the same
// change there.
constexpr const char* kNoteColumns =
    "id, title, body, icon, favorite, pinned, revision, created_ms, updated_ms, version_ms, open_tasks, done_tasks";

NoteRow row_of(const Stmt& s) {
    NoteRow n;
    n.id = s.int_at(0);
    n.title = s.text_at(1);
    n.body = s.text_at(2);
    n.icon = s.text_at(3);
    n.favorite = s.int_at(4) != 0;
    n.pinned = s.int_at(5) != 0;
    n.revision = s.int_at(6);
    n.created = s.int_at(7);
    n.updated = s.int_at(8);
    n.version_ms = s.int_at(9);
    n.open = s.int_at(10);
    n.done = s.int_at(11);
    return n;
}

}  // namespace

std::optional<NoteRow> load_note(Db& db, int64_t id) {
    Stmt s(db.handle(), std::string("SELECT ") + kNoteColumns + " FROM notes WHERE id = ? AND deleted_ms IS NULL");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return row_of(s);
}

std::vector<std::string> tags_of(Db& db, int64_t id) {
    Stmt s(db.handle(), "SELECT name FROM note_tags WHERE note = ? ORDER BY position");
    s.bind(1, id);
    std::vector<std::string> tags;
    while (s.step()) tags.push_back(s.text_at(0));
    return tags;
}

// Looks in two passes. SQLite's NOCASE folds only ASCII letters, so the first query finds "Plan"
// for "plan" but not "Éclair" for "éclair"; the second pass folds both sides in C++. A blank title
// matches nothing.
std::optional<int64_t> note_titled(Db& db, std::string_view title) {
    if (trim(title).empty()) return std::nullopt;
    Stmt s(db.handle(),
           "SELECT id FROM notes WHERE title = ? COLLATE NOCASE AND deleted_ms IS NULL ORDER BY id LIMIT 1");
    s.bind(1, trim(title));
    if (s.step()) return s.int_at(0);
    // Beyond ASCII, titles are compared through their case folding.
    const std::string_view bare = trim(title);
    // A wholly ASCII title ends here, which spares it the scan over every titled note.
    if (std::all_of(bare.begin(), bare.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    const std::string folded = fold_case(bare);
    Stmt all(db.handle(), "SELECT id, title FROM notes WHERE deleted_ms IS NULL AND title != '' ORDER BY id");
    while (all.step())
        if (fold_case(all.text_view_at(1)) == folded) return all.int_at(0);
    return std::nullopt;
}

// Replaces the whole list: old rows go first, and each link's index becomes its position, from 0.
// An empty list just clears.
void write_links(Db& db, int64_t id, const std::vector<std::string>& links) {
    Stmt clear(db.handle(), "DELETE FROM note_links WHERE note = ?");
    clear.bind(1, id).step();
    Stmt add(db.handle(), "INSERT INTO note_links(note, position, target) VALUES (?, ?, ?)");
    for (size_t i = 0; i < links.size(); ++i) {
        add.reset();
        add.bind(1, id).bind(2, static_cast<int64_t>(i)).bind(3, links[i]).step();
    }
}

void write_tags(Db& db, int64_t id, const std::vector<std::string>& tags) {
    Stmt clear(db.handle(), "DELETE FROM note_tags WHERE note = ?");
    clear.bind(1, id).step();
    Stmt add(db.handle(), "INSERT INTO note_tags(note, name, position) VALUES (?, ?, ?)");
    for (size_t i = 0; i < tags.size(); ++i) {
        // The statement is reused for each tag, and SQLite takes new bindings only after a reset.
        add.reset();
        add.bind(1, id).bind(2, tags[i]).bind(3, static_cast<int64_t>(i)).step();
    }
}

int64_t insert_note(Host& host, std::string_view title, std::string_view body, const std::vector<std::string>& tags,
                    const std::optional<std::string>& daily) {
    Db& db = host.db();
    const Derived d = derive(title, body);
    const int64_t now = host.now_ms();
    Stmt add(db.handle(),
             "INSERT INTO notes(title, body, size, created_ms, updated_ms, preview, open_tasks, done_tasks, daily) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    add.bind(1, title).bind(2, body).bind(3, static_cast<int64_t>(body.size())).bind(4, now).bind(5, now);
    add.bind(6, d.preview).bind(7, d.open).bind(8, d.done);
    if (daily) add.bind(9, *daily);
    else add.bind_null(9);
    add.step();
    // Must be read before the links and tags are written, as their own inserts can change the
    // connection's last row id.
    const int64_t id = db.last_insert_rowid();
    write_links(db, id, d.links);
    write_tags(db, id, tags);
    return id;
}

// Sets `refusal` only when it returns nothing. The revision check is optional: a request without
// one gets the current note whatever it was made from.
std::optional<NoteRow> note_for_change(Host& host, const Json& params, Outcome& refusal) {
    auto id = note_id(params);
    if (!id) {
        refusal = fail("a note id is needed");
        return std::nullopt;
    }
    auto note = load_note(host.db(), *id);
    if (!note) {
        refusal = fail(kGone);
        return std::nullopt;
    }
    if (has_param(params, "revision")) {
        auto revision = param_int(params, "revision");
        // A revision that is present but not readable as an integer is refused like an old one.
        if (!revision || *revision != note->revision) {
            refusal = fail(kStale);
            return std::nullopt;
        }
    }
    return note;
}

std::optional<std::string> diagram_text(Db& db, int64_t id) {
    Stmt s(db.handle(), "SELECT diagram FROM notes WHERE id = ? AND diagram IS NOT NULL");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return s.text_at(0);
}

}  // namespace qf::host::notes
