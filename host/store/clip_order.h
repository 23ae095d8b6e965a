// SPDX-License-Identifier: MIT
// The clips' order without an index of its own. A clip's seq is its row id
// until it is copied again; then it is kept in `moved_seq` (a partial index
// holds those few), and the column `seq` reads either. One counter
// (sqlite_sequence) numbers both, so a moved seq is never another clip's
// row id. The SQL here finds a clip by its seq and walks the clips in order
// with those two in mind, where a term on `seq` itself would read every row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/db.h"

namespace qf::host {

// The highest seq of the clips there are, 0 for none. "IS NOT NULL" lets the
// moved clips' partial index answer; without it every row was read.
inline constexpr const char* kHighestSeqSql =
    "max(coalesce((SELECT max(moved_seq) FROM clips WHERE moved_seq IS NOT NULL), 0), "
    "coalesce((SELECT max(rowid) FROM clips), 0))";

// The highest seq of the clips there are, read: every clip has a seq of its
// own and seq only grows, so it also bounds how many there are.
inline int64_t highest_seq(Db& db) {
    Stmt highest(db.handle(), std::string("SELECT ") + kHighestSeqSql);
    highest.step();
    return highest.int_at(0);
}

// The row id of the clip whose seq is `seq` (an SQL expression read twice):
// a moved clip's if one has it, else the row of that id, which then has it.
inline std::string clip_of_seq(std::string_view seq) {
    std::string out = "coalesce((SELECT m.rowid FROM clips m WHERE m.moved_seq = ";
    out += seq;
    out += "), ";
    out += seq;
    out += ")";
    return out;
}

// An index keyed by -seq (clips_fts, clip_facts) walked in its own order,
// each match joined to its clip as `c`; its MATCH takes the next "?".
inline std::string clips_walked_by(std::string_view index) {
    std::string out = " FROM ";
    out += index;
    out += " f JOIN clips c ON c.rowid = " + clip_of_seq("-f.rowid") + " WHERE ";
    out += index;
    out += " MATCH ?";
    return out;
}

// The row ids of the clips such an index matches, for "rowid IN (...)"; its
// MATCH takes the next "?".
inline std::string clips_matched_by(std::string_view index) {
    std::string out = "SELECT " + clip_of_seq("-x.rowid") + " FROM ";
    out += index;
    out += " x WHERE x.";
    out += index;
    out += " MATCH ?";
    return out;
}

// SELECT `columns` FROM clips c WHERE `where`, in seq order ("DESC" or
// "ASC"): the clips never moved read in row order beside the moved ones in
// their index, merged, so a LIMIT after it stops the walk early. One more
// column comes last, the seq.
inline Sql clips_in_order(std::string_view columns, const Sql& where, std::string_view direction) {
    Sql sql("SELECT ");
    sql.add(columns).add(", c.rowid AS order_key FROM clips c WHERE c.moved_seq IS NULL AND (").add(where);
    sql.add(") UNION ALL SELECT ").add(columns).add(", c.moved_seq FROM clips c WHERE c.moved_seq IS NOT NULL AND (");
    sql.add(where).add(") ORDER BY order_key ").add(direction);
    return sql;
}

}  // namespace qf::host
