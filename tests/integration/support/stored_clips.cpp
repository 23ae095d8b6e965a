// SPDX-License-Identifier: MIT
#include "integration/support/stored_clips.h"

#include <sqlite3.h>

namespace qf::test {

std::optional<StoredClip> newest_clip(const std::string& data_dir) {
    sqlite3* db = nullptr;
    std::optional<StoredClip> clip;
    if (sqlite3_open_v2((data_dir + "/quillfern.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT c.kind, c.text, COALESCE(a.name, ''), c.width FROM clips c "
                               "LEFT JOIN apps a ON a.id = c.app ORDER BY c.seq DESC LIMIT 1", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto text = [&](int i) {
                const auto* t = sqlite3_column_text(stmt, i);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            clip = StoredClip{text(0), text(1), text(2), sqlite3_column_int(stmt, 3)};
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return clip;
}

}  // namespace qf::test
