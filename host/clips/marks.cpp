// SPDX-License-Identifier: MIT
// What the drawer does with several marked clips: `useMany` joins their
// texts into one, in the order marked, with the separator the user chose;
// `compare` sets the first two side by side, line by line.
#include "clips/marks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "store/big_texts.h"
#include "settings/settings.h"

namespace qf::host {

namespace {

// Line-by-line comparison keeps a table of (lines of one) x (lines of the
// other) after the common ends are set aside; beyond this many cells the
// clips are called too long, so one request cannot take the host's memory.
constexpr size_t kMaxCompareCells = 4'000'000;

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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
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

Json line(const char* kind, const std::string& text) { return Json{{"kind", kind}, {"text", text}}; }

// The lines of `a` and `b` as removed, added and same, by their longest
// common subsequence; null when the table it needs is too big.
Json compare_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const size_t n = a.size() - head - tail;
    const size_t m = b.size() - head - tail;
    if (n > 0 && m > 0 && (n + 1) > kMaxCompareCells / (m + 1)) return nullptr;
    // common[i][j]: the longest common run of a[head+i..] and b[head+j..].
    std::vector<uint32_t> common((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return common[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    Json out = Json::array();
    for (size_t k = 0; k < head; ++k) out.push_back(line("same", a[k]));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            out.push_back(line("same", a[head + i]));
            ++i;
            ++j;
        } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
            out.push_back(line("removed", a[head + i++]));
        } else {
            out.push_back(line("added", b[head + j++]));
        }
    }
    for (size_t k = a.size() - tail; k < a.size(); ++k) out.push_back(line("same", a[k]));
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
    return ok(Json{{"lines", compare_lines(lines_of(left), lines_of(right))}, {"json", json}});
}

}  // namespace

void register_mark_methods(MethodTable& table) {
    table["useMany"] = handle_use_many;
    table["compare"] = handle_compare;
}

}  // namespace qf::host
