// SPDX-License-Identifier: MIT
#include "notes/charts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "notes/notes.h"

namespace qf::host {

namespace {

// A chart of more points than this reads as noise.
constexpr size_t kMaxPoints = 50;
// Only the start of a long clip is looked at.
constexpr size_t kReadBytes = 64 * 1024;

// Bytes from 0x80 up count as letters, so a digit right before or after a non-ASCII letter is part
// of a word.
bool word_char(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

std::string trimmed_label(std::string_view text) {
    const auto noise = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == ':' || c == '-' ||
               c == '=' || c == '|' || c == '(' || c == ')';
    };
    while (!text.empty() && noise(text.front())) text.remove_prefix(1);
    while (!text.empty() && noise(text.back())) text.remove_suffix(1);
    // A line break or a bar inside the label would break the table row that handle_chart_from_clip
    // writes, so each becomes a space.
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r' || c == '\t' || c == '|') ? ' ' : c;
    return out.size() > 60 ? out.substr(0, 60) : out;
}

// Prints up to 10 significant digits without trailing zeros, so 1200 stays 1200 and 12.50 becomes
// 12.5.
std::string number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Answers nothing, without an error, when the clip is no text or holds fewer than two numbers; an
// error from reading the clip is passed on as it is.
Outcome handle_chart_from_clip(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("chartFromClip needs a clip id");
    Outcome text = host.call("content", Json{{"id", *id}});
    if (text.error) return text;
    if (!text.result.is_string()) return ok();
    auto points = chart_points(text.result.get_ref<const std::string&>());
    if (points.size() < 2) return ok();
    std::string body = "```chart\ntype: bar\ntitle: Chart\n| Label | Value |\n| --- | --- |\n";
    for (const auto& point : points) body += "| " + point.label + " | " + number_text(point.value) + " |\n";
    body += "```\n";
    // The note and its pending row are kept together or not at all, and the event goes out after
    // the release, when both are in place.
    Savepoint sp(host.db());
    const int64_t note = create_note(host, "Chart", body, {});
    Stmt pending(host.db().handle(), "INSERT INTO notes_pending(note) VALUES (?)");
    pending.bind(1, note).step();
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"id", std::to_string(note)}});
}

// Each pending note is handed out once, the oldest first.
Outcome handle_note_take_pending(Host& host, const Json&) {
    // The join passes over rows whose note is gone or deleted, so such a row does not hold up the
    // notes behind it.
    Stmt first(host.db().handle(),
               "SELECT p.note FROM notes_pending p JOIN notes n ON n.id = p.note WHERE n.deleted_ms IS NULL "
               "ORDER BY p.note LIMIT 1");
    if (!first.step()) return ok();
    const int64_t note = first.int_at(0);
    Stmt take(host.db().handle(), "DELETE FROM notes_pending WHERE note = ?");
    take.bind(1, note).step();
    return ok(std::to_string(note));
}

}  // namespace

// Walks the text once, and each number closes the label begun after the number before it: "Rent
// $1,200, Food 300" gives Rent 1200 and Food 300, with the comma and blanks trimmed off.
std::vector<ChartPoint> chart_points(std::string_view text) {
    if (text.size() > kReadBytes) text = text.substr(0, kReadBytes);
    std::vector<ChartPoint> points;
    size_t label_from = 0;
    for (size_t i = 0; i < text.size() && points.size() < kMaxPoints;) {
        // A number starts only where the byte before it is no word character, point or comma. This
        // keeps the 1 of Q1 out, and since the minus in 2020-2021 follows a digit, that text gives
        // 2020 and 2021, not a negative.
        const bool free = i == 0 || (!word_char(static_cast<unsigned char>(text[i - 1])) && text[i - 1] != '.' && text[i - 1] != ',');
        if (!free || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '$')) {
            ++i;
            continue;
        }
        size_t at = i;
        bool negative = false;
        if (text[at] == '-') negative = true, ++at;
        if (at < text.size() && text[at] == '$') ++at;
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++i;
            continue;
        }
        std::string digits;
        size_t end = at;
        while (end < text.size()) {
            const char c = text[end];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                digits += c;
                ++end;
            } else if (c == ',' && end + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
                ++end;  // a thousands group
            } else if (c == '.' && end + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[end + 1])) &&
                       digits.find('.') == std::string::npos) {
                digits += c;
                ++end;
            } else {
                break;
            }
        }
        // A suffix multiplies the number: 2.5k gives 2500 and 3bn gives 3000000000, while 5% stays
        // 5.
        double scale = 1;
        size_t after = end;
        if (after < text.size()) {
            const char s = static_cast<char>(std::tolower(static_cast<unsigned char>(text[after])));
            if (s == '%') ++after;
            else if (s == 'k') scale = 1e3, ++after;
            else if (s == 'm') scale = 1e6, ++after;
            else if (s == 'b') scale = 1e9, after += (after + 1 < text.size() && std::tolower(static_cast<unsigned char>(text[after + 1])) == 'n') ? 2 : 1;
        }
        if (after < text.size() && word_char(static_cast<unsigned char>(text[after]))) {
            // Runs on into a word (1.5x, 3rd): no number here.
            i = after;
            // label_from stays where it was, so in "3rd quarter 40" the value 40 gets the label
            // "3rd quarter".
            continue;
        }
        std::string label = trimmed_label(text.substr(label_from, i - label_from));
        // Two numbers with only noise between them leave no words, so the second point is named by
        // its place, such as Item 2.
        if (label.empty()) label = "Item " + std::to_string(points.size() + 1);
        double value = std::strtod(digits.c_str(), nullptr) * scale;
        points.push_back({label, negative ? -value : value});
        label_from = after;
        i = after;
    }
    return points;
}

void register_chart_methods(MethodTable& table) {
    table["chartFromClip"] = handle_chart_from_clip;
    table["noteTakePending"] = handle_note_take_pending;
}

}  // namespace qf::host
