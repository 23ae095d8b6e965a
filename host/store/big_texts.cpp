// SPDX-License-Identifier: MIT
#include "store/big_texts.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qf::host {

namespace {

// The end of the part that starts at `start`: at most kBodyPartBytes on,
// moved back to the start of a character.
size_t part_end(std::string_view text, size_t start) {
    size_t end = std::min(text.size(), start + kBodyPartBytes);
    if (end == text.size()) return end;
    // text[back] would be the first byte of the next part. While it is a continuation byte the cut
    // lies inside a character, so it moves back to that character's lead byte. Stopping at start
    // keeps every part non-empty, which write_body's loop relies on to move forward.
    size_t back = end;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    // A run of continuation bytes that long is not UTF-8: cut where the size says.
    return back > start ? back : end;
}

// SQL function that joins all parts of a body into one text. NULL gives NULL, while a number
// without parts gives an empty text.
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
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because text is destroyed on
        // return.
        sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    sqlite3_finalize(stmt);
}

// The innermost SearchBudget alive on this thread. While there is none, each qf_search_body call
// has its own limit of kSearchBigTextBytes.
thread_local SearchBudget* t_budget = nullptr;
std::atomic<uint64_t> g_searched_bytes{0};

// The longest start of `text` that ends on a character boundary: a part cut
// by the budget would otherwise end in half a character.
size_t whole_characters(const char* text, size_t size) {
    // Steps back over at most three continuation bytes to the lead byte and compares the length it
    // announces with the bytes present. For "a" followed by E2 82, the lead E2 asks for 3 bytes
    // but 2 are there, so the answer is 1. Bytes without a lead in reach are left as they are.
    size_t at = size;
    size_t continuation = 0;
    while (at > 0 && continuation < 3 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++continuation;
    }
    if (at == 0) return size;
    const auto lead = static_cast<unsigned char>(text[at - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > continuation + 1 ? at - 1 : size;
}

// qf_search_body(body): the body's parts in order, each read (through the
// blob interface, nothing more of it) only as far as the search budget
// reaches.
void qf_search_body(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    SearchBudget* const budget = t_budget;
    size_t alone = kSearchBigTextBytes;
    // Grants part of the allowance and uses it up, so calls under one budget share it and later
    // bodies get what earlier ones left.
    const auto take = [&](size_t wanted) {
        if (budget) return budget->take(wanted);
        const size_t taken = std::min(wanted, alone);
        alone -= taken;
        return taken;
    };
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_blob* blob = nullptr;
    char* text = nullptr;
    // The message is passed on first, since closing the handles could replace it. The clean-up
    // calls do nothing on null pointers, so this works at any stage.
    const auto failed = [&](const char* message) {
        sqlite3_result_error(context, message, -1);
        sqlite3_finalize(stmt);
        sqlite3_blob_close(blob);
        sqlite3_free(text);
    };
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM clip_parts WHERE body = ? ORDER BY part", -1, &stmt, nullptr) !=
        SQLITE_OK)
        return failed(sqlite3_errmsg(db));
    sqlite3_bind_int64(stmt, 1, sqlite3_value_int64(args[0]));
    // The parts' sizes first, so the text is read once into its own buffer,
    // which SQLite takes over without a copy.
    std::vector<std::pair<int64_t, size_t>> parts;
    size_t total = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int64_t rowid = sqlite3_column_int64(stmt, 0);
        // One blob handle is moved from row to row instead of being opened anew for each part.
        const int opened = blob ? sqlite3_blob_reopen(blob, rowid)
                                : sqlite3_blob_open(db, "main", "clip_parts", "text", rowid, 0, &blob);
        if (opened != SQLITE_OK) return failed(sqlite3_errmsg(db));
        const size_t taken = take(static_cast<size_t>(sqlite3_blob_bytes(blob)));
        // Nothing left to spend. A part granted only in part empties the allowance, so only the
        // last part in the list can be cut short.
        if (taken == 0) break;
        parts.emplace_back(rowid, taken);
        total += taken;
    }
    // SQLITE_ROW is no error here: it remains when the loop stops early because the budget ran
    // out.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    // Cleared so that a later failed() does not finalize the statement twice.
    stmt = nullptr;
    // The extra byte keeps the request above zero, for which sqlite3_malloc64 returns null; an
    // empty body would otherwise be reported as out of memory.
    text = static_cast<char*>(sqlite3_malloc64(total + 1));
    if (!text) {
        sqlite3_blob_close(blob);
        sqlite3_result_error_nomem(context);
        return;
    }
    size_t at = 0;
    for (const auto& [rowid, bytes] : parts) {
        if (sqlite3_blob_reopen(blob, rowid) != SQLITE_OK ||
            sqlite3_blob_read(blob, text + at, static_cast<int>(bytes), 0) != SQLITE_OK)
            return failed(sqlite3_errmsg(db));
        at += bytes;
    }
    sqlite3_blob_close(blob);
    g_searched_bytes += total;
    sqlite3_result_text64(context, text, whole_characters(text, total), sqlite3_free, SQLITE_UTF8);
}

}  // namespace

// Budgets nest: the new one takes over and the destructor puts the outer one back, so they must
// end in reverse order on the thread that made them. What an inner budget spends is not taken from
// the outer.
SearchBudget::SearchBudget(size_t bytes) : m_left(bytes), m_outer(t_budget) { t_budget = this; }

SearchBudget::~SearchBudget() { t_budget = m_outer; }

size_t SearchBudget::take(size_t wanted) {
    const size_t taken = std::min(wanted, m_left);
    m_left -= taken;
    return taken;
}

uint64_t searched_big_text_bytes() { return g_searched_bytes.load(); }

int64_t write_body(Db& db, std::string_view text, const WriteTurn& turn) {
    int64_t body = 0;
    size_t start = 0;
    int64_t part = 0;
    // Runs at least once, so an empty text still gets a body with one empty part.
    do {
        const size_t end = part_end(text, start);
        // Each part is written in a turn of its own, so other work may come between parts. The
        // lambda refers to locals that change right after, so turn has to run it before returning.
        turn([&] {
            Savepoint sp(db);
            // The number is chosen in the same savepoint as the first insert, so it is already
            // taken when the next turn comes.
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

// Looks at the first part only, so the answer is never longer than that part, however many bytes
// are asked for.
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
        // Compares part by part without joining the body. Since every earlier part matched, at
        // never passes the end of text, where substr would throw.
        if (text.substr(at, part.size()) != part) return false;
        at += part.size();
    }
    // Catches a body that is only the start of text.
    return at == text.size();
}

void drop_orphan_parts(Db& db) {
    // The IS NOT NULL matters: with one NULL in the list, NOT IN is never true and nothing would
    // be deleted. A body that write_body has stored but no clip names yet counts as an orphan too.
    db.exec("DELETE FROM clip_parts WHERE body NOT IN (SELECT body FROM clips WHERE body IS NOT NULL)");
}

// SQLite keeps functions per connection, so each connection whose queries use these two must be
// passed here first.
void register_body_function(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "qf_body", 1, SQLITE_UTF8, nullptr, qf_body, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_search_body", 1, SQLITE_UTF8, nullptr, qf_search_body, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        throw DbError{"cannot register qf_body: " + std::string(sqlite3_errmsg(db))};
    }
}

}  // namespace qf::host
