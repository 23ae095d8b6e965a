// SPDX-License-Identifier: MIT
#include "notes/note_saving.h"

#include <set>

#include "common/utf8.h"
#include "notes/note_blocks.h"
#include "notes/note_common.h"
#include "notes/note_derived.h"
#include "store/search.h"

namespace qf::host::notes {

namespace {

// A note's tags and icon are bounded, as its text and title are.
constexpr size_t kMaxTags = 100;
constexpr size_t kMaxTagBytes = 100;
constexpr size_t kMaxIconBytes = 64;
// A save keeps a version at least this often while a note is being edited.
constexpr int64_t kVersionPaceMs = 10 * 60 * 1000;
// Counts the newest version too, so saving a 31st drops the oldest.
constexpr int64_t kMaxVersions = 30;
// Versions beyond the newest one are dropped while a note's versions hold
// more than this many bytes.
constexpr int64_t kMaxVersionBytes = 16 * 1024 * 1024;

// The tags of a request: trimmed, without repeats (any case), bounded.
std::optional<std::vector<std::string>> read_tags(const Json& value, std::string& problem) {
    // Either the whole list is accepted or none of it: one entry that is not a text, or is too
    // long, refuses the request. Blank tags are skipped silently.
    if (!value.is_array()) {
        problem = "tags must be a list of texts";
        return std::nullopt;
    }
    std::vector<std::string> tags;
    std::set<std::string> seen;
    for (const Json& tag : value) {
        if (!tag.is_string()) {
            problem = "tags must be a list of texts";
            return std::nullopt;
        }
        std::string name = collapse_white_space(tag.get_ref<const std::string&>(), kMaxTagBytes);
        if (name.empty()) continue;
        if (name.size() > kMaxTagBytes) {
            problem = "a tag is at most " + std::to_string(kMaxTagBytes) + " bytes";
            return std::nullopt;
        }
        // The first spelling wins: "Work", "work", "Home" gives "Work", "Home".
        if (!seen.insert(fold_case(name)).second) continue;
        tags.push_back(std::move(name));
    }
    // Checked after blanks and repeats are gone, so 120 entries with 30 repeats pass as 90.
    if (tags.size() > kMaxTags) {
        problem = "a note has at most " + std::to_string(kMaxTags) + " tags";
        return std::nullopt;
    }
    return tags;
}

// A title from a request: one line, bounded.
std::optional<std::string> read_title(const Json& params, std::string& problem) {
    // A request without a title yields an empty one, not a problem; handle_note_save then keeps
    // the title an existing note has.
    std::string title;
    if (auto given = param_string(params, "title")) title = *given;
    else if (has_param(params, "title")) {
        problem = "title must be a text";
        return std::nullopt;
    }
    // Measured before trimming, so blanks around the title count towards the limit.
    if (title.size() > kMaxTitleBytes) {
        problem = "a note's title is at most " + std::to_string(kMaxTitleBytes) + " bytes";
        return std::nullopt;
    }
    for (char& c : title)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return std::string(trim(title));
}

// Adds a version, restarts the note's pace and prunes, in that order, so the new version counts
// towards the limits. A blank note is not kept.
void keep_version(Host& host, int64_t id, std::string_view title, std::string_view body) {
    Db& db = host.db();
    if (trim(title).empty() && trim(body).empty()) return;
    {
        Stmt last(db.handle(), "SELECT title, body FROM note_versions WHERE note = ? ORDER BY id DESC LIMIT 1");
        last.bind(1, id);
        // Only the newest version is compared, so repeated forced saves of the same text add one
        // version, while going from A to B and back to A keeps three. Returning here also leaves
        // version_ms as it was.
        if (last.step() && last.text_view_at(0) == title && last.text_view_at(1) == body) return;
    }
    Stmt add(db.handle(), "INSERT INTO note_versions(note, title, body, saved_ms) VALUES (?, ?, ?, ?)");
    add.bind(1, id).bind(2, title).bind(3, body).bind(4, host.now_ms()).step();
    Stmt paced(db.handle(), "UPDATE notes SET version_ms = ? WHERE id = ?");
    paced.bind(1, host.now_ms()).bind(2, id).step();
    // The oldest go first; the newest is always kept.
    Stmt keep(db.handle(),
              "DELETE FROM note_versions WHERE note = ?1 AND id IN (SELECT id FROM (SELECT id, "
              "row_number() OVER (ORDER BY id DESC) AS n, sum(length(CAST(body AS BLOB))) OVER (ORDER BY id DESC) AS "
              "bytes FROM note_versions WHERE note = ?1) WHERE n > 1 AND (n > ?2 OR bytes > ?3))");
    // `n` counts from the newest and `bytes` is the running total of bodies down to that row; the
    // cast to BLOB makes length count bytes, not characters. With three bodies of 6 MiB the totals
    // are 6, 12 and 18, so the third goes. `n > 1` spares the newest whatever its size.
    keep.bind(1, id).bind(2, kMaxVersions).bind(3, kMaxVersionBytes).step();
}

}  // namespace

// `note` must be the row as it stood before this write: its revision and version_ms decide the
// returned revision and whether a version is due. Tags are left alone. The result is computed as
// the old revision plus one, in step with the UPDATE.
int64_t write_text(Host& host, const NoteRow& note, std::string_view title, std::string_view body, bool force) {
    Db& db = host.db();
    const Derived d = derive(title, body);
    Stmt update(db.handle(),
                "UPDATE notes SET title = ?, body = ?, size = ?, updated_ms = ?, revision = revision + 1, preview = ?, "
                "open_tasks = ?, done_tasks = ? WHERE id = ?");
    update.bind(1, title)
        .bind(2, body)
        .bind(3, static_cast<int64_t>(body.size()))
        .bind(4, host.now_ms())
        .bind(5, d.preview)
        .bind(6, d.open)
        .bind(7, d.done)
        .bind(8, note.id)
        .step();
    write_links(db, note.id, d.links);
    // What is kept is the new text, not the one replaced. Unforced, a save 9 minutes after the
    // last version adds none, and one at exactly 10 minutes does.
    if (force || host.now_ms() - note.version_ms >= kVersionPaceMs) keep_version(host, note.id, title, body);
    // Hands over the old row together with the new body and revision, so that the blocks noteGet
    // last cut can follow this write. The number must equal what the UPDATE stored, since noteGet
    // compares revisions.
    cut_follows_write(host, note, body, note.revision + 1);
    return note.revision + 1;
}

namespace {

// The byte offset in UTF-8 `text` of the first `units` UTF-16 units (as the
// pages count): nothing past the end or inside a character's two units.
std::optional<size_t> byte_offset(std::string_view text, int64_t units) {
    // For "a😀b", 1 unit gives byte 1 and 3 units give byte 5. For 2 units the count jumps from 1
    // to 3, past the target, so the offset falls inside the emoji and nothing is returned.
    size_t at = 0;
    int64_t counted = 0;
    while (counted < units) {
        if (at >= text.size()) return std::nullopt;
        const char32_t c = next_code_point(text, at, Utf8Errors::kStrict);
        // Bytes that do not decode count as one unit; the explicit test keeps their marker from
        // being counted as a two-unit character.
        counted += c != kNotACodePoint && c >= 0x10000 ? 2 : 1;
    }
    if (counted != units) return std::nullopt;
    return at;
}

// The text after an edit {at, remove, text} (UTF-16 units, as the page's
// text area counts them); nothing, with `problem`, when it does not fit.
std::optional<std::string> edited_text(std::string_view body, const Json& edit, std::string& problem) {
    // Set up front for the shape checks below and not cleared on success, so `problem` means
    // something only when nothing is returned.
    problem = "an edit is {at, remove, text}";
    if (!edit.is_object()) return std::nullopt;
    const std::optional<int64_t> at = param_int(edit, "at");
    const std::optional<int64_t> remove = param_int(edit, "remove");
    const std::optional<std::string> text = param_string(edit, "text");
    if (!at || !remove || !text || *at < 0 || *remove < 0) return std::nullopt;
    const auto from = byte_offset(body, *at);
    // Counted from `from`, so `to` is a length in bytes, not an offset into the body. In "héllo",
    // at 1 and remove 1 give from 1 and to 2, and the text "e" yields "hello".
    const auto to = from ? byte_offset(body.substr(*from), *remove) : std::nullopt;
    if (!from || !to) {
        problem = "the edit does not fit the note's text";
        return std::nullopt;
    }
    std::string out;
    out.reserve(body.size() - *to + text->size());
    out.append(body.substr(0, *from)).append(*text).append(body.substr(*from + *to));
    return out;
}

// Without an id the request restores a deleted note or creates one; with an id it changes that
// note. Everything that can be refused is checked before the first write, and notesChanged goes
// out only after the savepoint is released.
Outcome handle_note_save(Host& host, const Json& params) {
    std::string problem;
    auto title = read_title(params, problem);
    if (!title) return fail(problem);
    // A save made from a known revision may send only what changed (`edit`) instead of the whole text.
    const bool edits = has_param(params, "edit");
    // For an edit this is an empty placeholder, filled once the note is loaded and the edit
    // applied to its body.
    auto content = edits ? std::optional<std::string>(std::string()) : param_string(params, "content");
    if (!content) return fail("noteSave needs {id, title, content, force}");
    if (edits && (!has_param(params, "id") || !has_param(params, "revision")))
        return fail("noteSave sends an edit only with the note's id and the revision it was made from");
    if (content->size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
    const bool force = param_bool(params, "force").value_or(false);
    Db& db = host.db();

    // Tags are read only on this path; a save to an existing note ignores them, and noteDetails
    // changes them instead.
    if (!has_param(params, "id")) {
        std::vector<std::string> tags;
        if (has_param(params, "tags")) {
            auto read = read_tags(params.at("tags"), problem);
            if (!read) return fail(problem);
            tags = std::move(*read);
        }
        Savepoint sp(db);
        // The undo of a delete brings the deleted note back whole.
        if (auto restore = note_id(params, "restore")) {
            Stmt back(db.handle(), "UPDATE notes SET deleted_ms = NULL WHERE id = ? AND deleted_ms IS NOT NULL");
            back.bind(1, *restore).step();
            // One changed row means a deleted note came back. If the id names a live note or none,
            // the code goes on to insert a new note under a new id.
            if (db.changes() == 1) {
                auto note = load_note(db, *restore);
                int64_t revision = note->revision;
                // The revision rises only if the text sent differs from the stored one. The tags
                // are replaced either way, so a restore without tags clears them.
                if (note->title != *title || note->body != *content) revision = write_text(host, *note, *title, *content, true);
                write_tags(db, note->id, tags);
                sp.release();
                host.emit("notesChanged");
                return ok(Json{{"id", std::to_string(note->id)}, {"revision", revision}});
            }
        }
        const int64_t id = insert_note(host, *title, *content, tags, std::nullopt);
        if (force) keep_version(host, id, *title, *content);
        sp.release();
        host.emit("notesChanged");
        // insert_note does not set a revision, so this number has to agree with the one the table
        // gives a new row.
        return ok(Json{{"id", std::to_string(id)}, {"revision", 1}});
    }

    Outcome refusal = ok();
    auto note = note_for_change(host, params, refusal);
    if (!note) return refusal;
    if (edits) {
        auto edited = edited_text(note->body, params.at("edit"), problem);
        if (!edited) return fail(problem);
        // The earlier size check saw only the placeholder, so the edited result needs its own.
        if (edited->size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
        *content = std::move(*edited);
    }
    // An empty title keeps the one the note has. A diagram's text is its
    // shapes' words, which only its own edits change.
    const std::string new_title = title->empty() ? note->title : *title;
    // Comes after the edit, which must therefore still fit the body even though its result is
    // dropped here. A title change still goes through.
    if (diagram_text(db, note->id)) *content = note->body;
    // An unchanged note keeps its revision and sends no event; a forced save may still add a
    // version.
    if (new_title == note->title && *content == note->body) {
        if (!force) return ok(Json{{"revision", note->revision}});
        Savepoint sp(db);
        keep_version(host, note->id, note->title, note->body);
        sp.release();
        return ok(Json{{"revision", note->revision}});
    }
    Savepoint sp(db);
    const int64_t revision = write_text(host, *note, new_title, *content, force);
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"revision", revision}});
}

// Changes neither the revision nor the modified time, so a page holding the note's text can still
// save from its revision.
Outcome handle_note_pin(Host& host, const Json& params) {
    auto id = note_id(params);
    auto on = param_bool(params, "on");
    if (!id || !on) return fail("notePin needs {id, on}");
    Stmt s(host.db().handle(), "UPDATE notes SET pinned = ? WHERE id = ? AND deleted_ms IS NULL");
    s.bind(1, int64_t{*on}).bind(2, *id).step();
    // SQLite counts matched rows even when the value stays the same, so pinning a pinned note is
    // not taken for a missing one.
    if (host.db().changes() == 0) return fail(kGone);
    host.emit("notesChanged");
    return ok();
}

// Applies one detail per request, the first present of favorite, icon and tags: a request with
// both favorite and tags changes only favorite. Each branch checks its value before it writes.
Outcome handle_note_details(Host& host, const Json& params) {
    auto id = note_id(params);
    if (!id) return fail("noteDetails needs {id} and one of favorite, icon, tags");
    Db& db = host.db();
    if (!load_note(db, *id)) return fail(kGone);
    Savepoint sp(db);
    if (has_param(params, "favorite")) {
        auto favorite = param_bool(params, "favorite");
        if (!favorite) return fail("favorite must be true or false");
        Stmt s(db.handle(), "UPDATE notes SET favorite = ? WHERE id = ?");
        s.bind(1, int64_t{*favorite}).bind(2, *id).step();
    } else if (has_param(params, "icon")) {
        auto icon = param_string(params, "icon");
        if (!icon) return fail("icon must be a text");
        const std::string_view trimmed = trim(*icon);
        // The limit is in bytes after trimming, so one emoji made of several code points may use
        // much of it. An empty text passes and clears the icon.
        if (trimmed.size() > kMaxIconBytes || trimmed.find('\n') != std::string_view::npos)
            return fail("an icon is one emoji or a few characters");
        Stmt s(db.handle(), "UPDATE notes SET icon = ? WHERE id = ?");
        s.bind(1, trimmed).bind(2, *id).step();
    } else if (has_param(params, "tags")) {
        std::string problem;
        auto tags = read_tags(params.at("tags"), problem);
        if (!tags) return fail(problem);
        write_tags(db, *id, *tags);
    } else {
        return fail("noteDetails needs one of favorite, icon, tags");
    }
    sp.release();
    host.emit("notesChanged");
    return ok();
}

// Reads the versions alone without checking the note, so an id with none gets an empty list, not a
// refusal. Newest first, each with its full text.
Outcome handle_note_versions(Host& host, const Json& params) {
    auto id = note_id(params);
    if (!id) return fail("noteVersions needs {id}");
    Stmt s(host.db().handle(), "SELECT id, title, body, saved_ms FROM note_versions WHERE note = ? ORDER BY id DESC");
    s.bind(1, *id);
    Json out = Json::array();
    while (s.step())
        out.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}, {"content", s.text_at(2)}, {"savedAt", s.int_at(3)}});
    return ok(std::move(out));
}

}  // namespace

void register_note_saving_methods(MethodTable& table) {
    table["noteSave"] = handle_note_save;
    table["notePin"] = handle_note_pin;
    table["noteDetails"] = handle_note_details;
    table["noteVersions"] = handle_note_versions;
}

}  // namespace qf::host::notes
