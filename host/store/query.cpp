// SPDX-License-Identifier: MIT
#include "store/query.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>
#include <optional>

#include "store/big_texts.h"
#include "store/clip_order.h"
#include "text/picture_finds.h"
#include "store/search.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A day count bigger than this reaches back past any history.
constexpr int kMaxDaysBack = 100000;
constexpr int64_t kDayMs = 86'400'000;
// The kind of plain text, which the kinds' index leaves out (db.cpp).
constexpr std::string_view kPlainTextKind = "text";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_link(std::string_view text) {
    for (std::string_view scheme : {"https://", "http://", "ftp://", "www."}) {
        for (size_t at = 0; at + scheme.size() < text.size(); ++at) {
            if (equals_ci(text.substr(at, scheme.size()), scheme) && !is_blank(text[at + scheme.size()]) &&
                (at == 0 || !is_alpha(text[at - 1]))) {
                return true;
            }
        }
    }
    return false;
}

bool is_local_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.'; }

// Some name@domain.tld: a name before the "@", and after it labels joined
// by dots, the last of two letters or more.
bool has_email(std::string_view text) {
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (at == 0 || !is_local_char(text[at - 1])) continue;
        size_t end = at + 1;
        while (end < text.size() && is_domain_char(text[end])) ++end;
        std::string_view domain = text.substr(at + 1, end - at - 1);
        while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
        const size_t dot = domain.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        std::string_view top = domain.substr(dot + 1);
        if (top.size() >= 2 && std::all_of(top.begin(), top.end(), is_alpha)) return true;
    }
    return false;
}

// A telephone number, as the picture finds mark one.
bool has_phone(std::string_view text) { return !find_phones(text).empty(); }

bool has_number(std::string_view text) { return std::any_of(text.begin(), text.end(), is_digit); }

// Source code: two kinds of sign of it or more. Braces with statements,
// operators prose rarely holds, a line opening with a keyword, statements
// ending in ";" on two lines, a tag closing.
bool has_code(std::string_view text) {
    int signs = 0;
    if (text.find('{') != std::string_view::npos && text.find('}') != std::string_view::npos) ++signs;
    for (std::string_view op : {"=>", "->", "::", "==", "!=", "&&", "||", "+=", "</", "/>"}) {
        if (text.find(op) != std::string_view::npos) {
            ++signs;
            break;
        }
    }
    int statement_lines = 0;
    bool keyword_line = false;
    size_t lines = 0;
    for (size_t start = 0; start <= text.size() && lines < 2000; ++lines) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.empty() && (line.back() == ';' || line.back() == '{')) ++statement_lines;
        for (std::string_view word : {"def ", "function ", "class ", "import ", "#include", "return ", "const ",
                                      "let ", "var ", "fn ", "public ", "private ", "if (", "for (", "while (",
                                      "SELECT ", "package ", "using ", "#!/"}) {
            if (line.substr(0, word.size()) == word) keyword_line = true;
        }
        start = end + 1;
    }
    if (statement_lines >= 2) ++signs;
    if (keyword_line) ++signs;
    return signs >= 2;
}

void qf_has(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* raw = static_cast<const char*>(sqlite3_value_blob(args[0]));
    std::string_view text(raw ? raw : "", static_cast<size_t>(sqlite3_value_bytes(args[0])));
    const auto* what = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    sqlite3_result_int(context, text_has(text, what ? what : "") ? 1 : 0);
}

// Kept in clip_facts: a change to what text_has finds needs a migration
// that indexes the texts again.
void qf_has_bits(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* raw = static_cast<const char*>(sqlite3_value_blob(args[0]));
    std::string_view text(raw ? raw : "", static_cast<size_t>(sqlite3_value_bytes(args[0])));
    int64_t bits = 0;
    for (size_t k = 0; k < std::size(kHasKinds); ++k) {
        if (text_has(text, kHasKinds[k])) bits |= int64_t{1} << k;
    }
    sqlite3_result_int64(context, bits);
}

// The bit of a has: value; 0 for a value text_has does not know.
int64_t has_bit(const std::string& value) {
    for (size_t k = 0; k < std::size(kHasKinds); ++k) {
        if (value == kHasKinds[k]) return int64_t{1} << k;
    }
    return 0;
}

// A date value as a moment: today, yesterday or <n>d. False when the value
// is none of these.
bool date_value(const std::string& value, const FilterContext& context, int64_t& ms) {
    if (value == "today") {
        ms = context.day_start(context.now_ms, 0);
        return true;
    }
    if (value == "yesterday") {
        ms = context.day_start(context.now_ms, 1);
        return true;
    }
    if (value.size() < 2 || value.back() != 'd') return false;
    std::string_view number(value.data(), value.size() - 1);
    if (!std::all_of(number.begin(), number.end(), is_digit)) return false;
    int days = kMaxDaysBack;
    if (number.size() <= 6) std::from_chars(number.data(), number.data() + number.size(), days);
    days = std::min(days, kMaxDaysBack);
    // "This week" is after:7d: the last seven days up to now.
    ms = context.now_ms - static_cast<int64_t>(days) * kDayMs;
    return true;
}

// "(?, ?, ?)" for a list of values, each bound.
template <typename T>
Sql in_list(const std::vector<T>& values) {
    Sql list("(");
    for (size_t k = 0; k < values.size(); ++k) list.add(k == 0 ? "?" : ", ?", Sql::Value(values[k]));
    return list.add(")");
}

}  // namespace

std::vector<std::string_view> query_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < text.size();) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        // name:"a value with blanks": the first colon-and-quote of the run
        // opens a value that ends at the next double quote.
        const size_t opening = text.substr(i, end - i).find(":\"");
        if (opening != std::string_view::npos) {
            const size_t closing = text.find('"', i + opening + 2);
            if (closing != std::string_view::npos) end = closing + 1;
        }
        tokens.push_back(text.substr(i, end - i));
        i = end;
    }
    return tokens;
}

ParsedQuery parse_query(std::string_view text) {
    ParsedQuery parsed;
    if (count_chars(text) > kMaxQueryChars) {
        parsed.problem = "The search is too long: at most 4,000 characters";
        return parsed;
    }
    for (std::string_view token : query_tokens(text)) {
        std::string_view rest = token;
        const bool negated = rest.size() > 1 && rest.front() == '-';
        if (negated) rest.remove_prefix(1);
        const size_t colon = rest.find(':');
        std::string op = colon == std::string_view::npos ? "" : ascii_lower(rest.substr(0, colon));
        if (op != "type" && op != "app" && op != "has" && op != "after" && op != "before") {
            if (!parsed.words.empty()) parsed.words += ' ';
            parsed.words += token;
            continue;
        }
        std::string_view value = rest.substr(colon + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) continue;
        // Program names keep their case (they are compared folded); the
        // other values are words of this language.
        Filter filter{op, op == "app" ? std::string(value) : ascii_lower(value), negated};
        if (std::find(parsed.filters.begin(), parsed.filters.end(), filter) != parsed.filters.end()) continue;
        if (parsed.filters.size() == kMaxFilters) {
            parsed.problem = "The search has too many filters: at most 64";
            return parsed;
        }
        parsed.filters.push_back(std::move(filter));
    }
    return parsed;
}

int64_t local_day_start(int64_t ms, int days_back) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday -= days_back;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

Sql filter_sql(const std::vector<Filter>& filters, const FilterContext& context, std::vector<int64_t>* wanted_apps,
               std::vector<CandidateSet>* candidates) {
    Sql sql;
    std::vector<std::string> kinds, not_kinds;
    std::vector<int64_t> apps, not_apps;
    bool some_app = false;
    // What the has: filters ask of qf_has_bits: bits that must be set, bits
    // that must not; `unknown` when one asks for a value no text holds.
    int64_t has_set = 0, has_clear = 0;
    bool has_unknown = false, some_has = false;
    // The dates as one span [from, until).
    std::optional<int64_t> from, until;
    for (const auto& f : filters) {
        if (f.op == "has") {
            some_has = true;
            const int64_t bit = has_bit(f.value);
            if (f.negated) {
                has_clear |= bit;
            } else {
                has_set |= bit;
                has_unknown = has_unknown || bit == 0;
            }
        }
        if (f.op == "type") {
            (f.negated ? not_kinds : kinds).push_back(f.value);
        } else if (f.op == "app") {
            some_app = some_app || !f.negated;
            const std::string wanted = fold_case(f.value);
            for (const auto& [id, name] : context.apps) {
                if (fold_case(name) == wanted) (f.negated ? not_apps : apps).push_back(id);
            }
        } else if (f.op == "has") {
            sql.add(f.negated ? " AND NOT qf_has(" : " AND qf_has(")
                .add(kSearchTextSql)
                .add(", ?)", Sql::Value(f.value));
        } else {
            int64_t ms = 0;
            if (!date_value(f.value, context, ms)) {
                if (!f.negated) sql.add(" AND 0");
                continue;
            }
            const bool at_or_after = (f.op == "after") != f.negated;
            sql.add(at_or_after ? " AND c.ts_ms >= ?" : " AND c.ts_ms < ?", ms);
            if (at_or_after) {
                from = std::max(from.value_or(ms), ms);
            } else {
                until = std::min(until.value_or(ms), ms);
            }
        }
    }
    if (!kinds.empty()) sql.add(" AND c.kind IN ").add(in_list(kinds));
    if (!not_kinds.empty()) sql.add(" AND c.kind NOT IN ").add(in_list(not_kinds));
    if (some_app) {
        // No program of that name: no clip matches.
        if (apps.empty()) {
            sql.add(" AND 0");
        } else {
            sql.add(" AND c.app IN ").add(in_list(apps));
        }
    }
    if (!not_apps.empty()) sql.add(" AND (c.app IS NULL OR c.app NOT IN ").add(in_list(not_apps)).add(")");
    if (wanted_apps) *wanted_apps = apps;
    if (candidates) {
        if (some_has && (has_set != 0 || has_clear != 0 || has_unknown)) {
            // Every value of the bits that the filters admit, as words of
            // clip_facts.
            std::vector<int64_t> values;
            if (!has_unknown && (has_set & has_clear) == 0) {
                for (int64_t v = 0; v < (int64_t{1} << std::size(kHasKinds)); ++v) {
                    if ((v & has_set) == has_set && (v & has_clear) == 0) values.push_back(v);
                }
            }
            CandidateSet set;
            if (values.empty()) {
                set.condition.add("0");
            } else {
                const std::string match = facts_match('h', values);
                set.condition.add("rowid IN (" + clips_matched_by("clip_facts") + ")", match);
                set.members.add("SELECT 1 FROM clip_facts WHERE clip_facts MATCH ?", match);
                set.facts_match = match;
            }
            candidates->push_back(std::move(set));
        }
        // clips_by_kind holds every kind but plain text, which is most of a
        // history: a filter that lets plain text through is left to the walk,
        // and the others name the index's condition so the planner takes it.
        const auto has_text = [](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), kPlainTextKind) != list.end();
        };
        const Sql not_plain("kind <> '" + std::string(kPlainTextKind) + "' AND ");
        if (!kinds.empty()) {
            if (!has_text(kinds)) candidates->push_back({Sql(not_plain).add("kind || '' IN ").add(in_list(kinds))});
        } else if (!not_kinds.empty() && has_text(not_kinds)) {
            // The kinds between the excluded ones, as ranges of clips_by_kind.
            std::vector<std::string> out = not_kinds;
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            CandidateSet set;
            set.condition.add(not_plain).add("(kind || '' < ?", out.front());
            for (size_t k = 1; k < out.size(); ++k) {
                set.condition.add(" OR (kind || '' > ?", out[k - 1]).add(" AND kind || '' < ?)", out[k]);
            }
            set.condition.add(" OR kind || '' > ?)", out.back());
            candidates->push_back(std::move(set));
        }
        if (from || until) {
            // The seq ranges of the hours the span touches (clip_hours), as
            // one: a clip of the span was copied in one of them. C++ divides
            // as SQLite does (towards zero), so a time and its hour keep
            // their order either side of 1970.
            Sql hours(" FROM clip_hours WHERE 1");
            if (from) hours.add(" AND hour >= ?", *from / kHourMs);
            if (until) hours.add(" AND hour <= ?", (*until - 1) / kHourMs);
            CandidateSet set;
            // Read as the two kinds of clips (clip_order.h), each through its
            // own index.
            const auto between = [&](const char* column) {
                set.condition.add(column).add(" BETWEEN (SELECT min(low)").add(hours);
                set.condition.add(") AND (SELECT max(high)").add(hours).add(")");
            };
            set.condition.add("(moved_seq IS NULL AND ");
            between("rowid");
            set.condition.add(" OR ");
            between("moved_seq");
            set.condition.add(")");
            candidates->push_back(std::move(set));
        }
    }
    return sql;
}

std::string facts_match(char kind, const std::vector<int64_t>& values) {
    std::string match;
    for (int64_t value : values) {
        if (!match.empty()) match += " OR ";
        match += '"';
        match += kind;
        match += std::to_string(value);
        match += '"';
    }
    return match;
}

bool text_has(std::string_view text, std::string_view what) {
    if (what == "link") return has_link(text);
    if (what == "email") return has_email(text);
    if (what == "phone") return has_phone(text);
    if (what == "number") return has_number(text);
    if (what == "code") return has_code(text);
    return false;
}

void register_query_functions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(db, "qf_has", 2, flags, nullptr, qf_has, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_has_bits", 1, flags, nullptr, qf_has_bits, nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        throw DbError{"cannot register the filter functions"};
    }
}

}  // namespace qf::host
