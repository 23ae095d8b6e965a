// SPDX-License-Identifier: MIT
#include "notes/note_deleting.h"

#include "notes/note_common.h"

namespace qf::host::notes {

namespace {

// A deleted note waits this long for its undo, then goes for good.
constexpr int64_t kDeletedKeptMs = 24 * 60 * 60 * 1000;
// A purge hands back at most this many freed pages of the file at a time (4 KiB each).
constexpr int kPurgePagesGivenBack = 16384;

}  // namespace

void purge_deleted_notes(Host& host) {
    Db& db = host.db();
    const int64_t before = host.now_ms() - kDeletedKeptMs;
    {
        Stmt any(db.handle(), "SELECT 1 FROM notes WHERE deleted_ms IS NOT NULL AND deleted_ms < ? LIMIT 1");
        any.bind(1, before);
        if (!any.step()) return;
    }
    db.exec("PRAGMA secure_delete=ON");
    try {
        Savepoint sp(db);
        Stmt purge(db.handle(), "DELETE FROM notes WHERE deleted_ms IS NOT NULL AND deleted_ms < ?");
        purge.bind(1, before).step();
        sp.release();
    } catch (...) {
        db.exec("PRAGMA secure_delete=OFF");
        throw;
    }
    db.exec("PRAGMA secure_delete=OFF");
    db.give_back_free_pages(kPurgePagesGivenBack);
}

namespace {

Outcome handle_note_delete(Host& host, const Json& params) {
    auto id = note_id(params);
    if (!id) return fail("noteDelete needs {id}");
    Db& db = host.db();
    Savepoint sp(db);
    Stmt mark(db.handle(), "UPDATE notes SET deleted_ms = ? WHERE id = ? AND deleted_ms IS NULL");
    mark.bind(1, host.now_ms()).bind(2, *id).step();
    const bool deleted = db.changes() == 1;
    Stmt unpend(db.handle(), "DELETE FROM notes_pending WHERE note = ?");
    unpend.bind(1, *id).step();
    sp.release();
    if (deleted) host.emit("notesChanged");
    return ok();
}

}  // namespace

void register_note_deleting_methods(MethodTable& table) {
    table["noteDelete"] = handle_note_delete;
}

}  // namespace qf::host::notes
