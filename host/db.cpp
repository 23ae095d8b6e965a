// SPDX-License-Identifier: MIT
#include "db.h"

#include <sqlite3.h>

#include <array>

namespace qf::host {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Each entry moves the schema from version i to i + 1. Never edit a shipped
// entry: add a new one.
constexpr std::array<std::string_view, 4> kMigrations = {
    R"sql(
CREATE TABLE clips (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  head TEXT NOT NULL,
  hash INTEGER NOT NULL,
  files TEXT,
  concealed INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  origin TEXT NOT NULL DEFAULT '',
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL,
  chars INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  used_ms INTEGER NOT NULL DEFAULT 0,
  copy_count INTEGER NOT NULL DEFAULT 1,
  use_count INTEGER NOT NULL DEFAULT 0,
  pinned INTEGER NOT NULL DEFAULT 0,
  burn INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX clips_by_seq ON clips(seq);
CREATE INDEX clips_by_hash ON clips(hash);
CREATE INDEX clips_by_source ON clips(source);
CREATE INDEX clips_pinned ON clips(seq) WHERE pinned = 1;
CREATE INDEX clips_by_copies ON clips(copy_count, seq);
CREATE INDEX clips_by_use ON clips(used_ms, seq);
-- The index is keyed by seq, which a copy of the same content renews: the
-- index's own order is then newest-first, and a search can stop at a page.
CREATE VIRTUAL TABLE clips_fts USING fts5(
  head, text, content='clips', content_rowid='seq', tokenize='trigram', detail='column');
CREATE TRIGGER clips_fts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clips_fts(rowid, head, text) VALUES (new.seq, new.head, new.text);
END;
CREATE TRIGGER clips_fts_delete AFTER DELETE ON clips BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, head, text) VALUES ('delete', old.seq, old.head, old.text);
END;
CREATE TRIGGER clips_fts_update AFTER UPDATE OF seq, head, text ON clips BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, head, text) VALUES ('delete', old.seq, old.head, old.text);
  INSERT INTO clips_fts(rowid, head, text) VALUES (new.seq, new.head, new.text);
END;
CREATE TABLE labels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE clip_labels (
  label_id INTEGER NOT NULL REFERENCES labels(id) ON DELETE CASCADE,
  clip_id INTEGER NOT NULL REFERENCES clips(rowid) ON DELETE CASCADE,
  PRIMARY KEY (label_id, clip_id)
) WITHOUT ROWID;
CREATE INDEX clip_labels_by_clip ON clip_labels(clip_id);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
)sql",
    // The user's own combo per named shortcut and the shell's last report of it.
    R"sql(
CREATE TABLE hotkeys (
  action TEXT PRIMARY KEY,
  chosen TEXT,
  reported INTEGER NOT NULL DEFAULT 0,
  combo TEXT,
  problem TEXT
) WITHOUT ROWID;
)sql",
    // The nine clipboard slots and the paste stack. A stack item's place is
    // its order of collection (rising); the order of pasting is read from it.
    R"sql(
CREATE TABLE slots (
  slot INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  saved_ms INTEGER NOT NULL
);
CREATE TABLE stack_items (
  place INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  kind TEXT NOT NULL
);
CREATE TABLE stack_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  collecting INTEGER NOT NULL
);
)sql",
    // The snippet store (snippets.cpp). A keyword, when set, names one snippet.
    R"sql(
CREATE TABLE snippets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  keyword TEXT NOT NULL DEFAULT '',
  waits_for_delimiter INTEGER NOT NULL DEFAULT 1,
  grp TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE UNIQUE INDEX snippets_by_keyword ON snippets(keyword) WHERE keyword <> '';
)sql",
};

std::string message_of(sqlite3* db) { return sqlite3_errmsg(db); }

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        throw DbError{"prepare: " + message_of(db)};
    }
}

Stmt::~Stmt() { sqlite3_finalize(m_stmt); }

Stmt& Stmt::bind(int index, int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
    sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{message_of(m_db)};
}

void Stmt::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int64_t Stmt::int_at(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Stmt::text_at(int column) const {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!text) return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Stmt::is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::optional<Db> Db::open(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        error = raw ? message_of(raw) : "out of memory";
        sqlite3_close(raw);
        return std::nullopt;
    }
    Db db(raw);
    try {
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
        db.exec("PRAGMA journal_mode=WAL");
        // NORMAL in WAL mode keeps every committed transaction across a crash
        // of this process; only a power cut may lose the last ones.
        db.exec("PRAGMA synchronous=NORMAL");
        db.exec("PRAGMA foreign_keys=ON");
        db.migrate();
    } catch (const DbError& e) {
        error = e.text;
        return std::nullopt;
    }
    return db;
}

Db::Db(Db&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

Db::~Db() {
    if (m_db) sqlite3_close_v2(m_db);
}

void Db::exec(std::string_view sql) {
    std::string owned(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_db, owned.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : message_of(m_db);
        sqlite3_free(message);
        throw DbError{text};
    }
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

int Db::changes() const { return sqlite3_changes(m_db); }

int Db::schema_version() {
    Stmt stmt(m_db, "PRAGMA user_version");
    stmt.step();
    return static_cast<int>(stmt.int_at(0));
}

void Db::migrate() {
    int version = schema_version();
    if (version > static_cast<int>(kMigrations.size())) {
        throw DbError{"the database was written by a newer version (schema " + std::to_string(version) + ")"};
    }
    for (int i = version; i < static_cast<int>(kMigrations.size()); ++i) {
        exec("BEGIN IMMEDIATE");
        try {
            exec(kMigrations[static_cast<size_t>(i)]);
            exec("PRAGMA user_version=" + std::to_string(i + 1));
            exec("COMMIT");
        } catch (const DbError&) {
            exec("ROLLBACK");
            throw;
        }
    }
}

Savepoint::Savepoint(Db& db) : m_db(db) { m_db.exec("SAVEPOINT op"); }

Savepoint::~Savepoint() {
    if (m_done) return;
    try {
        m_db.exec("ROLLBACK TO op");
        m_db.exec("RELEASE op");
    } catch (const DbError&) {
    }
}

void Savepoint::release() {
    m_db.exec("RELEASE op");
    m_done = true;
}

}  // namespace qf::host
