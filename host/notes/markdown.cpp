// SPDX-License-Identifier: MIT
#include "notes/markdown.h"

#include "common/utf8.h"
#include "notes/note_forms.h"

#include <algorithm>
#include <functional>
#include <cctype>
#include <map>
#include <optional>
#include <vector>


namespace qf::host {

namespace {

// The preview renders the first this many characters of a clip.
constexpr size_t kPreviewChars = 20000;
// Marks nested deeper than this are taken as they are written.
constexpr int kMaxNesting = 8;

// The marks in force around a stretch of text. SpanReader copies the set and turns one on for each
// level of nesting, so an inner span keeps what encloses it. An empty `link` or `note` means there
// is none.
struct Marks {
    bool bold = false, italic = false, strike = false, code = false, highlight = false;
    std::string link, note;
};

// Cuts one line into spans, appended to the Json array it was given. Unmarked characters gather in
// `plain`; a mark that has its closing partner flushes them under the outer marks, then its inside
// is read again with one more mark set. An opener without a partner stays in the text as written.
class SpanReader {
public:
    explicit SpanReader(Json& out) : m_out(out) {}

    // `depth` counts the marks already open around `text`. Spans come out in reading order because
    // `plain` is flushed before anything inside a mark is added.
    void read(std::string_view text, const Marks& marks, int depth) {
        std::string plain;
        // A closing mark looked for and missing from some place on is
        // missing from every later place too: each is looked for once.
        std::map<std::string_view, size_t> missing_from;
        // Finds the next `mark` at or after `from`. The memory belongs to this one `text`; a
        // nested read has its own. It works because `i` moves forward, so a later search starts no
        // earlier than the one that failed, and a line full of unmatched openers is not scanned to
        // its end again for each of them.
        const auto closing = [&](std::string_view mark, size_t from) -> size_t {
            auto known = missing_from.find(mark);
            if (known != missing_from.end() && from >= known->second) return std::string_view::npos;
            size_t at = text.find(mark, from);
            if (at == std::string_view::npos) missing_from[mark] = from;
            return at;
        };
        // Writes the gathered characters as one span under this level's marks; does nothing when
        // there are none, so two marks side by side leave no empty span between them.
        const auto flush = [&] {
            if (!plain.empty()) add(plain, marks);
            plain.clear();
        };
        for (size_t i = 0; i < text.size();) {
            std::string_view rest = text.substr(i);
            // A backslash before a mark writes the mark as itself.
            if (rest[0] == '\\' && rest.size() > 1 && std::ispunct(static_cast<unsigned char>(rest[1]))) {
                // The backslash is dropped and the mark joins the plain text, so `\*a*` cannot
                // open italics at its first star. Before a letter, digit or space the backslash
                // stays, as the test asks for punctuation.
                plain += rest[1];
                i += 2;
                continue;
            }
            if (rest[0] == '`') {
                size_t end = closing("`", i + 1);
                // Code needs at least one character between its backticks; an empty pair falls
                // through and is written as it stands. The inside goes straight to add() rather
                // than read(), so marks within code stay as typed, and with no recursion there is
                // no need for the depth test below.
                if (end != std::string_view::npos && end > i + 1) {
                    flush();
                    Marks inner = marks;
                    inner.code = true;
                    add(std::string(text.substr(i + 1, end - i - 1)), inner);
                    i = end + 1;
                    continue;
                }
            }
            if (depth < kMaxNesting) {
                // Tried before the single `[`, which would match the same place. `[[Plan|see
                // here]]` gives the text "see here" with the note "Plan"; without a bar the target
                // is also the text shown.
                if (rest.starts_with("[[")) {
                    size_t end = closing("]]", i + 2);
                    if (end != std::string_view::npos && end > i + 2) {
                        flush();
                        std::string_view target = text.substr(i + 2, end - i - 2);
                        std::string_view shown = target;
                        if (auto bar = target.find('|'); bar != std::string_view::npos) {
                            shown = target.substr(bar + 1);
                            target = target.substr(0, bar);
                        }
                        Marks inner = marks;
                        inner.note = std::string(target);
                        add(std::string(shown), inner);
                        i = end + 2;
                        continue;
                    }
                }
                const bool picture = rest.starts_with("![");
                if (rest[0] == '[' || picture) {
                    const size_t open = i + (picture ? 2 : 1);
                    // The words between the brackets may hold no `]`. In `[a] and [b](c)` the
                    // first `[` finds the `](` after b, but "a] and [b" holds a `]`, so that
                    // bracket is written as plain text and the link is found later at `[b](c)`.
                    size_t close = closing("](", open);
                    size_t end = close == std::string_view::npos ? close : text.find(')', close + 2);
                    if (close != std::string_view::npos && end != std::string_view::npos &&
                        text.substr(open, close - open).find(']') == std::string_view::npos) {
                        flush();
                        Marks inner = marks;
                        // A picture inside a line leaves just its alt text, read for marks like
                        // any other words; its address is dropped, as a span has no place for it.
                        if (!picture) inner.link = std::string(text.substr(close + 2, end - close - 2));
                        read(text.substr(open, close - open), inner, depth + 1);
                        i = end + 1;
                        continue;
                    }
                }
                bool matched = false;
                // The two-character marks stand before the one-character ones, so `**a**` is tried
                // as bold before `*` can claim its first star.
                for (std::string_view mark : {"**", "__", "~~", "==", "*", "_"}) {
                    if (!rest.starts_with(mark)) continue;
                    // An underscore inside a word (snake_case) is no mark.
                    if (mark[0] == '_' && i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) break;
                    size_t end = closing(mark, i + mark.size());
                    // Going on to the next mark, rather than leaving the loop, lets a failed `**`
                    // be tried as `*`. That finds its partner right beside it, with nothing
                    // between, and fails too. So in `**a*` the first star is plain and the second
                    // opens italics.
                    if (end == std::string_view::npos || end == i + mark.size()) continue;
                    // A single mark followed by a space is taken as a plain sign: `2 * 3 * 4`
                    // keeps both stars. The two-character marks have no such test.
                    if (mark.size() == 1 && text.substr(i + 1, 1) == " ") continue;
                    flush();
                    Marks inner = marks;
                    if (mark == "**" || mark == "__") inner.bold = true;
                    else if (mark == "~~") inner.strike = true;
                    else if (mark == "==") inner.highlight = true;
                    else inner.italic = true;
                    read(text.substr(i + mark.size(), end - i - mark.size()), inner, depth + 1);
                    i = end + mark.size();
                    matched = true;
                    break;
                }
                if (matched) continue;
            }
            // Copies one byte at a time. The marks are ASCII and no byte of a longer UTF-8
            // character is, so such a character is not split between spans.
            plain += text[i];
            ++i;
        }
        flush();
    }

private:
    // A key is written when its mark is set and left out otherwise, so a reader of the spans must
    // take a missing key as "off".
    void add(const std::string& text, const Marks& marks) {
        Json span = {{"text", text}};
        if (marks.bold) span["bold"] = true;
        if (marks.italic) span["italic"] = true;
        if (marks.strike) span["strike"] = true;
        if (marks.code) span["code"] = true;
        if (marks.highlight) span["highlight"] = true;
        if (!marks.link.empty()) span["link"] = marks.link;
        if (!marks.note.empty()) span["note"] = marks.note;
        m_out.push_back(std::move(span));
    }
    Json& m_out;
};

// Cuts spaces and tabs from both ends and a carriage return from the back. The answer is a view
// into the same text, valid as long as that text is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// At least three of one sign, with spaces allowed between: `---` and `* * *` are rules, `--` and
// `-*-` are not.
bool is_rule(std::string_view line) {
    line = trim(line);
    if (line.size() < 3) return false;
    const char c = line[0];
    if (c != '-' && c != '*' && c != '_') return false;
    size_t count = 0;
    for (char x : line) {
        if (x == c) ++count;
        else if (x != ' ') return false;
    }
    return count >= 3;
}

// The level from 1 to 6, or 0 for no heading. There must be a space after the hashes and words
// after that: `## Plan` gives 2, while `#Plan`, `##` and seven hashes give 0. Callers use the 0 as
// "false".
int heading_level(std::string_view line) {
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes == 0 || hashes > 6 || hashes + 1 >= line.size() || line[hashes] != ' ') return 0;
    return trim(line.substr(hashes + 1)).empty() ? 0 : static_cast<int>(hashes);
}

// True for the line under a table's head, such as `|---|:--|`. At least one dash is needed, so an
// empty row `| | |` remains a row.
bool is_table_separator(std::string_view line) {
    line = trim(line);
    bool dash = false;
    for (char c : line) {
        if (c == '-') dash = true;
        else if (c != '|' && c != ':' && c != ' ') return false;
    }
    return dash;
}

// One bar is dropped at each end, so `| a | b |` gives "a" and "b" without empty cells around
// them. The cells are views into `line` and keep their backslashes: markdown_spans() reads the
// escapes for the drawn cell, unescaped() for the raw one.
std::vector<std::string_view> table_cells(std::string_view line) {
    line = trim(line);
    if (line.starts_with('|')) line.remove_prefix(1);
    if (line.ends_with('|')) line.remove_suffix(1);
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '\\') {
            ++i;  // an escaped character, "\\|" among them, ends no cell
            continue;
        }
        if (i >= line.size() || line[i] == '|') {
            cells.push_back(trim(line.substr(start, std::min(i, line.size()) - start)));
            start = i + 1;
        }
    }
    return cells;
}

// A cell's text with its backslash escapes read.
std::string unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) ++i;
        out += text[i];
    }
    return out;
}

// A list item: its indent, marker and the words after it.
struct Item {
    int depth;
    std::string marker;  // bullet, number or task
    std::string number;
    bool checked = false;
    std::string_view words;
};

// Reads the indent, then a bullet, a task box or a number; nothing when the line is no item. Pass
// the line untrimmed where depth matters, since it comes from the leading blanks. `words` is a
// view into `line`.
std::optional<Item> list_item(std::string_view line) {
    int columns = 0;
    size_t i = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) columns += line[i] == '\t' ? 4 : 1;
    std::string_view rest = line.substr(i);
    // Two columns make a level and a tab counts as four: three spaces give depth 1, one tab gives
    // 2. From 32 columns on the depth stays at 16.
    Item item{std::min(columns / 2, 16), "bullet", "", false, {}};
    if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
        rest.remove_prefix(2);
        // A box counts as a task when it ends the line or a space follows it, so `- [x](page)`
        // stays a bullet whose words begin with a link.
        if (rest.size() >= 3 && rest[0] == '[' && rest[2] == ']' && (rest[1] == ' ' || rest[1] == 'x' || rest[1] == 'X') &&
            (rest.size() == 3 || rest[3] == ' ')) {
            item.marker = "task";
            item.checked = rest[1] != ' ';
            // Takes the box and its space, four characters, or three when the box ends the line.
            rest.remove_prefix(std::min<size_t>(4, rest.size()));
        }
    } else {
        size_t digits = 0;
        while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        // At most nine digits are counted, so in a ten-digit number the tenth stands where the dot
        // or bracket should be and the line is no item. `12. milk` has two digits, gives the
        // number "12." and leaves "milk" after four characters are removed.
        if (digits == 0 || digits + 1 >= rest.size() || (rest[digits] != '.' && rest[digits] != ')') || rest[digits + 1] != ' ') {
            return std::nullopt;
        }
        item.marker = "number";
        item.number = std::string(rest.substr(0, digits + 1));
        rest.remove_prefix(digits + 2);
    }
    item.words = trim(rest);
    return item;
}

// Changes single bytes and keeps the length, so a position found in the lowered copy also fits the
// original; the reading of a toggle's summary relies on that. The cast keeps bytes above 127 from
// reaching tolower() as negative values.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a line opens a toggle ("<details>" or "<details open>"), and open.
std::optional<bool> details_open(std::string_view bare) {
    const std::string low = lower_ascii(bare);
    if (!low.starts_with("<details") || low.find('>') == std::string::npos) return std::nullopt;
    // What stands between `<details`, eight characters, and the first `>`. It must be empty or
    // start with a space, so a longer tag name such as `<detailsx>` opens no toggle.
    const std::string_view attributes = std::string_view(low).substr(8, low.find('>') - 8);
    if (!attributes.empty() && attributes[0] != ' ') return std::nullopt;
    return attributes.find("open") != std::string_view::npos;
}

// Lines count from 0.
Json block(const char* kind, size_t line) { return Json{{"kind", kind}, {"line", line}}; }

// A list item's block, inside `quote` levels of quotes.
Json item_block(const Item& item, size_t line, int quote) {
    Json b = block("item", line);
    b["depth"] = item.depth;
    b["quote"] = quote;
    b["marker"] = item.marker;
    // `number` is present for numbered items and `checked` for tasks; other items lack these keys.
    if (!item.number.empty()) b["number"] = item.number;
    if (item.marker == "task") b["checked"] = item.checked;
    b["spans"] = markdown_spans(item.words);
    return b;
}

}  // namespace

Json markdown_spans(std::string_view line) {
    Json out = Json::array();
    SpanReader(out).read(line, Marks{}, 0);
    return out;
}

namespace {

// Where a block starts and what its cutting carried into it and out of it.
// The cutter keeps one per block when asked to, so that a text changed in
// one place is cut again from a little before the change to the first block
// after it that starts as it did, and no further.
struct MarkFields {
    // Above 0 for a heading, whose `title` is then kept as written, marks included.
    int level = 0;
    std::string title;
    bool toc = false;
    bool embed = false;
};

// Cuts lines into blocks. Call properties() first when starting from the top, then run() from the
// line it answers; both append to the same `blocks`, `marks`, `headings` and `tocs`. The lines,
// context and outputs are held by reference or pointer and must outlive the cutter. `marks` gets
// one entry per block, in the same order, so an index into one fits the other.
class Cutter {
public:
    Cutter(const std::vector<std::string_view>& text_lines, const NoteBlockContext* context, Json& out,
           std::vector<BlockMark>* out_marks)
        : lines(text_lines), notes(context), blocks(out), marks(out_marks) {}

    // The properties at the very start, between two lines of "---": the line after them, else 0.
    size_t properties() {
        // Without a closing `---` among the first 200 lines nothing is added and the answer is 0,
        // so run() then cuts the opening line as a rule.
        if (!lines.empty() && trim(lines[0]) == "---") {
            for (size_t end = 1; end < lines.size() && end < 200; ++end) {
                if (trim(lines[end]) != "---") continue;
                Json items = Json::array();
                for (size_t k = 1; k < end; ++k) {
                    // The first colon parts key from value: `time: 10:30` gives "time" and
                    // "10:30". Lines without a colon are passed over.
                    auto colon = lines[k].find(':');
                    if (colon == std::string_view::npos) continue;
                    items.push_back({{"key", std::string(trim(lines[k].substr(0, colon)))},
                                     {"value", std::string(trim(lines[k].substr(colon + 1)))}});
                }
                Json b = block("properties", 0);
                b["items"] = std::move(items);
                add(std::move(b), 0);
                return end + 1;
            }
        }
        return 0;
    }

    // Cuts from line `i` with `toggles` open; stops before the line where
    // `stop` says the blocks need no cutting, and answers it (the number of
    // lines when the text ran out first).
    size_t run(size_t i, int toggles, const std::function<bool(size_t line, int toggles)>& stop = {}) {
        // The toggle count is an input because a cut may start in the middle of a text: it decides
        // whether a `</details>` line closes something or is ordinary text.
        open_toggles = toggles;
        for (; i < lines.size(); ++i) {
            // Asked before each line that could start a block, never inside one. Each branch below
            // leaves `i` on the last line it used, and the loop's own step moves past it.
            if (stop && stop(i, open_toggles)) return i;
            std::string_view line = lines[i];
            std::string_view bare = trim(line);
            if (bare.starts_with("```") || bare.starts_with("~~~")) {
                // The fence ends at a line starting with the same three signs, so `~~~` inside a
                // block opened with backticks is part of the code. An unclosed fence runs to the
                // end of the text.
                const std::string_view fence = bare.substr(0, 3);
                Json b = block("code", i);
                b["language"] = std::string(trim(bare.substr(3)));
                std::string code;
                size_t k = i + 1;
                for (; k < lines.size() && !trim(lines[k]).starts_with(fence); ++k) {
                    if (k > i + 1) code += '\n';
                    code += lines[k];
                }
                const std::string language = b["language"];
                b["spans"] = code_spans(language, code);
                // Without a context the code gets its coloured spans and nothing more. A form that
                // can't be read is written as null, so the page can tell it from a block that is
                // no form.
                if (notes) {
                    if (language == "form") {
                        auto form = read_form(code);
                        b["form"] = form ? form_json(*form) : Json(nullptr);
                    } else if (language == "button") {
                        b["button"] = read_button(code).title;
                    } else if (notes->picture) {
                        if (auto picture = notes->picture(language, code)) b["picture"] = *picture;
                    }
                }
                // Moved last: the form, button and picture above still read `code`.
                b["text"] = std::move(code);
                add(std::move(b), i);
                i = k;
                continue;
            }
            // Adds no block. With no toggle open the line falls through and becomes text.
            if (open_toggles > 0 && lower_ascii(bare) == "</details>") {
                --open_toggles;
                continue;
            }
            if (auto toggle = details_open(bare)) {
                // The summary is on the same line or the next.
                std::string_view summary;
                // The first line of the toggle's contents: the one after the tag, or one further
                // when the summary has a line of its own.
                size_t body = i + 1;
                std::string_view after = trim(bare.substr(bare.find('>') + 1));
                if (after.empty() && body < lines.size()) {
                    after = trim(lines[body]);
                    if (lower_ascii(after).starts_with("<summary>")) ++body;
                    else after = {};
                }
                if (lower_ascii(after).starts_with("<summary>")) {
                    // Skips `<summary>`, nine characters. The words are cut from the original
                    // rather than the lowered copy, so they keep their capitals.
                    summary = after.substr(9);
                    if (size_t end = lower_ascii(summary).find("</summary>"); end != std::string::npos)
                        summary = summary.substr(0, end);
                }
                Json b = block("toggle", i);
                b["open"] = *toggle;
                b["spans"] = markdown_spans(trim(summary));
                add(std::move(b), i);
                if (*toggle) {
                    // Counted after add(), so the toggle's own mark holds the number open before
                    // it. A later cut that starts at this block then counts it once, not twice.
                    ++open_toggles;
                    i = body - 1;
                } else {
                    // What a closed toggle holds is left out, nested toggles too.
                    int depth = 1;
                    size_t k = body;
                    for (; k < lines.size(); ++k) {
                        const std::string low = lower_ascii(trim(lines[k]));
                        if (details_open(low)) ++depth;
                        if (low == "</details>" && --depth == 0) break;
                    }
                    // On the matching `</details>`, or past the end when there is none. The
                    // skipped lines never reach add(), so their headings are missing from a table
                    // of contents as well.
                    i = k;
                }
                continue;
            }
            // More than five characters means at least one between `![[` and `]]`. Without an
            // `embed` function such a line is cut as text.
            if (notes && notes->embed && bare.starts_with("![[") && bare.ends_with("]]") && bare.size() > 5) {
                const std::string_view target = trim(bare.substr(3, bare.size() - 5));
                Json b = block("embed", i);
                b["target"] = std::string(target);
                // Kept in a variable because items() refers to the object it is called on; a
                // temporary here could be gone before the loop ran.
                Json fields = notes->embed(target);
                for (auto& [key, value] : fields.items()) b[key] = value;
                add(std::move(b), i, {.level = 0, .title = {}, .toc = false, .embed = true});
                continue;
            }
            // Maths runs to the next line that is just `$$`, or to the end of the text. The lines
            // between are kept as written, with no marks read.
            if (bare == "$$") {
                std::string maths;
                size_t k = i + 1;
                for (; k < lines.size() && trim(lines[k]) != "$$"; ++k) {
                    if (k > i + 1) maths += '\n';
                    maths += lines[k];
                }
                Json b = block("maths", i);
                b["text"] = std::move(maths);
                add(std::move(b), i);
                i = k;
                continue;
            }
            if (bare.empty()) {
                // Blank lines are blocks too; markdown_plain() turns them back into empty lines.
                add(block("blank", i), i);
                continue;
            }
            if (int level = heading_level(bare)) {
                Json b = block("heading", i);
                b["level"] = level;
                std::string_view title = trim(bare.substr(static_cast<size_t>(level) + 1));
                b["spans"] = markdown_spans(title);
                add(std::move(b), i, {.level = level, .title = std::string(title), .toc = false, .embed = false});
                continue;
            }
            // Must come before the list test, as `* * *` would otherwise be a bullet.
            if (is_rule(bare)) {
                add(block("rule", i), i);
                continue;
            }
            if (bare == "[TOC]" || bare == "[[toc]]") {
                add(block("toc", i), i, {.level = 0, .title = {}, .toc = true, .embed = false});
                continue;
            }
            // An image block needs the whole line; a picture among other words is left to the span
            // reader. For `![cat](a.png)` the `](` is at 5, so the alt text is the 3 characters
            // from 2 and the address the 5 from 7.
            if (bare.starts_with("![") && bare.ends_with(')')) {
                size_t close = bare.find("](");
                if (close != std::string_view::npos && bare.substr(2, close - 2).find(']') == std::string_view::npos) {
                    Json b = block("image", i);
                    b["alt"] = std::string(bare.substr(2, close - 2));
                    b["src"] = std::string(bare.substr(close + 2, bare.size() - close - 3));
                    add(std::move(b), i);
                    continue;
                }
            }
            if (bare.starts_with('|')) {
                Json rows = Json::array();
                // Three lists in step, one entry per row: `rows` holds the spans to draw, `cells`
                // the raw text, `lines` where the row stands in the text. The line numbers are
                // needed because separator lines are skipped, so a row's index does not tell its
                // line.
                Json raws = Json::array();
                Json lines_of = Json::array();
                size_t k = i;
                for (; k < lines.size() && trim(lines[k]).starts_with('|'); ++k) {
                    if (is_table_separator(lines[k])) continue;
                    Json cells = Json::array();
                    Json raw = Json::array();
                    for (auto cell : table_cells(lines[k])) {
                        cells.push_back(markdown_spans(cell));
                        raw.push_back(unescaped(cell));
                    }
                    rows.push_back(std::move(cells));
                    raws.push_back(std::move(raw));
                    lines_of.push_back(k);
                }
                Json b = block("table", i);
                b["rows"] = std::move(rows);
                b["cells"] = std::move(raws);
                b["lines"] = std::move(lines_of);
                add(std::move(b), i);
                // `k` is the first line after the table and has not been used, so `i` goes one
                // before it. The first line starts with a bar, so `k` is past `i` and the loop
                // moves on.
                i = k - 1;
                continue;
            }
            if (bare.starts_with('>')) {
                int depth = 0;
                std::string_view rest = bare;
                // Blanks between the signs are allowed: `>> x` and `> > x` are both depth 2.
                while (rest.starts_with('>')) {
                    ++depth;
                    rest = trim(rest.substr(1));
                }
                // `rest` is already trimmed, so an item inside a quote has depth 0 and its nesting
                // shows in `quote` alone.
                if (auto item = list_item(rest)) {
                    add(item_block(*item, i, depth), i);
                    continue;
                }
                Json b = block("quote", i);
                b["depth"] = depth;
                if (rest.starts_with("[!")) {
                    size_t close = rest.find(']');
                    // A callout needs a name. `[!note]- Read me` has its `]` at 6 and gives the
                    // callout "note", the fold "closed" and the words "Read me". With no sign
                    // after the bracket `fold` is left out.
                    if (close != std::string_view::npos && close > 2) {
                        b["callout"] = std::string(rest.substr(2, close - 2));
                        rest = rest.substr(close + 1);
                        if (rest.starts_with('-')) b["fold"] = "closed";
                        if (rest.starts_with('+')) b["fold"] = "open";
                        if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);
                        rest = trim(rest);
                    }
                }
                b["spans"] = markdown_spans(rest);
                add(std::move(b), i);
                continue;
            }
            // Takes `line`, not `bare`: the indent gives the item its depth.
            if (auto item = list_item(line)) {
                add(item_block(*item, i, 0), i);
                continue;
            }
            // Whatever matched nothing above. One line makes one block; neighbouring lines are not
            // joined into a paragraph.
            Json b = block("text", i);
            b["spans"] = markdown_spans(bare);
            add(std::move(b), i);
        }
        return lines.size();
    }

    // The headings a table of contents lists, in order.
    Json headings = Json::array();
    // Places in `blocks` of the tables of contents. Their headings are filled in after the run,
    // since a table may list headings that come below it.
    std::vector<size_t> tocs;

private:
    // Each block goes through here, which keeps `blocks` and `marks` in step. The heading copies
    // the title before the mark takes it by move, and a table of contents notes blocks.size()
    // before the push, which is the index it is about to get.
    void add(Json b, size_t line, MarkFields fields = {}) {
        if (fields.level > 0) headings.push_back({{"level", fields.level}, {"title", fields.title}, {"line", line}});
        if (fields.toc) tocs.push_back(blocks.size());
        if (marks) marks->push_back({line, open_toggles, fields.level, std::move(fields.title), fields.toc, fields.embed});
        blocks.push_back(std::move(b));
    }

    const std::vector<std::string_view>& lines;
    const NoteBlockContext* notes;
    Json& blocks;
    std::vector<BlockMark>* marks;
    int open_toggles = 0;
};

// Gives one line more than there are newlines: "a\n" is "a" and an empty line, and an empty text
// is one empty line. markdown_blocks_again() counts the old text's lines by the same rule. The
// lines are views into `text`, without a trailing carriage return.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Cuts the whole text. Given `marks`, it replaces what they held with one entry per block, the
// form markdown_blocks_again() needs for the next change.
Json markdown_blocks(std::string_view text, const NoteBlockContext* notes, std::vector<BlockMark>* marks) {
    const std::vector<std::string_view> lines = lines_of(text);
    Json blocks = Json::array();
    if (marks) marks->clear();
    Cutter cutter(lines, notes, blocks, marks);
    cutter.run(cutter.properties(), 0);
    for (size_t at : cutter.tocs) blocks[at]["headings"] = cutter.headings;
    return blocks;
}

// Builds the same list as the cutter's own `headings`, but from marks, so it covers blocks that
// were not cut this time.
Json toc_headings(const std::vector<BlockMark>& marks) {
    Json headings = Json::array();
    for (const BlockMark& mark : marks)
        if (mark.level > 0) headings.push_back({{"level", mark.level}, {"title", mark.title}, {"line", mark.line}});
    return headings;
}

// Cuts just the stretch a change can have touched. `marks` must belong to `old`; on return they
// describe `text`. The answer says to put `blocks` in place of the `remove` blocks from `at`, with
// `shift` as the number of lines by which the later ones moved.
BlockSplice markdown_blocks_again(std::string_view old, std::string_view text, std::vector<BlockMark>& marks,
                                  const NoteBlockContext* notes) {
    const std::vector<std::string_view> lines = lines_of(text);
    // The stretch that changed: what both texts share at the start and, after that, at the end.
    const size_t most = std::min(old.size(), text.size());
    // The end is compared over at most what the start left, so the two shared parts can't overlap.
    // For "a\nb\nc\nd\ne" changed to "a\nb\nX\nd\ne" the start shares 4 bytes and the end 4.
    const size_t head = static_cast<size_t>(std::mismatch(old.begin(), old.begin() + most, text.begin()).first - old.begin());
    const size_t tail = static_cast<size_t>(
        std::mismatch(old.rbegin(), old.rbegin() + (most - head), text.rbegin()).first - old.rbegin());
    const auto old_lines = static_cast<int64_t>(std::count(old.begin(), old.end(), '\n')) + 1;
    // Below zero when lines were removed, hence the signed type.
    const int64_t shift = static_cast<int64_t>(lines.size()) - old_lines;
    // The line the change starts on, the same in both; a block sees one line past its own (a table ends
    // where a line holds no "|"), so the block before it is cut again too.
    const auto first = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(head), '\n'));
    // From `same_line` on, a line and the newline before it are in what both share at the end: it holds
    // what the old text's line `shift` lines before held.
    const size_t same_from = text.size() - tail;
    // In the example above the shared end begins at byte 5, with two newlines before it, so this
    // is 3: the line holding "d".
    const size_t same_line =
        static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(same_from), '\n')) + 1;
    // How many blocks start on or before `line`. The marks rise by line, so one less than the
    // answer is the last such block.
    auto starts_after = [&](size_t line) {
        return static_cast<size_t>(std::upper_bound(marks.begin(), marks.end(), line,
                                                    [](size_t l, const BlockMark& m) { return l < m.line; }) -
                                   marks.begin());
    };
    size_t at = starts_after(first == 0 ? 0 : first - 1);
    at = at == 0 ? 0 : at - 1;
    // Properties are read up to 200 lines into a text that starts with "---": a change among those cuts from the top.
    const auto starts_properties = [](std::string_view t) { return trim(t.substr(0, t.find('\n'))) == "---"; };
    if ((starts_properties(old) || starts_properties(text)) && at < marks.size() && marks[at].line <= 200) at = 0;
    if (marks.empty()) at = 0;

    BlockSplice splice;
    splice.at = at;
    splice.shift = shift;
    splice.blocks = Json::array();
    std::vector<BlockMark> made;
    Cutter cutter(lines, notes, splice.blocks, &made);
    // Stays at the end when `stop` finds no meeting point; all old blocks from `at` on are then
    // replaced.
    size_t resume = marks.size();
    const auto stop = [&](size_t line, int toggles) {
        if (line < same_line) return false;
        const auto old_line = static_cast<int64_t>(line) - shift;
        const size_t k = starts_after(static_cast<size_t>(old_line));
        if (k == 0 || marks[k - 1].line != static_cast<size_t>(old_line) || marks[k - 1].toggles != toggles || k - 1 < at)
            return false;
        resume = k - 1;
        return true;
    };
    // From the top, properties() must run before run() and may add its block first. Further down,
    // the old mark supplies both the line and the toggles open there; that line lies before the
    // change, so its number still holds.
    const size_t begin = at == 0 ? cutter.properties() : marks[at].line;
    cutter.run(begin, at == 0 ? 0 : marks[at].toggles, stop);
    splice.remove = resume - at;
    // Done before the erase, while `resume` is still an index into the old marks.
    for (size_t k = resume; k < marks.size(); ++k) marks[k].line = static_cast<size_t>(static_cast<int64_t>(marks[k].line) + shift);
    marks.erase(marks.begin() + static_cast<ptrdiff_t>(at), marks.begin() + static_cast<ptrdiff_t>(resume));
    marks.insert(marks.begin() + static_cast<ptrdiff_t>(at), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    // A table of contents lists every heading, the moved ones too: the caller sets the new list on every one.
    if (!cutter.tocs.empty()) {
        // Read after the marks are joined again: the cutter's own `headings` hold just those of
        // the stretch it cut.
        const Json headings = toc_headings(marks);
        for (size_t k : cutter.tocs) splice.blocks[k]["headings"] = headings;
    }
    return splice;
}

namespace {

// Joins the words of the spans and drops their marks; anything but an array gives an empty text.
std::string span_text(const Json& spans) {
    std::string out;
    if (!spans.is_array()) return out;
    for (const Json& span : spans) out += span.value("text", "");
    return out;
}

}  // namespace

// Puts the blocks' words one after another with a newline between. It cuts without a context, so
// embeds stay as the text they were written as. Blank lines and rules give an empty line, while a
// table of contents gives no line at all.
std::string markdown_plain(std::string_view text) {
    std::string out;
    // A flag rather than a test for an empty `out`, because the first block may itself be an empty
    // line that still needs its newline after it.
    bool first = true;
    for (const Json& b : markdown_blocks(text)) {
        const std::string kind = b["kind"];
        std::string line;
        if (kind == "heading" || kind == "text" || kind == "quote" || kind == "toggle") {
            line = span_text(b["spans"]);
        } else if (kind == "item") {
            // Two spaces a level: a bullet "milk" at depth 1 becomes "  • milk".
            line = std::string(2 * b.value("depth", 0), ' ');
            const std::string marker = b["marker"];
            if (marker == "number") line += b.value("number", "1.") + " ";
            else if (marker == "task") line += b.value("checked", false) ? "☑ " : "☐ ";
            else line += "• ";
            line += span_text(b["spans"]);
        } else if (kind == "code" || kind == "maths") {
            line = b["text"];
        } else if (kind == "image") {
            line = b["alt"];
        } else if (kind == "table") {
            for (const Json& row : b["rows"]) {
                if (!line.empty()) line += '\n';
                bool first_cell = true;
                for (const Json& cell : row) {
                    // Tabs between cells and newlines between rows.
                    if (!first_cell) line += '\t';
                    line += span_text(cell);
                    first_cell = false;
                }
            }
        } else if (kind == "properties") {
            for (const Json& item : b["items"]) {
                if (!line.empty()) line += '\n';
                line += item["key"].get<std::string>() + ": " + item["value"].get<std::string>();
            }
        } else if (kind == "toc") {
            continue;
        }
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

namespace {

// The text of the clip named by `id`, or nothing. `problem` is set when the id is missing or the
// call fails, and left alone when the content is not a string; the handlers start it as ok() and
// answer with it in that case.
std::optional<std::string> clip_text(Host& host, const Json& params, Outcome& problem) {
    auto id = param_string(params, "id");
    if (!id) {
        problem = fail("the Markdown methods need a clip id");
        return std::nullopt;
    }
    Outcome text = host.call("content", Json{{"id", *id}});
    if (text.error) problem = text;
    if (text.error || !text.result.is_string()) return std::nullopt;
    return text.result.get<std::string>();
}

Outcome handle_markdown_preview(Host& host, const Json& params) {
    Outcome problem = ok();
    auto text = clip_text(host, params, problem);
    if (!text) return problem;
    // The first characters only, never half of one.
    size_t cut = text->size();
    size_t chars = 0;
    for (size_t i = 0; i < text->size(); ++chars) {
        // `i` is then the first byte after 20000 whole characters. A text of exactly that many
        // ends the loop first, so `cut` stays at its size and `truncated` is false.
        if (chars == kPreviewChars) {
            cut = i;
            break;
        }
        next_code_point(*text, i, Utf8Errors::kStrict);
    }
    const bool truncated = cut < text->size();
    return ok(Json{{"blocks", markdown_blocks(std::string_view(*text).substr(0, cut))}, {"truncated", truncated}});
}

Outcome handle_markdown_plain(Host& host, const Json& params) {
    Outcome problem = ok();
    auto text = clip_text(host, params, problem);
    if (!text) return problem;
    // Reading a whole big clip grows with it: off the other requests' way.
    std::string plain;
    // Works on the copy in `text` and leaves both arguments unused; keep it so, as the work runs
    // without the host's lock.
    host.run_unlocked([&](Db&, const WriteTurn&) { plain = markdown_plain(*text); });
    return ok(std::move(plain));
}

}  // namespace

void register_markdown_methods(MethodTable& table) {
    // The preview reads a bounded number of characters, while the plain form reads the whole clip,
    // so the latter names a lane of its own.
    table["markdownPreview"] = handle_markdown_preview;
    table["markdownPlain"] = Method{handle_markdown_plain, Lane::Aside};
}

}  // namespace qf::host
