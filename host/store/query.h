// SPDX-License-Identifier: MIT
// The search field's language: search words and filters.
//
// The text is a list of tokens split at blanks; a token may hold blanks only
// as a value in double quotes after a colon (`app:"Google Chrome"`). A filter
// token is an optional "-" (the clip must not match it), one of the operators
// type, app, has, after, before in any case, a colon and a value. Every other
// token is a search word (search.h).
//
// Every filter must hold for a clip, except that several type: filters, or
// several app: filters, admit a clip that matches any one of them. A filter
// with an empty value (still being typed) is left out; a value the operator
// does not know matches no clip (and its negation every clip).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

struct sqlite3;

namespace qf::host {

// More distinct filters than this are refused with an error.
constexpr size_t kMaxFilters = 64;

struct Filter {
    std::string op;     // "type", "app", "has", "after" or "before"
    std::string value;  // without its double quotes
    bool negated = false;
    bool operator==(const Filter&) const = default;
};

struct ParsedQuery {
    // Why the text cannot be searched; empty when it can.
    std::string problem;
    // The search words, joined by single spaces.
    std::string words;
    // Each distinct filter once, in the order typed.
    std::vector<Filter> filters;
};

// The tokens of a text, as above.
std::vector<std::string_view> query_tokens(std::string_view text);

ParsedQuery parse_query(std::string_view text);

// What a history's store tells the filters: the programs (id and name) and
// where local days begin.
struct FilterContext {
    std::vector<std::pair<int64_t, std::string>> apps;
    int64_t now_ms = 0;
    // The start of the local day holding `ms`, `days_back` days earlier.
    int64_t (*day_start)(int64_t ms, int days_back) = nullptr;
};

// The start of a local day, by the system's time zone.
int64_t local_day_start(int64_t ms, int days_back);

// A condition on `clips` (no alias) that an index answers, met by every clip
// of up to kIndexedTextBytes that the filters admit (perhaps by more): when
// it leaves few clips, a search checks those rather than every text.
struct CandidateSet {
    Sql condition;
    // A query with a row for each clip of up to kIndexedTextBytes that meets
    // the condition, which counts them without reading all of them first
    // (as `seq IN (...)` would); empty for the clips meeting the condition.
    Sql members = {};
    // For a set of clip_facts words: their FTS5 query (members reads it), so
    // the newest clips can tell a big set before it is counted; else empty.
    std::string facts_match = {};
};

// The filters as " AND ..." pieces over `clips c`, every value bound; has:
// reads a big text as a search does (kSearchTextSql). When `wanted_apps` is
// given, it receives the programs a clip must be from (empty when no app:
// filter asks for one). When `candidates` is given, it receives a set for
// each kind of filter an index answers: has:, type:, after: and before:.
Sql filter_sql(const std::vector<Filter>& filters, const FilterContext& context,
               std::vector<int64_t>* wanted_apps = nullptr, std::vector<CandidateSet>* candidates = nullptr);

// The FTS5 query of clip_facts (db.cpp) that finds the clips with any of the
// values as facts of one kind: 'a' a program's id, 'h' the has: bits of a
// text of up to kIndexedTextBytes. Empty for no value.
std::string facts_match(char kind, const std::vector<int64_t>& values);

// True when the text holds what `has:<what>` asks for: link, email, phone,
// number or code. False for any other word.
bool text_has(std::string_view text, std::string_view what);

// The length of the hours clip_hours counts copies in (db.cpp).
inline constexpr int64_t kHourMs = 3'600'000;

// The has: values as bits of qf_has_bits, in this order.
inline constexpr const char* kHasKinds[] = {"link", "email", "phone", "number", "code"};

// Registers qf_has(text, what) and qf_has_bits(text) (a bit for each of
// kHasKinds the text holds; clip_facts keeps it) on the connection.
// Throws DbError.
void register_query_functions(sqlite3* db);

}  // namespace qf::host
