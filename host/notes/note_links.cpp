// SPDX-License-Identifier: MIT
#include "notes/note_links.h"

#include <set>

#include "notes/note_common.h"
#include "store/search.h"
#include "text/text_kind.h"

namespace qf::host::notes {

namespace {

// Links between notes are kept by title, not by id, so each answer here looks the title up anew.
// links_of gathers what a note links to, the notes linking to it and the notes that only name it,
// and the second list keeps its notes out of the third. The two handlers serve the page: one opens
// a title, making the note when none has it, and the other offers titles while a link is being
// typed. Ids leave as decimal strings.
constexpr int64_t kMaxLinkChoices = 20;
constexpr int64_t kMaxMentions = 20;

// Takes the id from column 0 and the title from column 1, so a statement given here must select
// them in that order and have its parameters bound already.
Json refs(Db& db, Stmt& s) {
    (void)db;
    Json out = Json::array();
    while (s.step()) out.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
    return out;
}

}  // namespace

Json links_of(Host& host, const NoteRow& note) {
    Db& db = host.db();
    Json to = Json::array();
    {
        Stmt s(db.handle(), "SELECT target FROM note_links WHERE note = ? ORDER BY position");
        s.bind(1, note.id);
        while (s.step()) {
            const std::string target = s.text_at(0);
            auto id = note_titled(db, target);
            // A target that no note is titled with stays in the list with a null id, so the reader
            // can still show the link.
            to.push_back({{"title", target}, {"id", id ? Json(std::to_string(*id)) : Json(nullptr)}});
        }
    }
    Json from = Json::array();
    // Ids of the notes that link here, so that the search below does not list them again as mere
    // mentions.
    std::set<int64_t> linking;
    if (!note.title.empty()) {
        Stmt s(db.handle(),
               "SELECT DISTINCT n.id, n.title FROM note_links l JOIN notes n ON n.id = l.note "
               "WHERE l.target = ? COLLATE NOCASE AND n.deleted_ms IS NULL AND n.id != ? ORDER BY n.updated_ms DESC "
               "LIMIT 200");
        s.bind(1, note.title).bind(2, note.id);
        from = refs(db, s);
        for (const Json& ref : from) linking.insert(std::stoll(ref["id"].get<std::string>()));
    }
    Json mentioned = Json::array();
    const WordSearch words = parse_word_search(note.title);
    // The title is parsed like a typed search; one that is empty, gives no words or cannot be
    // parsed gets no mentions.
    if (!note.title.empty() && words.problem.empty() && !words.empty()) {
        // The title written out in another note, not as a link.
        Sql sql("SELECT id, title, body FROM notes INDEXED BY notes_listed WHERE deleted_ms IS NULL AND id != ");
        sql.add("?", note.id);
        // The word index only narrows the rows. Notes over 65536 in size pass it unchecked, and
        // the text comparison in the loop decides for them all.
        if (words.indexed())
            sql.add(" AND (size > 65536 OR id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", words.match).add("))");
        sql.add(" ORDER BY updated_ms DESC");
        Stmt s(db.handle(), sql);
        const std::string folded = fold_case(note.title);
        // The limit counts notes found, not rows read, so a rarely named title can mean reading
        // many bodies.
        while (s.step() && static_cast<int64_t>(mentioned.size()) < kMaxMentions) {
            if (linking.contains(s.int_at(0))) continue;
            if (fold_case(s.text_view_at(2)).find(folded) == std::string::npos) continue;
            mentioned.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
        }
    }
    return Json{{"linksTo", std::move(to)}, {"linkedFrom", std::move(from)}, {"mentionedIn", std::move(mentioned)}};
}

namespace {

Outcome handle_note_open_link(Host& host, const Json& params) {
    auto given = param_string(params, "title");
    if (!given) return fail("noteOpenLink needs {title}");
    const std::string title(trim(*given));
    if (title.empty() || title.size() > kMaxTitleBytes || title.find('\n') != std::string::npos)
        return fail("a note's title is one line of at most 1,000 bytes");
    // An existing note is answered without a write, and notesChanged goes out only when one is
    // made.
    if (auto id = note_titled(host.db(), title)) return ok(Json{{"id", std::to_string(*id)}});
    Savepoint sp(host.db());
    const int64_t id = insert_note(host, title, "", {}, std::nullopt);
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"id", std::to_string(id)}});
}

Outcome handle_note_link_choices(Host& host, const Json& params) {
    const std::string query(trim(utf8_prefix(param_string(params, "query").value_or(""), 240)));
    const int64_t open = note_id(params).value_or(-1);
    const std::string folded = fold_case(query);
    Stmt s(host.db().handle(),
           "SELECT id, title FROM notes WHERE deleted_ms IS NULL AND id != ? AND title != '' ORDER BY updated_ms DESC");
    s.bind(1, open);
    Json out = Json::array();
    while (s.step() && static_cast<int64_t>(out.size()) < kMaxLinkChoices) {
        // An empty query skips this test, so the most recently changed titled notes are offered.
        if (!folded.empty() && fold_case(s.text_view_at(1)).find(folded) == std::string::npos) continue;
        out.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
    }
    return ok(std::move(out));
}

}  // namespace

void register_note_link_methods(MethodTable& table) {
    table["noteOpenLink"] = handle_note_open_link;
    table["noteLinkChoices"] = handle_note_link_choices;
}

}  // namespace qf::host::notes
