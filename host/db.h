// SPDX-License-Identifier: MIT
// The host's SQLite store: one connection, prepared statements with bound
// parameters only, and the schema brought up to date by numbered migrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qf::host {

// One prepared statement. Bind by 1-based index, step, read columns.
class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, std::string_view value);
    Stmt& bind_null(int index);
    // True while a row is available; false when done. Errors throw DbError,
    // which the protocol turns into an error answer.
    bool step();
    void reset();

    int64_t int_at(int column) const;
    std::string text_at(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

struct DbError {
    std::string text;
};

class Db {
public:
    // Opens (creating when missing) the database file and migrates it.
    // Answers nothing and fills `error` when the file cannot be used.
    static std::optional<Db> open(const std::string& path, std::string& error);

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

private:
    explicit Db(sqlite3* db) : m_db(db) {}
    void migrate();
    sqlite3* m_db;
};

// Runs the body inside a savepoint: released on success, rolled back when the
// body throws (and the exception passed on). Nests inside an outer
// transaction, which the benchmark uses to load many clips at once.
class Savepoint {
public:
    explicit Savepoint(Db& db);
    ~Savepoint();
    void release();

private:
    Db& m_db;
    bool m_done = false;
};

}  // namespace qf::host
