// SPDX-License-Identifier: MIT
#include "notes/note_lines.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "notes/note_common.h"
#include "notes/note_derived.h"
#include "notes/note_forms.h"
#include "notes/note_rows.h"
#include "notes/note_saving.h"

namespace qf::host::notes {

namespace {

// A form's answers and the clipboard's text a button writes are bounded, as a note's text is.
constexpr size_t kMaxAnswers = 100;
// For one answer, in bytes, checked before the answer is copied.
constexpr size_t kMaxAnswerBytes = 10000;
constexpr size_t kMaxClipboardBytes = 1024 * 1024;

// No line feed follows the last line, so a text ending in one needs an empty last entry.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The fence line `line` of a code block of `language`: the line of its
// closing fence (the last line when it has none), or nothing.
std::optional<size_t> code_block_end(const std::vector<std::string>& lines, size_t line, std::string_view language) {
    // The line number comes from the caller and may lie past the end.
    if (line >= lines.size()) return std::nullopt;
    std::string_view bare = trim(lines[line]);
    // The language must match whole: "```form" is found, "```form x" is not.
    if (!is_fence(bare) || trim(bare.substr(3)) != language) return std::nullopt;
    // Just the same three marks close the block, so a "~~~" inside a "```" block does not.
    const std::string_view fence = bare.substr(0, 3);
    size_t k = line + 1;
    while (k < lines.size() && !trim(lines[k]).starts_with(fence)) ++k;
    // Keeps the answer a valid index: an opening fence on the last line answers its own line.
    return std::min(k, lines.size() - 1);
}

// `to` is left out, so passing the closing fence's line gives the code without it; from >= to
// gives an empty text.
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
    // In "| a | [ ] |" the cells are 2 to 3 and 6 to 9, ends left out. They are offsets into the
    // line, so a caller can change a cell in place.
    std::vector<std::pair<size_t, size_t>> cells;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '|') ++i;
    size_t start = i;
    for (; i <= line.size(); ++i) {
        // With the loop's own step this passes the backslash and the byte behind it, so "\|" does
        // not end a cell.
        if (i < line.size() && line[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= line.size() || line[i] == '|') {
            size_t a = start, b = std::min(i, line.size());
            while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
            while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r')) --b;
            // An empty cell between two bars is kept, or later columns would shift; the empty rest
            // behind the closing bar is no cell.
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
    // The line numbers in the request count the lines of this split, from 0.
    std::vector<std::string> lines = split_lines(note->body);
    // Even an empty problem stops here with nothing written; the form handler uses that.
    if (auto problem = change(lines)) return fail(*problem);
    std::string body = join_lines(lines);
    // Measured after the change, since inserted lines can carry a note over the limit.
    if (body.size() > kMaxNoteBytes) return fail("a note is at most 16 MiB");
    Savepoint sp(host.db());
    const int64_t revision = write_text(host, *note, note->title, body, false);
    // Released before the event goes out, so listeners hear of a write that is already done.
    sp.release();
    host.emit("notesChanged");
    // The revision needs an object to go into; the form handler passes one, while flips and
    // buttons answer null.
    if (answer.is_object()) answer["revision"] = revision;
    return ok(std::move(answer));
}

// Looks for task, toggle and cell in that order, and the first one present decides; a request with
// more than one changes just that.
Outcome handle_note_flip(Host& host, const Json& params) {
    return change_lines(host, params, [&](std::vector<std::string>& lines) -> std::optional<std::string> {
        if (auto task = param_uint(params, "task")) {
            if (*task >= lines.size()) return "That line is past the note's end";
            // The rule derive counts tasks by, so a box that can be flipped looks the same to
            // both.
            const size_t box = task_box_at(lines[*task]);
            if (box == std::string_view::npos) return "That line holds no task";
            char& mark = lines[*task][box + 1];
            // Both "x" and "X" are cleared; a tick is written as "x".
            mark = mark == ' ' ? 'x' : ' ';
            return std::nullopt;
        }
        if (auto toggle = param_uint(params, "toggle")) {
            if (*toggle >= lines.size()) return "That line is past the note's end";
            std::string& line = lines[*toggle];
            // Works out to the index of the first byte that is no blank or tab, or the line's size
            // when there is none; substr would throw on npos.
            const size_t lead = line.size() - std::string_view(line).substr(line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t")).size();
            // Positions in low are smaller by lead than those in line, hence the additions below.
            const std::string low = lower_ascii(std::string_view(line).substr(lead));
            if (low.starts_with("<details") && low.find('>') != std::string::npos) {
                const size_t close = lead + low.find('>');
                // Searched up to the ">" alone, so the word "open" in a summary behind the tag
                // does not count.
                const bool open = low.substr(0, low.find('>')).find("open") != std::string::npos;
                line = line.substr(0, lead) + (open ? "<details>" : "<details open>") + line.substr(close + 1);
                return std::nullopt;
            }
            size_t i = lead;
            while (i < line.size() && (line[i] == '>' || line[i] == ' ')) ++i;
            // i > lead means a ">" was passed, so the "[!" stands in a quote: "> [!note]- Plan"
            // becomes "> [!note]+ Plan".
            if (i > lead && line.compare(i, 2, "[!") == 0) {
                const size_t close = line.find(']', i);
                // Without a sign right behind the "]" the callout does not fold, and the line is
                // refused below.
                if (close != std::string::npos && close + 1 < line.size() && (line[close + 1] == '-' || line[close + 1] == '+')) {
                    line[close + 1] = line[close + 1] == '-' ? '+' : '-';
                    return std::nullopt;
                }
            }
            return "That line folds nothing";
        }
        if (params.contains("cell") && params.at("cell").is_array() && params.at("cell").size() == 2) {
            // Wrapped in an object because param_uint reads a named value.
            auto row = param_uint(Json{{"v", params.at("cell")[0]}}, "v");
            auto column = param_uint(Json{{"v", params.at("cell")[1]}}, "v");
            if (!row || !column) return "cell is [row line, column]";
            if (*row >= lines.size()) return "That line is past the note's end";
            std::string& line = lines[*row];
            const auto cells = cell_ranges(line);
            if (*column >= cells.size()) return "That row has no such cell";
            const auto [start, end] = cells[*column];
            // The length is checked before the three bytes are read. Text may follow the box: "[x]
            // done" is accepted.
            if (end - start < 3 || line[start] != '[' || line[start + 2] != ']' ||
                (line[start + 1] != ' ' && line[start + 1] != 'x' && line[start + 1] != 'X'))
                return "That cell holds no tick box";
            line[start + 1] = line[start + 1] == ' ' ? 'x' : ' ';
            return std::nullopt;
        }
        return "noteFlip needs {id} and one of task, toggle, cell";
    });
}

// Checks the answers' form before the note is loaded; the fields themselves are read from the
// note's current text, not from the request.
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
    // Carries a problem with the answers out of the change, so it can be told apart from a
    // refusal.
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
        // Goes to the table's last row, so answers stand in the order they came.
        if (k < lines.size() && trim(lines[k]).starts_with('|')) {
            while (k + 1 < lines.size() && trim(lines[k + 1]).starts_with('|')) ++k;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(k + 1), row);
            return std::nullopt;
        }
        // A new table takes its columns from the form's labels, with one "---" per field, since
        // Markdown wants as many rule cells as header cells.
        std::string header = "|", rule = "|";
        for (const FormField& field : form->fields) {
            header += " " + table_cell_text(field.label) + " |";
            rule += " --- |";
        }
        // The empty line parts the table from the fence; *end is a valid index, so *end + 1 is at
        // most the end of the list.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*end + 1), {"", header, rule, row});
        return std::nullopt;
    }, Json{{"ok", true}});
    // An answer to correct is a successful reply with {problem}; the empty failure from
    // change_lines is dropped.
    if (problem) return ok(Json{{"problem", *problem}});
    return outcome;
}

// Reads the button from the note at the moment it is pressed, so the lines put in are those now
// written there.
Outcome handle_note_press_button(Host& host, const Json& params) {
    auto line = param_uint(params, "line");
    if (!line) return fail("notePressButton needs {id, line, clipboard}");
    // A request without a clipboard fills in an empty text.
    const std::string clipboard = param_string(params, "clipboard").value_or("");
    if (clipboard.size() > kMaxClipboardBytes) return fail("the clipboard's text is too long for a note's line");
    return change_lines(host, params, [&](std::vector<std::string>& lines) -> std::optional<std::string> {
        auto end = code_block_end(lines, *line, "button");
        if (!end) return "That line holds no button";
        const ButtonSpec button = read_button(code_between(lines, *line + 1, *end));
        std::vector<std::string> added;
        for (const std::string& text : button.lines) added.push_back(fill_button_line(text, host.now_ms(), clipboard));
        // Goes right behind the closing fence, so the newest press stands above earlier ones,
        // unlike form rows.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*end + 1), added.begin(), added.end());
        return std::nullopt;
    });
}

// Needs no note: the answer is the same for any request.
Outcome handle_note_block_templates(Host&, const Json&) { return ok(form_and_button_templates()); }

}  // namespace

void register_note_line_methods(MethodTable& table) {
    table["noteFlip"] = handle_note_flip;
    table["noteSubmitForm"] = handle_note_submit_form;
    table["notePressButton"] = handle_note_press_button;
    table["noteBlockTemplates"] = handle_note_block_templates;
}

}  // namespace qf::host::notes
