// SPDX-License-Identifier: MIT
#include "snippets/snippets.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <optional>

#include "common/utf8.h"
#include "store/query.h"
#include "store/search.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// Keeps snippets in the snippets table and answers the host methods that list, save, delete and
// expand them. A handler checks its parameters, loads a Snippet row by its "s" id and answers
// JSON; those that write send their events after the write. To expand a body, parse_snippet_body
// cuts it into parts, fields_of works out each field's kind and first answer, and filled_text
// joins the result. startSnippet hands those fields and answers to the caller, which passes
// answers back to expandSnippet or useSnippet. Nothing is remembered between calls: each one reads
// and cuts the body again.
constexpr size_t kPreviewChars = 120;
// The shell matches keywords against the last 48 characters typed, and its
// keyboard hook sees no character outside the Basic Multilingual Plane: a
// longer keyword, or one with such a character, could never expand.
constexpr size_t kKeywordMaxChars = 48;
constexpr char32_t kLastBmp = 0xFFFF;
// Counted in characters, not bytes, so a name in a non-Latin script may be as long as an English
// one.
constexpr size_t kFieldNameMaxChars = 64;
// Snippet ids differ from clip ids (plain numbers), so a clip method handed a
// snippet's id finds no clip rather than another one.
constexpr char kIdPrefix = 's';

// Problem words the snippet editor knows, and this host's own.
constexpr const char* kProblemEmpty = "empty";
// The save handler answers these words as {problem: word} in a successful outcome; fail() is kept
// for malformed parameters.
constexpr const char* kProblemKeywordTaken = "keywordTaken";
constexpr const char* kProblemKeywordInvalid = "keywordInvalid";
constexpr const char* kProblemMissing = "missing";

// The error of expandKeyword, expandSnippet and useSnippet for an unknown id. startSnippet,
// snippet and deleteSnippet answer without an error in that case.
constexpr const char* kGoneText = "That snippet is gone";

// One row of the table. The members stand in the order of kColumns, because read_row fills them by
// position. An empty keyword or group means the snippet has none.
struct Snippet {
    int64_t rowid = 0;
    std::string name;
    std::string keyword;
    bool waits = true;
    std::string group;
    std::string body;
    int64_t use_count = 0;
};

// read_row reads these by index, so a change of order here must be made there, in Snippet, and in
// the shortened SELECT of handle_snippets, which spells the columns out.
const std::string kColumns = "id, name, keyword, waits_for_delimiter, grp, body, use_count";

Snippet read_row(const Stmt& stmt) {
    return {stmt.int_at(0), stmt.text_at(1), stmt.text_at(2), stmt.int_at(3) != 0,
            stmt.text_at(4), stmt.text_at(5), stmt.int_at(6)};
}

std::string snippet_id(int64_t rowid) { return kIdPrefix + std::to_string(rowid); }

// Undoes snippet_id. The length limit leaves at most 18 characters after the prefix, which fit an
// int64_t, and a leading zero is refused so that "s7" and "s07" do not both name row 7. The end
// check refuses trailing text such as "s7x".
std::optional<int64_t> parse_snippet_id(std::string_view id) {
    if (id.size() < 2 || id.size() > 19 || id[0] != kIdPrefix || id[1] == '0') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

// An id that cannot be parsed and an id without a row look the same to callers: both give no
// snippet.
std::optional<Snippet> find_snippet(Host& host, std::string_view id) {
    auto rowid = parse_snippet_id(id);
    if (!rowid) return std::nullopt;
    Stmt stmt(host.db().handle(), "SELECT " + kColumns + " FROM snippets WHERE id = ?");
    stmt.bind(1, *rowid);
    if (!stmt.step()) return std::nullopt;
    return read_row(stmt);
}

std::vector<Snippet> all_snippets(Host& host) {
    std::vector<Snippet> out;
    Stmt stmt(host.db().handle(), "SELECT " + kColumns + " FROM snippets ORDER BY id");
    while (stmt.step()) out.push_back(read_row(stmt));
    return out;
}

// ASCII blanks only. Every byte of a longer UTF-8 character is 0x80 or above, so trimming byte by
// byte cannot cut a character in half.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// A keyword the shell can recognise: no blanks or control characters, at
// most kKeywordMaxChars characters, each inside the Basic Multilingual Plane.
bool keyword_typable(std::string_view keyword) {
    // An empty keyword passes, so callers test for that first. The loop has no step of its own:
    // next_code_point moves i on.
    size_t chars = 0;
    for (size_t i = 0; i < keyword.size();) {
        // A byte that is no character (kNotACodePoint) is past the plane, so not typable.
        const char32_t c = next_code_point(keyword, i, Utf8Errors::kStrict);
        // Refuses the space and the control characters below it, then DEL with the control range
        // up to 0x9F, then whatever lies beyond the plane.
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c > kLastBmp) return false;
        ++chars;
    }
    return chars <= kKeywordMaxChars;
}

// Anything from 0x80 up passes, which lets in letters of other scripts. Among ASCII characters,
// braces, quotes, colons and line breaks are refused, which is what keeps JSON and CSS in a body
// from being read as fields.
bool name_char(char32_t c) {
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-' || c == '.';
}

// The field that starts at `open` ("{"), and where it ends; none when the
// braces there hold no field.
std::optional<std::pair<BodyPart, size_t>> field_at(std::string_view body, size_t open) {
    // The nearest closing brace ends the field, so neither name nor default can hold one. In "{a
    // {Name}" the text up to that brace is "a {Name", whose inner brace fails name_char; the
    // parser then moves on and finds {Name} by itself.
    const size_t close = body.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = body.substr(open + 1, close - open - 1);
    // Only the first "=" separates: {Link=a=b} is the field Link with the default "a=b". Without
    // one, equals is npos and substr takes everything as the name.
    const size_t equals = inside.find('=');
    const std::string_view name = inside.substr(0, equals);
    const std::string_view fallback = equals == std::string_view::npos ? std::string_view() : inside.substr(equals + 1);
    // Testing for the space is enough here, since name_char refuses tabs and line breaks anywhere
    // in the name.
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return std::nullopt;
    // An opening brace in the default means the field never closed before another began: "{a={b}"
    // is the literal "{a=" followed by the field b.
    if (fallback.find('\n') != std::string_view::npos || fallback.find('{') != std::string_view::npos)
        return std::nullopt;
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++chars) {
        if (!name_char(next_code_point(name, i, Utf8Errors::kStrict))) return std::nullopt;
    }
    if (chars > kFieldNameMaxChars) return std::nullopt;
    // The second value is the index just past the closing brace, where parsing goes on.
    return std::pair{BodyPart{true, std::string(name), std::string(fallback)}, close + 1};
}

// The body with {clipboard} filled in, and whether it has other fields.
struct Filled {
    std::string text;
    // When set, text lacks those fields and is not a finished expansion, so handle_expand_keyword
    // drops it.
    bool other_fields = false;
};

// Clipboard text is appended after the body has been cut into parts, so a "{Name}" inside it stays
// literal.
Filled fill_clipboard(std::string_view body, std::string_view clipboard) {
    Filled out;
    for (const BodyPart& part : parse_snippet_body(body)) {
        if (!part.field) out.text += part.text;
        else if (is_clipboard_field(part.text)) out.text += clipboard;
        else out.other_fields = true;
    }
    return out;
}

// --- Fill-in fields ---------------------------------------------------------
//
// A field's kind comes from its default, so a body stays plain text:
//   {Name} or {Name=words}        text, starting with the words
//   {Name=lines} {Name=lines:w}   several lines, starting with w
//   {Name=date} {Name=date:FMT}   a date, starting with today written in FMT
//                                 (YYYY, MM and DD are replaced; YYYY-MM-DD
//                                 when no format is given)
//   {Name=a|b|c}                  a choice of a, b or c, starting with a
//   {Name=[x] words} {Name=[ ] w} a tick box, ticked or not; ticked, the
//                                 field's text is the words, else nothing

constexpr std::string_view kDateFormat = "YYYY-MM-DD";

struct FieldSpec {
    std::string name;
    // One of "text", "multiline", "date", "choice" or "toggle". startSnippet sends it to the
    // caller, and filled_text treats "toggle" specially.
    std::string kind = "text";
    std::vector<std::string> options;  // a choice's
    std::string format;                // a date's
    std::string on_text;               // a tick box's text when ticked
    // For a tick box this is "true" or "", not the words it stands for; filled_text turns the
    // state into on_text.
    std::string start;                 // the first answer
};

// Writes the day in the host's local time zone. The scan replaces a token wherever it stands and
// copies other characters: on 5 March 2024 "DD.MM.YYYY" gives "05.03.2024", and "MMM" gives "03M".
// Tokens are matched in capitals only.
std::string date_text(std::string_view format, int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto padded = [](int value, int width) {
        std::string digits = std::to_string(value);
        // The comparison comes before the subtraction because both sizes are unsigned: a number
        // longer than width would wrap round to a huge count of zeros.
        return std::string(digits.size() < size_t(width) ? width - digits.size() : 0, '0') + digits;
    };
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const std::string_view rest = format.substr(i);
        if (rest.starts_with("YYYY")) {
            // tm_year counts from 1900 and tm_mon from 0, hence the additions here and for the
            // month.
            out += padded(local.tm_year + 1900, 4);
            i += 4;
        } else if (rest.starts_with("MM")) {
            out += padded(local.tm_mon + 1, 2);
            i += 2;
        } else if (rest.starts_with("DD")) {
            out += padded(local.tm_mday, 2);
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

// Splits at each bar, trims the pieces, and drops empty and repeated ones while keeping their
// order: "red| blue ||red" gives red and blue.
std::vector<std::string> choice_options(std::string_view fallback) {
    std::vector<std::string> options;
    size_t begin = 0;
    while (true) {
        const size_t bar = fallback.find('|', begin);
        std::string option = trimmed(fallback.substr(begin, bar == std::string_view::npos ? bar : bar - begin));
        if (!option.empty() && std::find(options.begin(), options.end(), option) == options.end())
            options.push_back(std::move(option));
        if (bar == std::string_view::npos) break;
        // After a closing bar begin equals the size, for which substr still gives an empty piece
        // rather than throwing.
        begin = bar + 1;
    }
    return options;
}

// Picks the kind from the default's form, and the order of the tests decides overlaps: "lines:a|b"
// is several lines and "[x] a|b" a tick box, because the choice is tried last.
FieldSpec field_spec(const BodyPart& part, int64_t now_ms) {
    FieldSpec f;
    f.name = part.text;
    const std::string_view d = part.default_value;
    if (d == "lines" || d.starts_with("lines:")) {
        f.kind = "multiline";
        // "lines:" is 6 characters long, so anything past that is the starting text; both "lines"
        // and "lines:" start empty.
        f.start = d.size() > 6 ? std::string(d.substr(6)) : "";
    } else if (d == "date" || d.starts_with("date:")) {
        f.kind = "date";
        // A bare "date" and "date:" with nothing after the colon both take kDateFormat.
        f.format = d.size() > 5 ? std::string(d.substr(5)) : std::string(kDateFormat);
        f.start = date_text(f.format, now_ms);
    } else if (d.starts_with("[x] ") || d.starts_with("[X] ") || d.starts_with("[ ] ")) {
        f.kind = "toggle";
        f.on_text = std::string(d.substr(4));
        // The character between the brackets tells the state: a space is unticked, x or X is
        // ticked.
        f.start = d[1] == ' ' ? "" : "true";
    } else if (auto options = choice_options(d); d.find('|') != std::string_view::npos && options.size() >= 2) {
        f.kind = "choice";
        f.options = std::move(options);
        f.start = f.options.front();
    } else {
        f.start = std::string(d);
    }
    return f;
}

// The fields to fill in, in order of first appearance, each name once (a
// name used again takes the same answer), and whether the body reads the
// clipboard.
struct Fields {
    std::vector<FieldSpec> list;
    bool reads_clipboard = false;
};

Fields fields_of(const std::vector<BodyPart>& parts, int64_t now_ms) {
    Fields out;
    for (const BodyPart& part : parts) {
        if (!part.field) continue;
        if (is_clipboard_field(part.text)) {
            out.reads_clipboard = true;
            continue;
        }
        // Names are compared exactly, and the first appearance decides kind and start: {Name=Ann}
        // followed by {Name=Bob} is one field that starts with Ann. Only the clipboard field
        // ignores case.
        const bool seen = std::any_of(out.list.begin(), out.list.end(),
                                      [&](const FieldSpec& f) { return f.name == part.text; });
        if (!seen) out.list.push_back(field_spec(part, now_ms));
    }
    return out;
}

// The body with every field filled in: an answer given for a field's name,
// else its first answer.
std::string filled_text(const std::vector<BodyPart>& parts, const Fields& fields, const Json& answers,
                        std::string_view clipboard) {
    // fields must come from fields_of on these same parts, or the search below could find nothing
    // and f would be dereferenced at the end of the list. answers must be an object whose values
    // are strings, as filling_params makes sure.
    std::string out;
    for (const BodyPart& part : parts) {
        if (!part.field) {
            out += part.text;
            continue;
        }
        if (is_clipboard_field(part.text)) {
            out += clipboard;
            continue;
        }
        const auto f = std::find_if(fields.list.begin(), fields.list.end(),
                                    [&](const FieldSpec& spec) { return spec.name == part.text; });
        const auto given = answers.find(part.text);
        // A given answer wins even when it is empty, so a user can clear a default; only a name
        // absent from answers takes the field's start.
        const std::string answer = given != answers.end() ? given->get<std::string>() : f->start;
        // Any answer other than "true" or "on" leaves the tick box's words out.
        if (f->kind == "toggle") out += (answer == "true" || answer == "on") ? f->on_text : "";
        else out += answer;
    }
    return out;
}

// The list row carries use_count under the name copyCount, and only the start of the body.
Json row_of(const Snippet& s) {
    return Json{{"id", snippet_id(s.rowid)},
                {"name", s.name},
                {"keyword", s.keyword},
                {"preview", first_chars(s.body, kPreviewChars)},
                {"copyCount", s.use_count}};
}

// --- Methods ------------------------------------------------------------------

Outcome handle_keywords(Host& host, const Json&) {
    // Snippets without a keyword are skipped, as there is nothing to match for them.
    Json list = Json::array();
    for (const Snippet& s : all_snippets(host)) {
        if (s.keyword.empty()) continue;
        list.push_back({{"id", snippet_id(s.rowid)}, {"keyword", s.keyword}, {"waitsForDelimiter", s.waits}});
    }
    return ok(std::move(list));
}

Outcome handle_snippet(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("snippet needs {id: text}");
    auto s = find_snippet(host, *id);
    // A snippet that is gone answers null, not an error.
    if (!s) return ok(nullptr);
    return ok(Json{{"name", s->name},
                   {"keyword", s->keyword},
                   {"group", s->group},
                   {"body", s->body},
                   {"waitsForDelimiter", s->waits}});
}

Outcome handle_snippets(Host& host, const Json& params) {
    std::string query;
    // A call without a query lists everything, but parameters that are neither null nor an object
    // are refused.
    if (has_param(params, "query")) {
        auto q = param_string(params, "query");
        if (!q) return fail("snippets needs {query: text}");
        query = *q;
    } else if (!params.is_null() && !params.is_object()) {
        return fail("snippets needs {query: text}");
    }
    // The same language as the history's search: the words are searched,
    // and of the filters only has: says something of a snippet (the others
    // describe a copy: its kind, program and time), so they are left out.
    const ParsedQuery parsed = parse_query(query);
    if (!parsed.problem.empty()) return fail(parsed.problem);
    std::vector<std::string> words;
    // Words are folded here and each snippet's text is folded below, which makes the search ignore
    // case.
    for (std::string_view word : query_tokens(parsed.words)) words.push_back(fold_case(std::string(word)));
    std::vector<Filter> has_filters;
    for (const Filter& f : parsed.filters)
        if (f.op == "has") has_filters.push_back(f);

    // Sections by group, the one without a group first, then A to Z without
    // regard to case; rows by name the same way.
    // A list without words or filters shows only each text's start, so only
    // that is read: a big collection's bodies stay on disk.
    std::vector<Snippet> all;
    // The shortened bodies are for display only. Once there are words or has: filters the full
    // bodies are needed, or a match beyond the start would be missed.
    if (words.empty() && has_filters.empty()) {
        Stmt stmt(host.db().handle(), "SELECT id, name, keyword, waits_for_delimiter, grp, substr(body, 1, ?), use_count "
                                      "FROM snippets ORDER BY id");
        // SQLite's substr counts characters in a text, so this reads up to 480 of them, while
        // row_of shows at most 120.
        stmt.bind(1, static_cast<int64_t>(kPreviewChars * 4));
        while (stmt.step()) all.push_back(read_row(stmt));
    } else {
        all = all_snippets(host);
    }
    // The folded group comes first in the key for sorting, with the exact one beside it: "Work"
    // and "work" are neighbours but stay two sections. The empty group sorts before every other.
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, Snippet>>> groups;
    for (Snippet& s : all) {
        if (!words.empty()) {
            // Every word must occur somewhere in the four fields, though not all in the same one.
            // The line breaks between them stop a word from matching across a border: name "ab"
            // and keyword "cd" do not match "bc".
            const std::string haystack = fold_case(s.name + "\n" + s.keyword + "\n" + s.group + "\n" + s.body);
            const bool all_found = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                return haystack.find(w) != std::string::npos;
            });
            if (!all_found) continue;
        }
        // The inequality handles both forms: a plain filter needs text_has to be true, a negated
        // one needs it to be false.
        const bool has_all = std::all_of(has_filters.begin(), has_filters.end(),
                                         [&](const Filter& f) { return text_has(s.body, f.value) != f.negated; });
        if (!has_all) continue;
        // Taken while s is still whole, as the next line moves it into its section.
        std::string key = fold_case(s.name);
        groups[{fold_case(s.group), s.group}].emplace_back(std::move(key), std::move(s));
    }
    Json sections = Json::array();
    for (auto& [key, rows] : groups) {
        // Rows arrive in id order, and the stable sort keeps it for names that are equal apart
        // from case.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json list = Json::array();
        for (const auto& [name, s] : rows) list.push_back(row_of(s));
        sections.push_back({{"group", key.second}, {"rows", std::move(list)}});
    }
    return ok(std::move(sections));
}

Outcome handle_save_snippet(Host& host, const Json& params) {
    constexpr const char* kUsage =
        "saveSnippet needs {id?: text, name: text, keyword?: text, group?: text, body: text, "
        "waitsForDelimiter?: true or false}";
    if (!params.is_object()) return fail(kUsage);
    auto name = param_string(params, "name");
    auto body = param_string(params, "body");
    if (!name || !body) return fail(kUsage);
    // An optional parameter that is present must have the right type; without this check a wrong
    // type would be read as absent by value_or below.
    for (const char* key : {"id", "keyword", "group"})
        if (has_param(params, key) && !param_string(params, key)) return fail(kUsage);
    if (has_param(params, "waitsForDelimiter") && !param_bool(params, "waitsForDelimiter")) return fail(kUsage);

    std::optional<Snippet> old;
    if (auto id = param_string(params, "id")) {
        // An id means an update, and one that no longer exists is reported instead of being saved
        // as a new snippet.
        old = find_snippet(host, *id);
        if (!old) return ok(Json{{"problem", kProblemMissing}});
    }
    Snippet s;
    s.name = trimmed(*name);
    s.body = *body;
    // A missing keyword or group is saved as empty, also on an update, whereas a missing
    // waitsForDelimiter keeps the old value, or true for a new snippet. A caller that updates
    // therefore has to send keyword and group each time.
    s.keyword = trimmed(param_string(params, "keyword").value_or(""));
    s.group = trimmed(param_string(params, "group").value_or(""));
    s.waits = param_bool(params, "waitsForDelimiter").value_or(old ? old->waits : true);
    // The body is trimmed only for this test and is stored with its blanks, which may be part of
    // the text.
    if (s.name.empty() || trimmed(s.body).empty()) return ok(Json{{"problem", kProblemEmpty}});
    if (!s.keyword.empty() && !keyword_typable(s.keyword)) return ok(Json{{"problem", kProblemKeywordInvalid}});

    Db& db = host.db();
    // The keyword check and the write share one savepoint, which is released before any event is
    // sent.
    Savepoint sp(db);
    if (!s.keyword.empty()) {
        Stmt taken(db.handle(), "SELECT 1 FROM snippets WHERE keyword = ? AND id <> ?");
        // The snippet's own row is left out, or saving it with its keyword unchanged would count
        // as a clash. For a new one 0 excludes nothing, since SQLite numbers rows from 1.
        taken.bind(1, s.keyword).bind(2, old ? old->rowid : int64_t{0});
        if (taken.step()) return ok(Json{{"problem", kProblemKeywordTaken}});
    }
    const int64_t now = host.now_ms();
    if (old) {
        Stmt update(db.handle(),
                    "UPDATE snippets SET name = ?, keyword = ?, waits_for_delimiter = ?, grp = ?, body = ?, "
                    "updated_ms = ? WHERE id = ?");
        update.bind(1, s.name).bind(2, s.keyword).bind(3, int64_t{s.waits}).bind(4, s.group).bind(5, s.body);
        update.bind(6, now).bind(7, old->rowid).step();
        s.rowid = old->rowid;
    } else {
        Stmt insert(db.handle(),
                    "INSERT INTO snippets(name, keyword, waits_for_delimiter, grp, body, created_ms, updated_ms) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, s.name).bind(2, s.keyword).bind(3, int64_t{s.waits}).bind(4, s.group).bind(5, s.body);
        insert.bind(6, now).bind(7, now).step();
        s.rowid = db.last_insert_rowid();
    }
    sp.release();
    // True only when what handle_keywords answers is different: a new name or body alone does not
    // count, nor does a change of waits while there is no keyword.
    const bool keywords_changed =
        old ? (old->keyword != s.keyword || (!s.keyword.empty() && old->waits != s.waits)) : !s.keyword.empty();
    if (keywords_changed) host.emit("keywordsChanged");
    host.emit("clipsChanged");
    return ok(Json{{"id", snippet_id(s.rowid)}});
}

Outcome handle_delete_snippet(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("deleteSnippet needs {id: text}");
    // The row is read before it is deleted because its keyword decides which events to send.
    // Deleting a snippet that is already gone succeeds quietly, without events.
    auto s = find_snippet(host, *id);
    if (!s) return ok(nullptr);
    Stmt remove(host.db().handle(), "DELETE FROM snippets WHERE id = ?");
    remove.bind(1, s->rowid).step();
    if (!s->keyword.empty()) host.emit("keywordsChanged");
    host.emit("clipsChanged");
    return ok(nullptr);
}

Outcome handle_expand_keyword(Host& host, const Json& params) {
    constexpr const char* kUsage = "expandKeyword needs {id: text, clipboard: text}";
    auto id = param_string(params, "id");
    if (!id || (has_param(params, "clipboard") && !param_string(params, "clipboard"))) return fail(kUsage);
    auto s = find_snippet(host, *id);
    if (!s) return fail(kGoneText);
    Filled filled = fill_clipboard(s->body, param_string(params, "clipboard").value_or(""));
    // Other fields need answers, which a typed keyword cannot give. The caller gets fields: true
    // and an empty text, and no use is counted.
    if (filled.other_fields) return ok(Json{{"text", ""}, {"fields", true}});
    // The text is empty when, say, the body is only {clipboard} and the clipboard holds nothing;
    // that is not counted as a use.
    if (!filled.text.empty()) {
        Stmt used(host.db().handle(), "UPDATE snippets SET use_count = use_count + 1 WHERE id = ?");
        used.bind(1, s->rowid).step();
        host.emit("clipsChanged");
    }
    return ok(Json{{"text", std::move(filled.text)}, {"fields", false}});
}

// {id, answers, clipboard} of expandSnippet and useSnippet; an error text
// for bad parameters.
struct Filling {
    std::string id;
    // Starts as an object so that filled_text can search it when the call brings no answers.
    Json answers = Json::object();
    std::string clipboard;
};

std::optional<Filling> filling_params(const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return std::nullopt;
    Filling out;
    out.id = *id;
    if (has_param(params, "answers")) {
        const Json& answers = params.at("answers");
        // A null answers is taken as none given.
        if (!answers.is_null()) {
            if (!answers.is_object()) return std::nullopt;
            // Checked here because filled_text reads each answer as a string, and the JSON library
            // throws on another type.
            for (const auto& [name, value] : answers.items())
                if (!value.is_string()) return std::nullopt;
            out.answers = answers;
        }
    }
    if (has_param(params, "clipboard")) {
        auto clipboard = param_string(params, "clipboard");
        if (!clipboard) return std::nullopt;
        out.clipboard = *clipboard;
    }
    return out;
}

Outcome handle_start_snippet(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("startSnippet needs {id: text}");
    auto s = find_snippet(host, *id);
    if (!s) return ok(Json{{"unusable", kProblemMissing}});
    // Dates are worked out at this moment, so a date field starts with today.
    const Fields fields = fields_of(parse_snippet_body(s->body), host.now_ms());
    Json list = Json::array();
    Json answers = Json::object();
    for (const FieldSpec& f : fields.list) {
        Json field{{"name", f.name}, {"defaultValue", f.start}, {"kind", f.kind}};
        if (f.kind == "choice") field["options"] = f.options;
        if (f.kind == "date") field["format"] = f.format;
        list.push_back(std::move(field));
        // The same first answers by name, in the shape expandSnippet and useSnippet accept.
        answers[f.name] = f.start;
    }
    return ok(Json{{"fields", std::move(list)}, {"answers", std::move(answers)}, {"readsClipboard", fields.reads_clipboard}});
}

// The snippet's text with the answers given; an error when the snippet is gone.
Outcome snippet_text(Host& host, const Filling& filling, std::optional<Snippet>& found) {
    // found is handed back so that handle_use_snippet can count the use without a second lookup;
    // it is set whenever the outcome has no error.
    found = find_snippet(host, filling.id);
    if (!found) return fail(kGoneText);
    const std::vector<BodyPart> parts = parse_snippet_body(found->body);
    // The first answers are worked out again here, so a date left unanswered takes the day of this
    // call, not that of startSnippet.
    return ok(filled_text(parts, fields_of(parts, host.now_ms()), filling.answers, filling.clipboard));
}

Outcome handle_expand_snippet(Host& host, const Json& params) {
    auto filling = filling_params(params);
    if (!filling) return fail("expandSnippet needs {id: text, answers: {name: text}, clipboard: text}");
    std::optional<Snippet> found;
    // Only gives the text, counting no use and sending no event; handle_use_snippet does both.
    return snippet_text(host, *filling, found);
}

Outcome handle_use_snippet(Host& host, const Json& params) {
    auto filling = filling_params(params);
    if (!filling) return fail("useSnippet needs {id: text, answers: {name: text}, clipboard: text}");
    std::optional<Snippet> found;
    Outcome text = snippet_text(host, *filling, found);
    if (text.error) return text;
    // Only a text that goes somewhere counts as a use.
    if (!text.result.get_ref<const std::string&>().empty()) {
        Stmt used(host.db().handle(), "UPDATE snippets SET use_count = use_count + 1 WHERE id = ?");
        used.bind(1, found->rowid).step();
        host.emit("clipsChanged");
    }
    return ok(Json{{"text", std::move(text.result)}});
}

}  // namespace

std::vector<BodyPart> parse_snippet_body(std::string_view body) {
    std::vector<BodyPart> parts;
    std::string literal;
    // Bytes gather in literal until a field begins, so neighbouring plain text forms one part and
    // no empty part is made: "Hi {Name}!" gives "Hi ", the field Name and "!". A brace that opens
    // no field is kept as text, and the scan goes on at the byte after it.
    for (size_t i = 0; i < body.size();) {
        if (body[i] == '{') {
            if (auto field = field_at(body, i)) {
                if (!literal.empty()) parts.push_back({false, std::move(literal), ""});
                // A moved-from string has no promised content, so it is cleared before it is used
                // again.
                literal.clear();
                parts.push_back(std::move(field->first));
                i = field->second;
                continue;
            }
        }
        literal.push_back(body[i++]);
    }
    if (!literal.empty()) parts.push_back({false, std::move(literal), ""});
    return parts;
}

bool is_clipboard_field(std::string_view name) { return fold_case(name) == "clipboard"; }

AddedSnippet add_snippet(Host& host, const SnippetFields& fields) {
    Snippet s;
    s.name = trimmed(fields.name);
    s.keyword = trimmed(fields.keyword);
    s.group = trimmed(fields.group);
    s.body = fields.body;
    // An empty id tells the caller that nothing was stored.
    if (s.name.empty() || trimmed(s.body).empty()) return {};
    Db& db = host.db();
    Savepoint sp(db);
    if (!s.keyword.empty()) {
        Stmt taken(db.handle(), "SELECT 1 FROM snippets WHERE keyword = ?");
        taken.bind(1, s.keyword);
        // Where saveSnippet reports a problem, this drops the keyword and goes on, so a file with
        // a clashing keyword still brings in its snippet.
        if (!keyword_typable(s.keyword) || taken.step()) s.keyword.clear();
    }
    const int64_t now = host.now_ms();
    Stmt insert(db.handle(),
                "INSERT INTO snippets(name, keyword, waits_for_delimiter, grp, body, created_ms, updated_ms) "
                "VALUES (?, ?, 1, ?, ?, ?, ?)");
    insert.bind(1, s.name).bind(2, s.keyword).bind(3, s.group).bind(4, s.body).bind(5, now).bind(6, now).step();
    const int64_t rowid = db.last_insert_rowid();
    sp.release();
    // The caller can compare this keyword with the one it passed to learn whether it was dropped.
    // Sending events is left to the caller as well.
    return {snippet_id(rowid), s.keyword};
}

// Must trim the same fields as add_snippet. It does not look at the table, so a keyword kept here
// may still be left off there.
SnippetFields kept_fields(const SnippetFields& fields) {
    return {trimmed(fields.name), trimmed(fields.keyword), trimmed(fields.group), fields.body};
}

std::vector<SnippetFields> snippet_list(Host& host) {
    std::vector<SnippetFields> out;
    // The rows are this loop's own copies, so their strings can be moved out.
    for (Snippet& s : all_snippets(host))
        out.push_back({std::move(s.name), std::move(s.keyword), std::move(s.group), std::move(s.body)});
    return out;
}

void register_snippet_methods(MethodTable& table) {
    // The names here also open the handlers' usage errors, so a renamed method needs its text
    // changed too.
    table["keywords"] = handle_keywords;
    table["snippet"] = handle_snippet;
    table["snippets"] = handle_snippets;
    table["saveSnippet"] = handle_save_snippet;
    table["deleteSnippet"] = handle_delete_snippet;
    table["expandKeyword"] = handle_expand_keyword;
    table["startSnippet"] = handle_start_snippet;
    table["expandSnippet"] = handle_expand_snippet;
    table["useSnippet"] = handle_use_snippet;
}

}  // namespace qf::host
