// SPDX-License-Identifier: MIT
#include "store/clip_extras.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

namespace qf::host {

namespace {

// The codes are stored: never renumber one. db.cpp's generated `kind` column
// names the same ones.
constexpr std::array<std::string_view, 6> kKindCodes = {"text", "url", "json", "long", "file", "image"};

// A field's place in kFields is its index in Values and in the `plain` array of extras_at, so a
// field added or moved here must be moved there too.
struct Field {
    std::string_view name;
    // The default: absent from the extras. Only copy_count's is not 0 or NULL.
    enum { Null, Zero, One } standard;
};

// In the order they are written.
constexpr std::array<Field, 11> kFields = {{
    {"concealed", Field::Zero},
    {"width", Field::Zero},
    {"height", Field::Zero},
    {"used_ms", Field::Zero},
    {"copy_count", Field::One},
    {"use_count", Field::Zero},
    {"pinned", Field::Zero},
    {"burn", Field::Zero},
    {"body", Field::Null},
    {"expires_ms", Field::Null},
    {"created_before_ms", Field::Zero},
}};

// Answers the field's index in kFields. An unknown name gives nullopt, which read_extras takes as
// extras it cannot read and qf_extras as an error.
std::optional<size_t> field_named(std::string_view name) {
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].name == name) return i;
    }
    return std::nullopt;
}

// The type is tested before the number because sqlite3_value_int64 reads NULL as 0: a NULL given
// for a Zero field is not its default, and qf_extras then refuses it.
bool is_default(const Field& field, sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    switch (field.standard) {
        case Field::Null: return type == SQLITE_NULL;
        case Field::Zero: return type == SQLITE_INTEGER && sqlite3_value_int64(value) == 0;
        case Field::One: return type == SQLITE_INTEGER && sqlite3_value_int64(value) == 1;
    }
    return false;
}

// The extras as written: ";name=number" for each field away from its default.
using Values = std::array<std::optional<int64_t>, kFields.size()>;

// Takes one ";name=number" off the front per turn: from ";width=640;pinned=1" it sets width to 640
// and leaves ";pinned=1". Fields not named keep what `values` held, and a name given twice keeps
// its last number. On false, `values` may be partly filled, so both callers give up without using
// it.
bool read_extras(std::string_view text, Values& values) {
    while (!text.empty()) {
        if (text.front() != ';') return false;
        text.remove_prefix(1);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) return false;
        const auto field = field_named(text.substr(0, equals));
        if (!field) return false;
        text.remove_prefix(equals + 1);
        // The last field has no ';' after it: find then answers npos, and min makes that the rest
        // of the text.
        const size_t end = std::min(text.find(';'), text.size());
        int64_t number = 0;
        auto [stop, ec] = std::from_chars(text.data(), text.data() + end, number);
        // from_chars stops quietly at the first character that is no digit, so "12x" would pass as
        // 12 without the second test. An empty or overflowing number sets `ec`.
        if (ec != std::errc() || stop != text.data() + end) return false;
        values[*field] = number;
        text.remove_prefix(end);
    }
    return true;
}

// Reads the old extras, applies the pairs and writes everything again in kFields order, so equal
// values give equal text whatever the order of the pairs. With ';pinned=1', 'width', 640,
// 'pinned', 0 the result is ';width=640'.
void qf_extras(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // An even count includes none at all, so past this test argv[0] exists.
    if (argc % 2 != 1) {
        sqlite3_result_error(context, "qf_extras takes the extras and pairs of a name and a value", -1);
        return;
    }
    Values values;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        if (!text || !read_extras({text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))}, values)) {
            sqlite3_result_error(context, "qf_extras: the extras cannot be read", -1);
            return;
        }
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        // Set in two steps: GCC 12 at -Os calls the optional of a conditional
        // expression "maybe uninitialized" (-Wmaybe-uninitialized), falsely.
        std::optional<size_t> field;
        if (name) field = field_named(name);
        if (!field) {
            sqlite3_result_error(context, "qf_extras: no such field", -1);
            return;
        }
        sqlite3_value* value = argv[i + 1];
        // Cleared rather than skipped, since the old extras may hold another number for this
        // field.
        if (is_default(kFields[*field], value)) {
            values[*field].reset();
        } else if (sqlite3_value_type(value) == SQLITE_INTEGER) {
            values[*field] = sqlite3_value_int64(value);
        } else {
            // Every field is a number (or NULL where that is its default).
            sqlite3_result_error(context, "qf_extras: a field holds a number", -1);
            return;
        }
    }
    std::string out;
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (!values[i]) continue;
        out += ';';
        out += kFields[i].name;
        out += '=';
        out += std::to_string(*values[i]);
    }
    if (out.empty()) {
        sqlite3_result_null(context);
    } else {
        // SQLITE_TRANSIENT has SQLite copy the text, as `out` is gone once this returns.
        sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

}  // namespace

ClipExtras extras_at(const Stmt& row, int column) {
    ClipExtras out;
    if (row.is_null(column)) return out;
    Values values;
    if (!read_extras(row.text_view_at(column), values)) throw DbError{"a clip's extras cannot be read"};
    // Matched to kFields by position. The two nullptrs stand for body and expires_ms, which are
    // optional and set by name below. The assert checks the count only: two entries swapped would
    // still compile and fill the wrong members.
    int64_t* plain[] = {&out.concealed, &out.width, &out.height, &out.used_ms, &out.copy_count, &out.use_count,
                        &out.pinned, &out.burn, nullptr, nullptr, &out.created_before_ms};
    static_assert(std::size(plain) == kFields.size());
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (!values[i]) continue;
        if (plain[i]) *plain[i] = *values[i];
    }
    out.body = values[*field_named("body")];
    out.expires_ms = values[*field_named("expires_ms")];
    return out;
}

// The code is the kind's place in kKindCodes, so "json" gives 2.
Sql::Value kind_code(std::string_view kind) {
    for (size_t i = 0; i < kKindCodes.size(); ++i) {
        if (kKindCodes[i] == kind) return static_cast<int64_t>(i);
    }
    return std::string(kind);
}

// A known kind is bound as an integer and any other as text. The kind_code column is declared
// without a type, so it stores either as it comes.
void bind_kind(Stmt& stmt, int index, std::string_view kind) {
    const Sql::Value code = kind_code(kind);
    if (const auto* number = std::get_if<int64_t>(&code)) {
        stmt.bind(index, *number);
    } else {
        stmt.bind(index, std::get<std::string>(code));
    }
}

void register_extras_function(sqlite3* db) {
    // The -1 accepts any number of arguments, and qf_extras checks the count itself. Db::open
    // registers it before migrating, as a migration that rebuilds `clips` calls it.
    if (sqlite3_create_function_v2(db, "qf_extras", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, qf_extras,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw DbError{"cannot register qf_extras: " + std::string(sqlite3_errmsg(db))};
    }
}

}  // namespace qf::host
