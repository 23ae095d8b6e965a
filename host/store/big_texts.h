// SPDX-License-Identifier: MIT
// Where the text of a big clip lives. A text of more than kIndexedTextBytes
// is kept out of its clips row, in parts of at most kBodyPartBytes (the
// table clip_parts, keyed by the clip's `body` number), for two reasons:
// - SQLite rewrites a whole row on any update, so a renewal, a use or a pin
//   of a 10 MB clip kept in its row wrote its 10 MB again;
// - each part is written in a short transaction of its own, so the other
//   writers wait for one part at most, never for the whole text.
// The clips row comes last, in one short transaction: until then the parts
// belong to no clip, and a store that stopped midway (a crash) only leaves
// parts that the next open removes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/db.h"

struct sqlite3;

namespace qf::host {

// Bounds how long one part's transaction holds the write lock.
constexpr size_t kBodyPartBytes = 1024 * 1024;

// Runs one short write of a long job: in the line protocol, under the host's
// lock and after the requests waiting for it (Host::run_unlocked).
using WriteTurn = std::function<void(const std::function<void()>&)>;

// Writes the text's parts, each in a transaction of its own taken in a turn,
// and answers the new body number. Parts end on character boundaries.
int64_t write_body(Db& db, std::string_view text, const WriteTurn& turn);
// The whole text of a body; empty when it has no parts.
std::string read_body(Db& db, int64_t body);
// The first `bytes` bytes (or fewer) of a body, read without the rest.
std::string body_prefix(Db& db, int64_t body, size_t bytes);
// Whether the body holds exactly `text`, compared part by part.
bool body_equals(Db& db, int64_t body, std::string_view text);
// Removes the parts no clip holds (left by a store that stopped midway).
void drop_orphan_parts(Db& db);
// Registers qf_body(body), the whole text of a body, and
// qf_search_body(body), the text of a body as far as the search budget
// reaches (SearchBudget).
void register_body_function(sqlite3* db);

// The text of clip `c` in SQL, wherever it is kept.
inline constexpr const char* kClipTextSql = "CASE WHEN c.body IS NULL THEN c.text ELSE qf_body(c.body) END";
// The same as a search reads it: a big text only as far as the budget of the
// search reaches.
inline constexpr const char* kSearchTextSql = "CASE WHEN c.body IS NULL THEN c.text ELSE qf_search_body(c.body) END";

// How much of the big texts one search reads, in all. A search reads, folds
// and matches big texts at 50 MB/s (non-Latin text) to 1 GB/s, so a search
// over a history of big clips (a gigabyte of them took 18 s) stays near a
// second, well within the shell's 10 s wait for its answer. The budget is
// spent in the order the search checks the clips (newest first in the
// default order): a big text past it is searched only as far as it was read.
constexpr size_t kSearchBigTextBytes = 64 * 1024 * 1024;

// While it lives, qf_search_body on this thread reads at most `bytes` of big
// texts in all; outside any, each call reads up to kSearchBigTextBytes.
class SearchBudget {
public:
    explicit SearchBudget(size_t bytes);
    ~SearchBudget();
    SearchBudget(const SearchBudget&) = delete;
    SearchBudget& operator=(const SearchBudget&) = delete;
    // Takes up to `wanted` bytes from what is left; answers how many.
    size_t take(size_t wanted);

private:
    size_t m_left;
    SearchBudget* m_outer;
};

// The bytes of big texts qf_search_body has read in this process so far, for
// the tests and benchmarks that check the budget holds.
uint64_t searched_big_text_bytes();

}  // namespace qf::host
