// SPDX-License-Identifier: MIT
// The numbers of a clip's row that nearly every clip leaves at their default
// (a picture's size, private, pinned, burn, uses, copies again, a big text's
// body, an expiry time) are kept together in one `extras` column, as
// ";name=number" for each one that differs, or NULL: each column of a row
// costs its record a byte even when NULL or 0. `clips` reads them by their
// old names, as generated columns made of SQLite's core functions only
// (db.cpp), which any connection reads, one that distrusts the schema too
// (a backup's check); they are written through qf_extras, never by name.
// The kind is kept as a small number the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "store/db.h"

struct sqlite3;

namespace qf::host {

// What `kind_code` holds for a kind: a small number for the kinds this host
// writes, the kind's own text for any other (so no kind is ever lost).
Sql::Value kind_code(std::string_view kind);

// Binds a kind's code at `index`.
void bind_kind(Stmt& stmt, int index, std::string_view kind);

// A row's extras read back, every field at its default where the extras
// leave it out (as the generated columns read them).
struct ClipExtras {
    int64_t concealed = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t used_ms = 0;
    int64_t copy_count = 1;
    int64_t use_count = 0;
    int64_t pinned = 0;
    int64_t burn = 0;
    std::optional<int64_t> body;
    std::optional<int64_t> expires_ms;
    int64_t created_before_ms = 0;
};

// Reads the extras column at `column` of the statement's row: a page of 200
// rows reads them so, rather than through ten generated columns each.
// Throws DbError for extras it cannot read.
ClipExtras extras_at(const Stmt& row, int column);

// qf_extras(extras, name, value, name, value, ...): the extras with each
// named field set to its value, a field at its default left out, and NULL
// when none is left. A name it does not know is an error, as is a value
// other than a whole number (or NULL, for the fields whose default it is).
void register_extras_function(sqlite3* db);

}  // namespace qf::host
