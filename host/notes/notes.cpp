// SPDX-License-Identifier: MIT
#include "notes/notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "common/utf8.h"
#include "notes/diagrams.h"
#include "notes/markdown.h"
#include "notes/note_forms.h"
#include "notes/note_pictures.h"
#include "store/search.h"
#include "base/user_dirs.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// A note's text and title are bounded, so that no request grows without end.
constexpr size_t kMaxNoteBytes = 16 * 1024 * 1024;
constexpr size_t kMaxTitleBytes = 1000;
constexpr size_t kMaxTags = 100;
constexpr size_t kMaxTagBytes = 100;
constexpr size_t kMaxIconBytes = 64;
constexpr size_t kMaxAnswers = 100;
constexpr size_t kMaxAnswerBytes = 10000;
constexpr size_t kMaxClipboardBytes = 1024 * 1024;
constexpr size_t kMaxLinksPerNote = 500;
constexpr size_t kPreviewChars = 140;
// Notes embedded into one note, and the embedding depth: one level.
constexpr size_t kMaxEmbeds = 20;
// A save keeps a version at least this often while a note is being edited.
constexpr int64_t kVersionPaceMs = 10 * 60 * 1000;
constexpr int64_t kMaxVersions = 30;
// Versions beyond the newest one are dropped while a note's versions hold
// more than this many bytes.
constexpr int64_t kMaxVersionBytes = 16 * 1024 * 1024;
// A deleted note waits this long for its undo, then goes for good.
constexpr int64_t kDeletedKeptMs = 24 * 60 * 60 * 1000;
// A purge hands back at most this many freed pages of the file at a time (4 KiB each).
constexpr int kPurgePagesGivenBack = 16384;
constexpr int64_t kMaxLinkChoices = 20;
constexpr int64_t kMaxMentions = 20;

constexpr const char* kStale = "The note was changed elsewhere since this revision was read; read it again first";
constexpr const char* kGone = "That note is gone";

const std::set<std::string, std::less<>> kSorts = {"modified", "created", "oldest", "title", "titleDescending"};

std::string_view trim(std::string_view text) { return trim_white_space(text); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<int64_t> note_id(const Json& params, const char* key = "id") {
    if (!params.is_object() || !params.contains(key)) return std::nullopt;
    const Json& value = params.at(key);
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

// ---- What the list shows without reading a note's text ----

// Where a list item's marker ends in a line, after its indent and any quote
// marks: the task box's position (its "[") for a task, else npos.
size_t task_box_at(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
    if (i + 5 > line.size() || (line[i] != '-' && line[i] != '*' && line[i] != '+') || line[i + 1] != ' ') return std::string_view::npos;
    const size_t box = i + 2;
    if (line[box] != '[' || line[box + 2] != ']') return std::string_view::npos;
    const char mark = line[box + 1];
    if (mark != ' ' && mark != 'x' && mark != 'X') return std::string_view::npos;
    if (box + 3 < line.size() && line[box + 3] != ' ' && line[box + 3] != '\r') return std::string_view::npos;
    return box;
}

bool is_fence(std::string_view line) {
    const std::string_view bare = trim(line);
    return bare.starts_with("```") || bare.starts_with("~~~");
}

struct Derived {
    std::string preview;
    int64_t open = 0;
    int64_t done = 0;
    std::vector<std::string> links;
    std::vector<std::string> open_lines;
};

// The targets of the [[links]] of one line, in order.
void read_links(std::string_view line, std::vector<std::string>& out) {
    for (size_t at = line.find("[["); at != std::string_view::npos && out.size() < kMaxLinksPerNote;
         at = line.find("[[", at)) {
        const size_t end = line.find("]]", at + 2);
        if (end == std::string_view::npos) return;
        std::string_view target = line.substr(at + 2, end - at - 2);
        if (size_t bar = target.find('|'); bar != std::string_view::npos) target = target.substr(0, bar);
        target = trim(target);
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

Derived derive(std::string_view title, std::string_view body) {
    Derived d;
    bool in_code = false;
    bool in_properties = false;
    size_t index = 0;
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
            if (bare.empty() || bare.starts_with("<") || bare == "[TOC]" || bare.starts_with("|-") ||
                bare.starts_with("| -"))
                continue;
            size_t marks = 0;
            while (marks < bare.size() && (bare[marks] == '#' || bare[marks] == '>')) ++marks;
            bare = trim(bare.substr(marks));
            if (size_t box = task_box_at(bare); box != std::string_view::npos) bare = trim(bare.substr(box + 3));
            else if (bare.size() > 2 && (bare[0] == '-' || bare[0] == '*' || bare[0] == '+') && bare[1] == ' ')
                bare = trim(bare.substr(2));
            std::string text = collapse_white_space(plain_line(bare), kPreviewChars);
            if (!text.empty() && text != trim(title)) d.preview = std::move(text);
        }
    }
    return d;
}

// ---- Reading and writing notes ----

struct NoteRow {
    int64_t id = 0;
    std::string title, body, icon;
    bool favorite = false, pinned = false;
    int64_t revision = 0, created = 0, updated = 0, version_ms = 0, open = 0, done = 0;
};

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

// The id of the live note of that title (any case), the oldest first.
std::optional<int64_t> note_titled(Db& db, std::string_view title) {
    if (trim(title).empty()) return std::nullopt;
    Stmt s(db.handle(),
           "SELECT id FROM notes WHERE title = ? COLLATE NOCASE AND deleted_ms IS NULL ORDER BY id LIMIT 1");
    s.bind(1, trim(title));
    if (s.step()) return s.int_at(0);
    // Beyond ASCII, titles are compared through their case folding.
    const std::string_view bare = trim(title);
    if (std::all_of(bare.begin(), bare.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    const std::string folded = fold_case(bare);
    Stmt all(db.handle(), "SELECT id, title FROM notes WHERE deleted_ms IS NULL AND title != '' ORDER BY id");
    while (all.step())
        if (fold_case(all.text_view_at(1)) == folded) return all.int_at(0);
    return std::nullopt;
}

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
        add.reset();
        add.bind(1, id).bind(2, tags[i]).bind(3, static_cast<int64_t>(i)).step();
    }
}

// The tags of a request: trimmed, without repeats (any case), bounded.
std::optional<std::vector<std::string>> read_tags(const Json& value, std::string& problem) {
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
        if (!seen.insert(fold_case(name)).second) continue;
        tags.push_back(std::move(name));
    }
    if (tags.size() > kMaxTags) {
        problem = "a note has at most " + std::to_string(kMaxTags) + " tags";
        return std::nullopt;
    }
    return tags;
}

// A title from a request: one line, bounded.
std::optional<std::string> read_title(const Json& params, std::string& problem) {
    std::string title;
    if (auto given = param_string(params, "title")) title = *given;
    else if (has_param(params, "title")) {
        problem = "title must be a text";
        return std::nullopt;
    }
    if (title.size() > kMaxTitleBytes) {
        problem = "a note's title is at most " + std::to_string(kMaxTitleBytes) + " bytes";
        return std::nullopt;
    }
    for (char& c : title)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return std::string(trim(title));
}

void keep_version(Host& host, int64_t id, std::string_view title, std::string_view body) {
    Db& db = host.db();
    if (trim(title).empty() && trim(body).empty()) return;
    {
        Stmt last(db.handle(), "SELECT title, body FROM note_versions WHERE note = ? ORDER BY id DESC LIMIT 1");
        last.bind(1, id);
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
    keep.bind(1, id).bind(2, kMaxVersions).bind(3, kMaxVersionBytes).step();
}

void cut_follows_write(Host& host, const NoteRow& note, std::string_view body, int64_t revision);

// Writes a note's new title and text with what follows from them, raising
// its revision. Runs inside the caller's savepoint.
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
    if (force || host.now_ms() - note.version_ms >= kVersionPaceMs) keep_version(host, note.id, title, body);
    cut_follows_write(host, note, body, note.revision + 1);
    return note.revision + 1;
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
    const int64_t id = db.last_insert_rowid();
    write_links(db, id, d.links);
    write_tags(db, id, tags);
    return id;
}

// A request that names a note and, optionally, the revision it was made
// from: the note, or the refusal.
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
        if (!revision || *revision != note->revision) {
            refusal = fail(kStale);
            return std::nullopt;
        }
    }
    return note;
}

// The stored diagram of a Diagrams item; nothing for any other note.
std::optional<std::string> diagram_text(Db& db, int64_t id) {
    Stmt s(db.handle(), "SELECT diagram FROM notes WHERE id = ? AND diagram IS NOT NULL");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return s.text_at(0);
}

// ---- The note as the page reads it ----

std::string span_text(const Json& spans) {
    std::string out;
    if (spans.is_array())
        for (const Json& span : spans) out += span.value("text", "");
    return out;
}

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

Json blocks_of(Host& host, std::string_view body, std::optional<int64_t> self, const Json& colors,
               std::vector<BlockMark>* marks = nullptr) {
    return with_note_context(host, self, colors,
                             [&](const NoteBlockContext* context) { return markdown_blocks(body, context, marks); });
}

// The cut of the note read last, kept while the host runs and cut again
// where each write changes the note, so that the page, reading the note again
// after its own edits, gets only the blocks those edits changed: a note of
// megabytes is not cut and sent whole to leave its editor.
struct LastCut {
    int64_t id = 0;
    // The revision the reader's blocks were cut at; `edits`, in order, turn them into `body`'s.
    int64_t base = -1;
    int64_t revision = -1;
    Json colors;
    std::string colors_key;
    std::string body;
    std::vector<BlockMark> marks;
    Json edits = Json::array();
};

// Past this many edits unread, the note is cut whole when read.
constexpr size_t kMaxCutEdits = 500;

bool shows_notes(const LastCut& last) {
    return std::ranges::any_of(last.marks, [](const BlockMark& m) { return m.embed; });
}

// Cuts the kept cut again for `body`, the note's text now, and keeps the change for the reader.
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

Json refs(Db& db, Stmt& s) {
    (void)db;
    Json out = Json::array();
    while (s.step()) out.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
    return out;
}

Json links_of(Host& host, const NoteRow& note) {
    Db& db = host.db();
    Json to = Json::array();
    {
        Stmt s(db.handle(), "SELECT target FROM note_links WHERE note = ? ORDER BY position");
        s.bind(1, note.id);
        while (s.step()) {
            const std::string target = s.text_at(0);
            auto id = note_titled(db, target);
            to.push_back({{"title", target}, {"id", id ? Json(std::to_string(*id)) : Json(nullptr)}});
        }
    }
    Json from = Json::array();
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
    if (!note.title.empty() && words.problem.empty() && !words.empty()) {
        // The title written out in another note, not as a link.
        Sql sql("SELECT id, title, body FROM notes INDEXED BY notes_listed WHERE deleted_ms IS NULL AND id != ");
        sql.add("?", note.id);
        if (words.indexed())
            sql.add(" AND (size > 65536 OR id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", words.match).add("))");
        sql.add(" ORDER BY updated_ms DESC");
        Stmt s(db.handle(), sql);
        const std::string folded = fold_case(note.title);
        while (s.step() && static_cast<int64_t>(mentioned.size()) < kMaxMentions) {
            if (linking.contains(s.int_at(0))) continue;
            if (fold_case(s.text_view_at(2)).find(folded) == std::string::npos) continue;
            mentioned.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
        }
    }
    return Json{{"linksTo", std::move(to)}, {"linkedFrom", std::move(from)}, {"mentionedIn", std::move(mentioned)}};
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

// ---- The list ----

std::string stored_sort(Db& db) {
    Stmt s(db.handle(), "SELECT sort FROM notes_sort WHERE id = 1");
    return s.step() ? s.text_at(0) : "modified";
}

void append_number(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

struct TagRow {
    int64_t note = 0;
    int64_t position = 0;
    std::string name;
};

// Compares as the store's NOCASE collation does: ASCII letters without
// case, every other byte as it is.
int nocase_compare(std::string_view x, std::string_view y) {
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); };
        const int a = lower(x[i]);
        const int b = lower(y[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::string tasks_text(int64_t open, int64_t done) {
    if (open + done == 0) return {};
    return "\u2713 " + std::to_string(done) + "/" + std::to_string(open + done);
}

Outcome handle_notes_list(Host& host, const Json& params) {
    Db& db = host.db();
    if (!has_param(params, "query") && !has_param(params, "filter") && has_param(params, "sort")) {
        auto sort = param_string(params, "sort");
        if (!sort || !kSorts.contains(*sort)) return fail("sort is one of modified, created, oldest, title, titleDescending");
        Stmt s(db.handle(), "INSERT INTO notes_sort(id, sort) VALUES (1, ?) ON CONFLICT(id) DO UPDATE SET sort = excluded.sort");
        s.bind(1, *sort).step();
        return ok();
    }
    const std::string query = param_string(params, "query").value_or("");
    const std::string filter = param_string(params, "filter").value_or("all");
    std::string sort = param_string(params, "sort").value_or("");
    if (!kSorts.contains(sort)) sort = stored_sort(db);

    // Through the list's index: a note's text is read only to check a search.
    Sql sql("SELECT id, title, icon, preview, updated_ms, favorite, pinned, open_tasks, done_tasks FROM notes "
            "INDEXED BY notes_listed WHERE deleted_ms IS NULL");
    if (filter == "favorites") sql.add(" AND favorite = 1");
    else if (filter == "daily") sql.add(" AND daily IS NOT NULL");
    else if (filter == "tasks") sql.add(" AND open_tasks > 0");
    else if (filter == "diagrams") sql.add(" AND diagram IS NOT NULL");
    else if (filter.starts_with("tag:")) sql.add(" AND id IN (SELECT note FROM note_tags WHERE name = ?)", filter.substr(4));
    else if (filter != "all") return fail("filter is all, favorites, daily, tasks, diagrams or tag:<name>");
    const WordSearch words = parse_word_search(query);
    if (!words.problem.empty()) return fail(words.problem);
    if (!words.empty()) {
        if (words.indexed())
            sql.add(" AND (size > 65536 OR id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", words.match).add("))");
        for (const auto& word : words.short_words)
            sql.add(" AND (size > 65536 OR id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", word.match).add("))");
        sql.add(" AND qf_match(title || char(10) || body, ?", words.packed).add(", 0)");
    }
    sql.add(" ORDER BY pinned DESC, ");
    if (sort == "created") sql.add("created_ms DESC, id DESC");
    else if (sort == "oldest") sql.add("created_ms, id");
    else if (sort == "title") sql.add("title COLLATE NOCASE, id");
    else if (sort == "titleDescending") sql.add("title COLLATE NOCASE DESC, id DESC");
    else sql.add("updated_ms DESC, id DESC");

    // Every tag of every note, by note then by the note's own order; the
    // items and the tag list both read it. (Tags of deleted notes come too:
    // no item asks for them and the tag list skips them.)
    std::vector<TagRow> tags;
    {
        Stmt t(db.handle(), "SELECT note, position, name FROM note_tags");
        while (t.step()) tags.push_back({t.int_at(0), t.int_at(1), t.text_at(2)});
        std::sort(tags.begin(), tags.end(),
                  [](const TagRow& x, const TagRow& y) { return std::tie(x.note, x.position) < std::tie(y.note, y.position); });
    }
    // The live notes: the filters' counts, and which tags count.
    std::vector<int64_t> live;
    int64_t favorites = 0, daily = 0, with_tasks = 0;
    {
        Stmt c(db.handle(),
               "SELECT id, favorite, daily IS NOT NULL, open_tasks > 0 FROM notes INDEXED BY notes_listed "
               "WHERE deleted_ms IS NULL");
        while (c.step()) {
            live.push_back(c.int_at(0));
            favorites += c.int_at(1) != 0;
            daily += c.int_at(2);
            with_tasks += c.int_at(3);
        }
        std::sort(live.begin(), live.end());
    }
    Stmt diagrams(db.handle(), "SELECT count(*) FROM notes INDEXED BY notes_diagrams WHERE diagram IS NOT NULL AND deleted_ms IS NULL");
    diagrams.step();

    // The answer is written as JSON text straight from the rows, keys in the
    // order dump_line writes them: ten thousand items as objects cost more
    // than all the rest.
    std::string out;
    out.reserve(4096 + live.size() * 224);
    out += "{\"counts\":{\"all\":";
    append_number(out, static_cast<int64_t>(live.size()));
    out += ",\"daily\":";
    append_number(out, daily);
    out += ",\"diagrams\":";
    append_number(out, diagrams.int_at(0));
    out += ",\"favorites\":";
    append_number(out, favorites);
    out += ",\"tasks\":";
    append_number(out, with_tasks);
    out += "},\"diagrams\":true,\"items\":[";
    Stmt s(db.handle(), sql);
    bool first = true;
    while (s.step()) {
        const int64_t id = s.int_at(0);
        const int64_t open = s.int_at(7), done = s.int_at(8);
        out += first ? "{\"favorite\":" : ",{\"favorite\":";
        first = false;
        out += s.int_at(5) != 0 ? "true" : "false";
        out += ",\"icon\":";
        append_json_string(out, s.text_view_at(2));
        out += ",\"id\":\"";
        append_number(out, id);
        out += "\",\"modifiedAt\":";
        append_number(out, s.int_at(4));
        out += s.int_at(6) != 0 ? ",\"pinned\":true" : ",\"pinned\":false";
        out += ",\"preview\":";
        append_json_string(out, s.text_view_at(3));
        out += ",\"tags\":[";
        auto tag = std::lower_bound(tags.begin(), tags.end(), id, [](const TagRow& t, int64_t note) { return t.note < note; });
        for (bool first_tag = true; tag != tags.end() && tag->note == id; ++tag, first_tag = false) {
            if (!first_tag) out += ',';
            append_json_string(out, tag->name);
        }
        out += "],\"tasks\":";
        if (open + done == 0) out += "null";
        else append_json_string(out, tasks_text(open, done));
        out += ",\"title\":";
        append_json_string(out, s.text_view_at(1));
        out += '}';
    }
    out += "],\"sort\":";
    append_json_string(out, sort);
    out += ",\"tags\":[";
    {
        // Each tag of a live note once with its count, by name without case
        // (ASCII, as the store's NOCASE), then by its bytes.
        std::vector<std::string_view> names;
        names.reserve(tags.size());
        for (const TagRow& t : tags)
            if (std::binary_search(live.begin(), live.end(), t.note)) names.push_back(t.name);
        std::sort(names.begin(), names.end(), [](std::string_view x, std::string_view y) {
            const int folded = nocase_compare(x, y);
            return folded != 0 ? folded < 0 : x < y;
        });
        for (size_t i = 0; i < names.size();) {
            size_t j = i + 1;
            while (j < names.size() && names[j] == names[i]) ++j;
            if (i > 0) out += ',';
            out += "{\"count\":";
            append_number(out, static_cast<int64_t>(j - i));
            out += ",\"name\":";
            append_json_string(out, names[i]);
            out += '}';
            i = j;
        }
    }
    out += "]}";
    return ok_text(std::move(out));
}

// ---- Saving ----

// The byte offset in UTF-8 `text` of the first `units` UTF-16 units (as the
// pages count): nothing past the end or inside a character's two units.
std::optional<size_t> byte_offset(std::string_view text, int64_t units) {
    size_t at = 0;
    int64_t counted = 0;
    while (counted < units) {
        if (at >= text.size()) return std::nullopt;
        const char32_t c = next_code_point(text, at, Utf8Errors::kStrict);
        counted += c != kNotACodePoint && c >= 0x10000 ? 2 : 1;
    }
    if (counted != units) return std::nullopt;
    return at;
}

// The text after an edit {at, remove, text} (UTF-16 units, as the page's
// text area counts them); nothing, with `problem`, when it does not fit.
std::optional<std::string> edited_text(std::string_view body, const Json& edit, std::string& problem) {
    problem = "an edit is {at, remove, text}";
    if (!edit.is_object()) return std::nullopt;
    const std::optional<int64_t> at = param_int(edit, "at");
    const std::optional<int64_t> remove = param_int(edit, "remove");
    const std::optional<std::string> text = param_string(edit, "text");
    if (!at || !remove || !text || *at < 0 || *remove < 0) return std::nullopt;
    const auto from = byte_offset(body, *at);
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

Outcome handle_note_save(Host& host, const Json& params) {
    std::string problem;
    auto title = read_title(params, problem);
    if (!title) return fail(problem);
    // A save made from a known revision may send only what changed (`edit`) instead of the whole text.
    const bool edits = has_param(params, "edit");
    auto content = edits ? std::optional<std::string>(std::string()) : param_string(params, "content");
    if (!content) return fail("noteSave needs {id, title, content, force}");
    if (edits && (!has_param(params, "id") || !has_param(params, "revision")))
        return fail("noteSave sends an edit only with the note's id and the revision it was made from");
    if (content->size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
    const bool force = param_bool(params, "force").value_or(false);
    Db& db = host.db();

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
            if (db.changes() == 1) {
                auto note = load_note(db, *restore);
                int64_t revision = note->revision;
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
        return ok(Json{{"id", std::to_string(id)}, {"revision", 1}});
    }

    Outcome refusal = ok();
    auto note = note_for_change(host, params, refusal);
    if (!note) return refusal;
    if (edits) {
        auto edited = edited_text(note->body, params.at("edit"), problem);
        if (!edited) return fail(problem);
        if (edited->size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
        *content = std::move(*edited);
    }
    // An empty title keeps the one the note has. A diagram's text is its
    // shapes' words, which only its own edits change.
    const std::string new_title = title->empty() ? note->title : *title;
    if (diagram_text(db, note->id)) *content = note->body;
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

Outcome handle_note_pin(Host& host, const Json& params) {
    auto id = note_id(params);
    auto on = param_bool(params, "on");
    if (!id || !on) return fail("notePin needs {id, on}");
    Stmt s(host.db().handle(), "UPDATE notes SET pinned = ? WHERE id = ? AND deleted_ms IS NULL");
    s.bind(1, int64_t{*on}).bind(2, *id).step();
    if (host.db().changes() == 0) return fail(kGone);
    host.emit("notesChanged");
    return ok();
}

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

// When the deleted notes were last looked for: their undo is long past.
struct PurgeCheck {
    int64_t last_ms = 0;
};
constexpr int64_t kPurgeCheckMs = 60 * 1000;

// Removes the notes deleted more than a day ago, with their versions, links
// and tags. Their freed pages are overwritten, so the words a user deleted
// leave the store's file too and not only its tables.
void purge_deleted_notes(Host& host) {
    Db& db = host.db();
    const int64_t before = host.now_ms() - kDeletedKeptMs;
    {
        Stmt any(db.handle(), "SELECT 1 FROM notes WHERE deleted_ms IS NOT NULL AND deleted_ms < ? LIMIT 1");
        any.bind(1, before);
        if (!any.step()) return;
    }
    db.exec("PRAGMA secure_delete=ON");
    try {
        Savepoint sp(db);
        Stmt purge(db.handle(), "DELETE FROM notes WHERE deleted_ms IS NOT NULL AND deleted_ms < ?");
        purge.bind(1, before).step();
        sp.release();
    } catch (...) {
        db.exec("PRAGMA secure_delete=OFF");
        throw;
    }
    db.exec("PRAGMA secure_delete=OFF");
    db.give_back_free_pages(kPurgePagesGivenBack);
}

Outcome handle_note_delete(Host& host, const Json& params) {
    auto id = note_id(params);
    if (!id) return fail("noteDelete needs {id}");
    Db& db = host.db();
    Savepoint sp(db);
    Stmt mark(db.handle(), "UPDATE notes SET deleted_ms = ? WHERE id = ? AND deleted_ms IS NULL");
    mark.bind(1, host.now_ms()).bind(2, *id).step();
    const bool deleted = db.changes() == 1;
    Stmt unpend(db.handle(), "DELETE FROM notes_pending WHERE note = ?");
    unpend.bind(1, *id).step();
    sp.release();
    if (deleted) host.emit("notesChanged");
    return ok();
}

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

// ---- Changes addressed by line ----

// The fence line `line` of a code block of `language`: the line of its
// closing fence (the last line when it has none), or nothing.
std::optional<size_t> code_block_end(const std::vector<std::string>& lines, size_t line, std::string_view language) {
    if (line >= lines.size()) return std::nullopt;
    std::string_view bare = trim(lines[line]);
    if (!is_fence(bare) || trim(bare.substr(3)) != language) return std::nullopt;
    const std::string_view fence = bare.substr(0, 3);
    size_t k = line + 1;
    while (k < lines.size() && !trim(lines[k]).starts_with(fence)) ++k;
    return std::min(k, lines.size() - 1);
}

std::string code_between(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string code;
    for (size_t k = from; k < to && k < lines.size(); ++k) {
        if (k > from) code += '\n';
        code += lines[k];
    }
    return code;
}

// The byte ranges of the cells of a table row, trimmed, escapes kept.
std::vector<std::pair<size_t, size_t>> cell_ranges(std::string_view line) {
    std::vector<std::pair<size_t, size_t>> cells;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '|') ++i;
    size_t start = i;
    for (; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= line.size() || line[i] == '|') {
            size_t a = start, b = std::min(i, line.size());
            while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
            while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r')) --b;
            if (i < line.size() || a < b) cells.emplace_back(a, b);
            start = i + 1;
        }
    }
    return cells;
}

// Runs a change of a note's lines. `change` answers a problem for the
// caller, or nothing when it changed the lines.
Outcome change_lines(Host& host, const Json& params,
                     const std::function<std::optional<std::string>(std::vector<std::string>&)>& change, Json answer = nullptr) {
    Outcome refusal = ok();
    auto note = note_for_change(host, params, refusal);
    if (!note) return refusal;
    std::vector<std::string> lines = split_lines(note->body);
    if (auto problem = change(lines)) return fail(*problem);
    std::string body = join_lines(lines);
    if (body.size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
    Savepoint sp(host.db());
    const int64_t revision = write_text(host, *note, note->title, body, false);
    sp.release();
    host.emit("notesChanged");
    if (answer.is_object()) answer["revision"] = revision;
    return ok(std::move(answer));
}

Outcome handle_note_flip(Host& host, const Json& params) {
    return change_lines(host, params, [&](std::vector<std::string>& lines) -> std::optional<std::string> {
        if (auto task = param_uint(params, "task")) {
            if (*task >= lines.size()) return "That line is past the note's end";
            const size_t box = task_box_at(lines[*task]);
            if (box == std::string_view::npos) return "That line holds no task";
            char& mark = lines[*task][box + 1];
            mark = mark == ' ' ? 'x' : ' ';
            return std::nullopt;
        }
        if (auto toggle = param_uint(params, "toggle")) {
            if (*toggle >= lines.size()) return "That line is past the note's end";
            std::string& line = lines[*toggle];
            const size_t lead = line.size() - std::string_view(line).substr(line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t")).size();
            const std::string low = lower_ascii(std::string_view(line).substr(lead));
            if (low.starts_with("<details") && low.find('>') != std::string::npos) {
                const size_t close = lead + low.find('>');
                const bool open = low.substr(0, low.find('>')).find("open") != std::string::npos;
                line = line.substr(0, lead) + (open ? "<details>" : "<details open>") + line.substr(close + 1);
                return std::nullopt;
            }
            size_t i = lead;
            while (i < line.size() && (line[i] == '>' || line[i] == ' ')) ++i;
            if (i > lead && line.compare(i, 2, "[!") == 0) {
                const size_t close = line.find(']', i);
                if (close != std::string::npos && close + 1 < line.size() && (line[close + 1] == '-' || line[close + 1] == '+')) {
                    line[close + 1] = line[close + 1] == '-' ? '+' : '-';
                    return std::nullopt;
                }
            }
            return "That line folds nothing";
        }
        if (params.contains("cell") && params.at("cell").is_array() && params.at("cell").size() == 2) {
            auto row = param_uint(Json{{"v", params.at("cell")[0]}}, "v");
            auto column = param_uint(Json{{"v", params.at("cell")[1]}}, "v");
            if (!row || !column) return "cell is [row line, column]";
            if (*row >= lines.size()) return "That line is past the note's end";
            std::string& line = lines[*row];
            const auto cells = cell_ranges(line);
            if (*column >= cells.size()) return "That row has no such cell";
            const auto [start, end] = cells[*column];
            if (end - start < 3 || line[start] != '[' || line[start + 2] != ']' ||
                (line[start + 1] != ' ' && line[start + 1] != 'x' && line[start + 1] != 'X'))
                return "That cell holds no tick box";
            line[start + 1] = line[start + 1] == ' ' ? 'x' : ' ';
            return std::nullopt;
        }
        return "noteFlip needs {id} and one of task, toggle, cell";
    });
}

Outcome handle_note_submit_form(Host& host, const Json& params) {
    auto line = param_uint(params, "line");
    if (!line || !params.contains("answers") || !params.at("answers").is_array())
        return fail("noteSubmitForm needs {id, line, answers}");
    std::vector<std::string> answers;
    for (const Json& answer : params.at("answers")) {
        if (!answer.is_string()) return fail("answers are texts");
        if (answer.get_ref<const std::string&>().size() > kMaxAnswerBytes) return fail("an answer is at most 10,000 bytes");
        answers.push_back(answer.get<std::string>());
    }
    if (answers.size() > kMaxAnswers) return fail("too many answers");
    std::optional<std::string> problem;
    Outcome outcome = change_lines(host, params, [&](std::vector<std::string>& lines) -> std::optional<std::string> {
        auto end = code_block_end(lines, *line, "form");
        if (!end) return "That line holds no form";
        auto form = read_form(code_between(lines, *line + 1, *end));
        if (!form) return "That form has no fields";
        problem = form_problem(*form, answers);
        if (problem) return "";  // answered as {problem}, nothing written
        std::string row = "|";
        for (const std::string& answer : answers) row += " " + table_cell_text(answer) + " |";
        // The table under the form, after any blank lines; else a new one.
        size_t k = *end + 1;
        while (k < lines.size() && trim(lines[k]).empty()) ++k;
        if (k < lines.size() && trim(lines[k]).starts_with('|')) {
            while (k + 1 < lines.size() && trim(lines[k + 1]).starts_with('|')) ++k;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(k + 1), row);
            return std::nullopt;
        }
        std::string header = "|", rule = "|";
        for (const FormField& field : form->fields) {
            header += " " + table_cell_text(field.label) + " |";
            rule += " --- |";
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*end + 1), {"", header, rule, row});
        return std::nullopt;
    }, Json{{"ok", true}});
    if (problem) return ok(Json{{"problem", *problem}});
    return outcome;
}

Outcome handle_note_press_button(Host& host, const Json& params) {
    auto line = param_uint(params, "line");
    if (!line) return fail("notePressButton needs {id, line, clipboard}");
    const std::string clipboard = param_string(params, "clipboard").value_or("");
    if (clipboard.size() > kMaxClipboardBytes) return fail("the clipboard's text is too long for a note's line");
    return change_lines(host, params, [&](std::vector<std::string>& lines) -> std::optional<std::string> {
        auto end = code_block_end(lines, *line, "button");
        if (!end) return "That line holds no button";
        const ButtonSpec button = read_button(code_between(lines, *line + 1, *end));
        std::vector<std::string> added;
        for (const std::string& text : button.lines) added.push_back(fill_button_line(text, host.now_ms(), clipboard));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*end + 1), added.begin(), added.end());
        return std::nullopt;
    });
}

// ---- Links ----

Outcome handle_note_open_link(Host& host, const Json& params) {
    auto given = param_string(params, "title");
    if (!given) return fail("noteOpenLink needs {title}");
    const std::string title(trim(*given));
    if (title.empty() || title.size() > kMaxTitleBytes || title.find('\n') != std::string::npos)
        return fail("a note's title is one line of at most 1,000 bytes");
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
        if (!folded.empty() && fold_case(s.text_view_at(1)).find(folded) == std::string::npos) continue;
        out.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}});
    }
    return ok(std::move(out));
}

Outcome handle_note_block_templates(Host&, const Json&) { return ok(form_and_button_templates()); }

// ---- Daily notes ----

std::tm local_day(int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string day_key(int64_t now_ms) {
    const std::tm local = local_day(now_ms);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

Outcome handle_note_daily(Host& host, const Json& params) {
    Db& db = host.db();
    const std::string today = day_key(host.now_ms());
    {
        Stmt s(db.handle(), "SELECT id FROM notes WHERE daily = ? AND deleted_ms IS NULL ORDER BY id LIMIT 1");
        s.bind(1, today);
        if (s.step()) return ok(Json{{"id", std::to_string(s.int_at(0))}});
    }
    // The latest earlier day with tasks still open.
    std::string from;
    std::vector<std::string> open_lines;
    {
        Stmt s(db.handle(),
               "SELECT title, body, daily FROM notes WHERE daily IS NOT NULL AND daily < ? AND deleted_ms IS NULL "
               "AND open_tasks > 0 ORDER BY daily DESC LIMIT 1");
        s.bind(1, today);
        if (s.step()) {
            from = s.text_at(2);
            open_lines = derive(s.text_view_at(0), s.text_view_at(1)).open_lines;
        }
    }
    const auto carry = param_bool(params, "carry");
    if (!open_lines.empty() && !carry)
        return ok(Json{{"ask", {{"count", open_lines.size()}, {"from", from}}}});
    std::string body;
    if (carry.value_or(false) && !open_lines.empty()) {
        body = "## Carried over from " + from + "\n";
        for (const std::string& line : open_lines) body += std::string(trim(line)) + "\n";
    }
    Savepoint sp(db);
    const int64_t id = insert_note(host, today, body, {}, today);
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"id", std::to_string(id)}});
}

// ---- Templates ----

struct Template {
    const char* id;
    const char* title;
    const char* summary;
    const char* body;
};

constexpr Template kTemplates[] = {
    {"builtin-meeting", "Meeting notes", "Attendees, agenda, notes and actions",
     "## Attendees\n- \n\n## Agenda\n1. \n\n## Notes\n\n## Actions\n- [ ] \n"},
    {"builtin-project", "Project plan", "Goal, milestones, risks and open questions",
     "## Goal\n\n## Milestones\n| Milestone | Date | Done |\n| --- | --- | --- |\n|  |  | [ ] |\n\n## Risks\n- \n\n"
     "## Open questions\n- \n"},
    {"builtin-weekly", "Weekly review", "What went well, what did not, next week's focus",
     "## Went well\n- \n\n## Did not go well\n- \n\n## Next week\n- [ ] \n"},
    {"builtin-journal", "Journal entry", "A dated entry with mood and gratitude",
     "Date: {{date}}\n\n## Today\n\n## Grateful for\n- \n"},
    {"builtin-checklist", "Checklist", "A plain list of tasks", "- [ ] \n- [ ] \n- [ ] \n"},
    {"builtin-bug", "Bug report", "Steps, expected and actual behaviour",
     "## Steps to reproduce\n1. \n\n## Expected\n\n## Actual\n\n## Notes\n"},
};

struct TemplateEntry {
    std::string id, title, summary, origin, body;
    std::vector<std::string> tags;
};

std::vector<TemplateEntry> templates(Host& host) {
    std::vector<TemplateEntry> out;
    for (const Template& t : kTemplates) out.push_back({t.id, t.title, t.summary, "Built in", t.body, {}});
    // A note of the user's tagged "template" is one too.
    Stmt s(host.db().handle(),
           "SELECT id, title, preview, body FROM notes WHERE deleted_ms IS NULL AND id IN "
           "(SELECT note FROM note_tags WHERE name = 'template' COLLATE NOCASE) ORDER BY title COLLATE NOCASE LIMIT 200");
    while (s.step()) {
        std::vector<std::string> tags;
        for (std::string& tag : tags_of(host.db(), s.int_at(0)))
            if (lower_ascii(tag) != "template") tags.push_back(std::move(tag));
        out.push_back({"note-" + std::to_string(s.int_at(0)), s.text_at(1), s.text_at(2), "Your notes", s.text_at(3), tags});
    }
    return out;
}

Outcome handle_note_templates(Host& host, const Json& params) {
    const std::string query = fold_case(trim(utf8_prefix(param_string(params, "query").value_or(""), 400)));
    Json out = Json::array();
    for (const TemplateEntry& t : templates(host)) {
        if (!query.empty() && fold_case(t.title).find(query) == std::string::npos &&
            fold_case(t.summary).find(query) == std::string::npos)
            continue;
        out.push_back({{"id", t.id}, {"title", t.title}, {"summary", t.summary}, {"origin", t.origin}, {"body", t.body}});
    }
    return ok(std::move(out));
}

Outcome handle_note_from_template(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("noteFromTemplate needs {id}");
    for (const TemplateEntry& t : templates(host)) {
        if (t.id != *id) continue;
        std::string body;
        for (const std::string& line : split_lines(t.body)) {
            if (!body.empty()) body += '\n';
            body += fill_button_line(line, host.now_ms(), "");
        }
        Savepoint sp(host.db());
        const int64_t note = insert_note(host, t.title, body, t.tags, std::nullopt);
        sp.release();
        host.emit("notesChanged");
        return ok(Json{{"id", std::to_string(note)}});
    }
    return ok();
}

// ---- Export ----

std::string html_spans(const Json& spans) {
    std::string out;
    if (!spans.is_array()) return out;
    for (const Json& span : spans) {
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

std::string html_blocks(const Json& blocks) {
    std::string out;
    for (const Json& b : blocks) {
        const std::string kind = b.at("kind");
        if (kind == "heading") {
            const std::string level = std::to_string(std::min(6, b.value("level", 1)));
            out += "<h" + level + ">" + html_spans(b["spans"]) + "</h" + level + ">\n";
        } else if (kind == "text") {
            out += "<p>" + html_spans(b["spans"]) + "</p>\n";
        } else if (kind == "item") {
            std::string marker = b.value("marker", "bullet") == "task" ? (b.value("checked", false) ? "\u2611 " : "\u2610 ")
                                 : b.value("marker", "bullet") == "number" ? b.value("number", "1.") + " "
                                                                             : "\u2022 ";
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
            out += "<p>[" + markup_escaped(b.value("alt", "")) + "]</p>\n";
        } else if (kind == "table") {
            out += "<table>\n";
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
            if (b.contains("blocks")) out += html_blocks(b["blocks"]);
        }
    }
    return out;
}

// Whether a note's text already opens with its title as the top heading, so
// an export need not add it; a text opening with another heading does not.
bool starts_with_title(std::string_view title, std::string_view body) {
    if (trim(title).empty()) return true;
    const std::string_view text = trim(body);
    const std::string_view first = text.substr(0, text.find('\n'));
    return first.starts_with("# ") && trim(first.substr(2)) == trim(title);
}

Outcome handle_note_export(Host& host, const Json& params) {
    auto id = note_id(params);
    auto format = param_string(params, "format");
    if (!id || !format || (*format != "md" && *format != "html")) return fail("noteExport needs {id, format: md or html}");
    auto note = load_note(host.db(), *id);
    if (!note) return ok();
    std::string text;
    if (*format == "md") {
        text = note->body;
        if (!starts_with_title(note->title, note->body)) text = "# " + note->title + "\n\n" + text;
        if (!text.ends_with('\n')) text += '\n';
    } else {
        text = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + markup_escaped(note->title) +
               "</title></head>\n<body>\n<h1>" + markup_escaped(note->title) + "</h1>\n" +
               html_blocks(blocks_of(host, note->body, note->id, Json::object())) + "</body></html>\n";
    }
    std::string problem;
    auto path = write_new_file(documents_dir(), safe_file_name(note->title, "Note"), "." + *format, text, problem);
    if (!path) return fail(problem);
    return ok(Json{{"path", *path}});
}

}  // namespace

std::optional<NoteCopy> note_copy(Host& host, int64_t id) {
    auto note = load_note(host.db(), id);
    if (!note) return std::nullopt;
    if (auto stored = diagram_text(host.db(), note->id)) {
        // An image rather than inline markup: whatever the shapes' words
        // hold, a picture cannot run anything on the page that shows it.
        std::string html;
        const Json value = Json::parse(*stored, nullptr, false);
        auto diagram = value.is_discarded() ? std::nullopt : diagram_from_json(value);
        auto drawing = diagram ? draw_diagram(*diagram, Json::object()) : std::nullopt;
        if (drawing)
            html = "<p><img alt=\"" + markup_escaped(note->title) + "\" src=\"" + svg_data_url(drawing->svg) + "\"></p>\n";
        return NoteCopy{std::move(note->title), std::move(note->body), std::move(html), true};
    }
    std::string html = html_blocks(blocks_of(host, note->body, note->id, Json::object()));
    return NoteCopy{std::move(note->title), std::move(note->body), std::move(html), false};
}

int64_t create_note(Host& host, std::string_view title, std::string_view body, const std::vector<std::string>& tags) {
    Savepoint sp(host.db());
    const int64_t id = insert_note(host, title, body, tags, std::nullopt);
    sp.release();
    return id;
}

std::string safe_file_name(std::string_view title, std::string_view fallback) {
    std::string name;
    for (char c : title) {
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
    name = std::string(utf8_prefix(name, 100));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    const std::string stem = lower_ascii(name.substr(0, name.find('.')));
    static const std::set<std::string> kReserved = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                    "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                    "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    if (kReserved.contains(stem)) name = "_" + name;
    return name.empty() ? std::string(fallback) : name;
}

void notes_tick(Host& host) {
    auto& check = host.state<PurgeCheck>();
    const int64_t now = host.now_ms();
    // The first tick comes right after start; a clock set back starts the wait again.
    if (check.last_ms != 0 && now >= check.last_ms && now - check.last_ms < kPurgeCheckMs) return;
    check.last_ms = now;
    purge_deleted_notes(host);
}

void register_note_methods(MethodTable& table) {
    table["notesList"] = handle_notes_list;
    table["noteGet"] = handle_note_get;
    table["noteSave"] = handle_note_save;
    table["notePin"] = handle_note_pin;
    table["noteFlip"] = handle_note_flip;
    table["noteSubmitForm"] = handle_note_submit_form;
    table["notePressButton"] = handle_note_press_button;
    table["noteOpenLink"] = handle_note_open_link;
    table["notePreview"] = handle_note_preview;
    table["noteLinkChoices"] = handle_note_link_choices;
    table["noteBlockTemplates"] = handle_note_block_templates;
    table["noteDetails"] = handle_note_details;
    table["noteDelete"] = handle_note_delete;
    table["noteExport"] = handle_note_export;
    table["noteVersions"] = handle_note_versions;
    table["noteDaily"] = handle_note_daily;
    table["noteTemplates"] = handle_note_templates;
    table["noteFromTemplate"] = handle_note_from_template;
}

}  // namespace qf::host
