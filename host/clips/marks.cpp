// SPDX-License-Identifier: MIT
// What the drawer does with several marked clips: `useMany` joins their
// texts into one, in the order marked, with the separator the user chose;
// `compare` sets the first two side by side, line by line, and answers the
// rows the panel draws.
#include "clips/marks.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "store/big_texts.h"
#include "settings/settings.h"

namespace qf::host {

namespace {

// Line-by-line comparison keeps a table of (lines of one) x (lines of the
// other) after the common ends are set aside; beyond this many cells the
// clips are called too long, so one request cannot take the host's memory.
constexpr size_t kMaxCompareCells = 4'000'000;
// The panel draws a comparison's first rows, this many UTF-16 units of them,
// as it draws a clip's beginning; a clip at the capture limit against a
// short one gave a row for each of its 110,000 lines.
constexpr size_t kCompareShownUnits = 20'000;

struct Readable {
    std::string text;
};

// The text a clip gives to a join or a comparison: none for a clip that is
// gone, private, or a picture (which has no text).
std::optional<Readable> readable_text(Host& host, const Json& id) {
    if (!id.is_string()) return std::nullopt;
    const std::string& given = id.get_ref<const std::string&>();
    if (given.empty() || given.size() > 18 || !std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Stmt stmt(host.db().handle(),
              std::string("SELECT kind, ") + kClipTextSql + ", concealed FROM clips c WHERE rowid = ?");
    stmt.bind(1, static_cast<int64_t>(std::stoll(given)));
    if (!stmt.step() || stmt.int_at(2) != 0 || stmt.text_at(0) == "image") return std::nullopt;
    return Readable{stmt.text_at(1)};
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
            out += text[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string merge_separator(Host& host) {
    const Json choice = setting_value(host, "mergeSeparator");
    if (choice == "comma") return ", ";
    if (choice == "space") return " ";
    if (choice == "tab") return "\t";
    if (choice == "custom") {
        const Json custom = setting_value(host, "mergeCustomSeparator");
        return custom.is_string() ? unescaped(custom.get<std::string>()) : std::string();
    }
    return "\n";
}

bool read_ids(const Json& params, Json& ids) {
    if (!params.is_object() || !params.contains("ids") || !params.at("ids").is_array()) return false;
    ids = params.at("ids");
    return std::all_of(ids.begin(), ids.end(), [](const Json& id) { return id.is_string(); });
}

// The clips still readable, joined in the order given; null when none is.
Outcome handle_use_many(Host& host, const Json& params) {
    Json ids;
    if (!read_ids(params, ids)) return fail("useMany needs ids, a list of clip ids");
    std::vector<std::string> texts;
    for (const Json& id : ids) {
        if (auto clip = readable_text(host, id)) texts.push_back(std::move(clip->text));
    }
    if (texts.empty()) return ok();
    const std::string separator = merge_separator(host);
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return ok(Json{{"text", std::move(joined)}});
}

// The lines of `text`, each without its line break (and a carriage return before it).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// JSON objects and arrays are compared by their data: keys sorted, one
// value a line, so a reordered or reformatted document reads as the same.
std::optional<std::string> as_data(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
    return parsed.dump(2);
}

// The longest beginning of `text` of at most `units` UTF-16 units, never half a character.
std::string_view first_units(std::string_view text, size_t units) {
    size_t used = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!starts_character(text[at])) continue;
        const size_t width = static_cast<unsigned char>(text[at]) >= 0xF0 ? 2 : 1;
        if (used + width > units) return text.substr(0, at);
        used += width;
    }
    return text;
}

struct DiffRow {
    const char* kind;
    std::string_view text;
};

// The rows of the comparison as the panel draws them (a mark, a blank, the
// text, a line break), up to kCompareShownUnits: the row that crosses the
// bound is cut, and `left` counts the units of the drawing not sent.
Json shown_rows(const std::vector<DiffRow>& rows) {
    Json lines = Json::array();
    size_t room = kCompareShownUnits;
    size_t left = 0;
    for (const DiffRow& row : rows) {
        const size_t units = utf16_units(row.text) + 3;
        if (left == 0 && units <= room) {
            lines.push_back(Json{{"kind", row.kind}, {"text", std::string(row.text)}});
            room -= units;
        } else if (left == 0 && room > 3) {
            const std::string_view part = first_units(row.text, room - 3);
            lines.push_back(Json{{"kind", row.kind}, {"text", std::string(part)}});
            left = units - utf16_units(part) - 3;
            room = 0;
        } else {
            left += units;
        }
    }
    return Json{{"lines", std::move(lines)}, {"left", left}};
}

// The lines of `a` and `b` as removed, added and same, by their longest
// common subsequence, with the lines of the clips numbered first so a pair
// of long lines is compared once; no rows when the two are the same, and
// nothing when the table it needs is too big.
std::optional<std::vector<DiffRow>> compare_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::unordered_map<std::string_view, uint32_t> numbers;
    const auto numbered = [&](const std::vector<std::string_view>& lines) {
        std::vector<uint32_t> out;
        out.reserve(lines.size());
        for (const std::string_view line : lines) out.push_back(numbers.try_emplace(line, static_cast<uint32_t>(numbers.size())).first->second);
        return out;
    };
    const std::vector<uint32_t> x = numbered(a);
    const std::vector<uint32_t> y = numbered(b);
    size_t head = 0;
    while (head < x.size() && head < y.size() && x[head] == y[head]) ++head;
    size_t tail = 0;
    while (tail < x.size() - head && tail < y.size() - head && x[x.size() - 1 - tail] == y[y.size() - 1 - tail]) ++tail;
    const size_t n = x.size() - head - tail;
    const size_t m = y.size() - head - tail;
    if (n == 0 && m == 0) return std::vector<DiffRow>();
    if (n > 0 && m > 0 && (n + 1) > kMaxCompareCells / (m + 1)) return std::nullopt;
    // common[i][j]: the longest common run of x[head+i..] and y[head+j..].
    std::vector<uint32_t> common((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return common[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = x[head + i] == y[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::vector<DiffRow> out;
    out.reserve(head + n + m + tail);
    for (size_t k = 0; k < head; ++k) out.push_back({"same", a[k]});
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && x[head + i] == y[head + j]) {
            out.push_back({"same", a[head + i]});
            ++i;
            ++j;
        } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
            out.push_back({"removed", a[head + i++]});
        } else {
            out.push_back({"added", b[head + j++]});
        }
    }
    for (size_t k = a.size() - tail; k < a.size(); ++k) out.push_back({"same", a[k]});
    return out;
}

Outcome handle_compare(Host& host, const Json& params) {
    Json ids;
    if (!read_ids(params, ids) || ids.size() < 2) return fail("compare needs ids, the two clips to compare");
    auto first = readable_text(host, ids[0]);
    auto second = readable_text(host, ids[1]);
    if (!first || !second) return ok();
    auto first_data = as_data(first->text);
    auto second_data = as_data(second->text);
    const bool json = first_data && second_data;
    const std::string& left = json ? *first_data : first->text;
    const std::string& right = json ? *second_data : second->text;
    const auto rows = compare_lines(lines_of(left), lines_of(right));
    if (!rows) return ok(Json{{"lines", nullptr}, {"json", json}});
    Json reply = shown_rows(*rows);
    reply["json"] = json;
    return ok(std::move(reply));
}

}  // namespace

void register_mark_methods(MethodTable& table) {
    table["useMany"] = handle_use_many;
    table["compare"] = handle_compare;
}

}  // namespace qf::host
