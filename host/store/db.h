// SPDX-License-Identifier: MIT
// The host's SQLite store: one connection, prepared statements with bound
// parameters only, and the schema brought up to date by numbered migrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qf::host {

// SQL put together from fixed pieces, every value bound in order: each "?"
// of a piece takes the next value. No text a user gave ever becomes SQL.
class Sql {
public:
    using Value = std::variant<int64_t, std::string>;
    Sql() = default;
    explicit Sql(std::string_view piece) : m_text(piece) {}
    Sql& add(std::string_view piece) {
        m_text += piece;
        return *this;
    }
    // A piece holding one "?" and the value it takes.
    Sql& add(std::string_view piece, Value value) {
        m_text += piece;
        m_values.push_back(std::move(value));
        return *this;
    }
    Sql& add(const Sql& other) {
        m_text += other.m_text;
        m_values.insert(m_values.end(), other.m_values.begin(), other.m_values.end());
        return *this;
    }
    bool empty() const { return m_text.empty(); }
    const std::string& text() const { return m_text; }
    const std::vector<Value>& values() const { return m_values; }

private:
    std::string m_text;
    std::vector<Value> m_values;
};

// One prepared statement. Bind by 1-based index, step, read columns.
class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    // Prepares the SQL and binds its values.
    Stmt(sqlite3* db, const Sql& sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, std::string_view value);
    // Binds without copying: the text must stay as it is until the
    // statement is reset or gone (for big texts).
    Stmt& bind_view(int index, std::string_view value);
    Stmt& bind_blob(int index, std::string_view bytes);
    Stmt& bind_null(int index);
    // True while a row is available; false when done. Errors throw DbError,
    // which the protocol turns into an error answer.
    bool step();
    void reset();

    int64_t int_at(int column) const;
    std::string text_at(int column) const;
    // The text in place: valid until the next step, reset or the end.
    std::string_view text_view_at(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

struct DbError {
    std::string text;
};


// Who waits for a store being brought up to date is told it is working:
// bringing 100,000 clips over takes seconds of processor time (tens on a
// loaded machine), and a process that says nothing meanwhile cannot be told
// from one that hangs.
struct UpdateProgress {
    // Called with the store's version and the one it is brought to: once
    // as the first migration begins, then after each `every` of the work's
    // time, from inside that work (SQLite's progress handler), so a call
    // means the work moves.
    std::function<void(int from, int to)> tell;
    std::chrono::milliseconds every{1000};
};

// What the journal is cut back to once a checkpoint has copied it over.
inline constexpr int64_t kJournalSizeLimitBytes = 8 << 20;

class Db {
public:
    // Opens (creating when missing) the database file, registers the
    // host's SQL functions and migrates the schema to the newest version, or
    // to `max_version` when given (tests build old stores that way).
    // Answers nothing and fills `error` when the file cannot be used.
    // `progress` hears of the migrations of a store that already held a
    // schema; a new store's are quick and say nothing.
    static std::optional<Db> open(const std::string& path, std::string& error,
                                  std::optional<int> max_version = std::nullopt,
                                  const UpdateProgress& progress = {});

    Db(Db&& other) noexcept;
    Db& operator=(Db&&) = delete;
    Db(const Db&) = delete;
    ~Db();

    sqlite3* handle() const { return m_db; }
    // Runs SQL without parameters (schema, pragmas, transactions only).
    void exec(std::string_view sql);
    int64_t last_insert_rowid() const;
    int changes() const;
    int schema_version();
    // The first `bytes` bytes of a text or blob value, read without loading
    // the rest (a 10 MB text costs what its first page costs). Empty when
    // the row is gone.
    std::string read_prefix(const char* table, const char* column, int64_t rowid, size_t bytes);
    // Gives at most `most` free pages back to the file system, when more
    // than a few are free (after a big clip was deleted, or index merges).
    void give_back_free_pages(int most);
    // Copies the journal into the store as far as no reader or writer is in
    // the way. A journal left longer than a few MiB is then copied over in
    // full and started again from its beginning, waiting a moment for the
    // copy or read in progress. False when that restart found the store busy
    // for all of its wait and the journal stays long.
    bool checkpoint_journal();
    // Copies the journal over and starts it again, waiting at most `wait_ms`
    // for a checkpoint, copy or read in the way. Whether it was started again.
    bool restart_journal(int wait_ms);

private:
    explicit Db(sqlite3* db);
    void migrate(int target, const UpdateProgress& progress);
    // More than a quarter of the file's pages are free.
    bool mostly_free();
    sqlite3* m_db;
};

// Runs the body inside a write transaction: committed by release(), rolled
// back when the body throws (and the exception passed on). Outside any
// transaction it takes the write lock at once (BEGIN IMMEDIATE): another
// connection writes big clips meanwhile, and a transaction that read first
// could not write after that connection's commit. Inside an outer
// transaction (the benchmark loads many clips in one) it is a savepoint.
class Savepoint {
public:
    explicit Savepoint(Db& db);
    ~Savepoint();
    void release();

private:
    Db& m_db;
    bool m_outermost = false;
    bool m_done = false;
};

}  // namespace qf::host
