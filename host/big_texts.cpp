// SPDX-License-Identifier: MIT
#include "big_texts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qf::host {

namespace {

// The end of the part that starts at `start`: at most kBodyPartBytes on,
// moved back to the start of a character.
size_t part_end(std::string_view text, size_t start) {
    size_t end = std::min(text.size(), start + kBodyPartBytes);
    if (end == text.size()) return end;
    size_t back = end;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    // A run of continuation bytes that long is not UTF-8: cut where the size says.
    return back > start ? back : end;
}

void qf_body(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT text FROM clip_parts WHERE body = ? ORDER BY part", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_bind_int64(stmt, 1, sqlite3_value_int64(args[0]));
    std::string text;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        text.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    if (rc != SQLITE_DONE) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    } else {
        sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    sqlite3_finalize(stmt);
}

}  // namespace

int64_t write_body(Db& db, std::string_view text, const WriteTurn& turn) {
    int64_t body = 0;
    size_t start = 0;
    int64_t part = 0;
    do {
        const size_t end = part_end(text, start);
        turn([&] {
            Savepoint sp(db);
            if (part == 0) {
                Stmt next(db.handle(), "SELECT coalesce(max(body), 0) + 1 FROM clip_parts");
                next.step();
                body = next.int_at(0);
            }
            Stmt insert(db.handle(), "INSERT INTO clip_parts(body, part, text) VALUES (?, ?, ?)");
            insert.bind(1, body).bind(2, part).bind_view(3, text.substr(start, end - start)).step();
            sp.release();
        });
        start = end;
        ++part;
    } while (start < text.size());
    return body;
}

std::string read_body(Db& db, int64_t body) {
    Stmt parts(db.handle(), "SELECT text FROM clip_parts WHERE body = ? ORDER BY part");
    parts.bind(1, body);
    std::string text;
    while (parts.step()) text += parts.text_at(0);
    return text;
}

std::string body_prefix(Db& db, int64_t body, size_t bytes) {
    Stmt first(db.handle(), "SELECT rowid FROM clip_parts WHERE body = ? ORDER BY part LIMIT 1");
    first.bind(1, body);
    if (!first.step()) return {};
    return db.read_prefix("clip_parts", "text", first.int_at(0), bytes);
}

bool body_equals(Db& db, int64_t body, std::string_view text) {
    Stmt parts(db.handle(), "SELECT text FROM clip_parts WHERE body = ? ORDER BY part");
    parts.bind(1, body);
    size_t at = 0;
    while (parts.step()) {
        const std::string_view part = parts.text_view_at(0);
        if (text.substr(at, part.size()) != part) return false;
        at += part.size();
    }
    return at == text.size();
}

void drop_orphan_parts(Db& db) {
    db.exec("DELETE FROM clip_parts WHERE body NOT IN (SELECT body FROM clips WHERE body IS NOT NULL)");
}

void register_body_function(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "qf_body", 1, SQLITE_UTF8, nullptr, qf_body, nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        throw DbError{"cannot register qf_body: " + std::string(sqlite3_errmsg(db))};
    }
}

}  // namespace qf::host
