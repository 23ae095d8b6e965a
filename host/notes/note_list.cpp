// SPDX-License-Identifier: MIT
#include "notes/note_list.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "store/search.h"

namespace qf::host::notes {

namespace {

// Answers one request that either stores the list's order or returns the whole list: items, filter
// counts and tags. The item query is assembled from the filter, the search and the sort, while the
// counts and tags come from separate reads over the live notes and so ignore filter and search.
// Tags are loaded once and sorted by note, then used both for each item and for the tag list. The
// live ids are sorted too, since the tag list looks them up by binary search. The answer is
// appended piece by piece to one string, so the order of the statements is the order of the keys.
const std::set<std::string, std::less<>> kSorts = {"modified", "created", "oldest", "title", "titleDescending"};

// The order is kept in a single row with id 1; until one has been stored the answer is "modified".
std::string stored_sort(Db& db) {
    Stmt s(db.handle(), "SELECT sort FROM notes_sort WHERE id = 1");
    return s.step() ? s.text_at(0) : "modified";
}

// to_chars adds no terminator, hence the append by end pointer. An int64_t needs at most 20
// characters with its sign, so 24 always suffice.
void append_number(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

// One row of note_tags. The rows are sorted by note and then position, which lets an item find its
// tags as one unbroken run.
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
        // Both branches give an int from 0 to 255, so bytes above ASCII sort after the letters
        // even where char is signed.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); };
        const int a = lower(x[i]);
        const int b = lower(y[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // When one name begins the other, the shorter comes first: "work" before "Workshop".
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// The total is the sum of both counts: 2 open and 3 done give "3/5" after the tick. Without tasks
// the text is empty, and the item writes null instead.
std::string tasks_text(int64_t open, int64_t done) {
    if (open + done == 0) return {};
    return "\u2713 " + std::to_string(done) + "/" + std::to_string(open + done);
}

Outcome handle_notes_list(Host& host, const Json& params) {
    Db& db = host.db();
    // A sort sent without query and filter is a request to store it. Sent along with either, it
    // orders that one answer and the stored order stays.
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
    // A missing or unknown sort falls back to the stored one here, while the storing branch above
    // refuses it.
    if (!kSorts.contains(sort)) sort = stored_sort(db);

    // Through the list's index: a note's text is read only to check a search.
    Sql sql("SELECT id, title, icon, preview, updated_ms, favorite, pinned, open_tasks, done_tasks FROM notes "
            "INDEXED BY notes_listed WHERE deleted_ms IS NULL");
    // Filters add conditions to the same statement. A tag's name is bound as a parameter, with
    // "tag:" cut off by substr(4): "tag:work" looks for "work".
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
        // Each short word has a match of its own and must be met as well. As above, notes over
        // 65536 in size skip the index.
        for (const auto& word : words.short_words)
            sql.add(" AND (size > 65536 OR id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", word.match).add("))");
        // The final check runs on title and body themselves, which is what decides for the large
        // notes let through above. The line feed keeps the title's last word from joining the
        // body's first.
        sql.add(" AND qf_match(title || char(10) || body, ?", words.packed).add(", 0)");
    }
    // Pinned notes lead in every order, and id settles ties so that equal dates or titles keep a
    // fixed sequence.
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
            // IS NOT NULL and > 0 yield 0 or 1 in SQLite, so adding them up counts the notes.
            daily += c.int_at(2);
            with_tasks += c.int_at(3);
        }
        // The binary_search in the tag list needs the ids in ascending order.
        std::sort(live.begin(), live.end());
    }
    Stmt diagrams(db.handle(), "SELECT count(*) FROM notes INDEXED BY notes_diagrams WHERE diagram IS NOT NULL AND deleted_ms IS NULL");
    diagrams.step();

    // The answer is written as JSON text straight from the rows, keys in the
    // order dump_line writes them: ten thousand items as objects cost more
    // than all the rest.
    std::string out;
    // Only an estimate to save regrowth: 10 notes reserve 4096 + 2240 = 6336 bytes, and a longer
    // answer still grows.
    out.reserve(4096 + live.size() * 224);
    // Keys at each level are written in alphabetical order, so a new one has to be put in at its
    // place.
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
        // Finds the note's first tag; the loop then runs until the note changes, giving the tags
        // in the note's own order. A note without tags lands on another note's row or the end and
        // writes an empty array.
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
    // The order really used goes back, so a page that sent none learns the stored one.
    append_json_string(out, sort);
    out += ",\"tags\":[";
    {
        // Each tag of a live note once with its count, by name without case
        // (ASCII, as the store's NOCASE), then by its bytes.
        std::vector<std::string_view> names;
        names.reserve(tags.size());
        for (const TagRow& t : tags)
            if (std::binary_search(live.begin(), live.end(), t.note)) names.push_back(t.name);
        // The byte comparison for names equal without case is needed for counting: it keeps
        // identical names side by side, where "Work" and "work" could otherwise alternate and
        // appear more than once.
        std::sort(names.begin(), names.end(), [](std::string_view x, std::string_view y) {
            const int folded = nocase_compare(x, y);
            return folded != 0 ? folded < 0 : x < y;
        });
        // Counts runs of identical names. "Work", "work", "work" give two entries, with counts 1
        // and 2, and i jumps to the start of the next run.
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

}  // namespace

void register_note_list_methods(MethodTable& table) {
    table["notesList"] = handle_notes_list;
}

}  // namespace qf::host::notes
