// SPDX-License-Identifier: MIT
#include "notes/note_daily.h"

#include <cstdio>
#include <ctime>

#include "notes/note_common.h"
#include "notes/note_derived.h"
#include "notes/note_rows.h"

namespace qf::host::notes {

namespace {

// Answers with the id of today's note, making the note when there is none. If an earlier day left
// tasks open and the request does not say `carry`, the handler writes nothing and asks instead,
// giving their count and day. The caller then calls again with `carry` true or false to have the
// note made.
std::tm local_day(int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Zero padding makes the order of the texts the order of the days, which `daily < ?` needs:
// unpadded, "2024-3-5" would sort after "2024-3-10".
std::string day_key(int64_t now_ms) {
    const std::tm local = local_day(now_ms);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

Outcome handle_note_daily(Host& host, const Json& params) {
    Db& db = host.db();
    const std::string today = day_key(host.now_ms());
    {
        // A deleted note for today does not count, so a new one is made.
        Stmt s(db.handle(), "SELECT id FROM notes WHERE daily = ? AND deleted_ms IS NULL ORDER BY id LIMIT 1");
        s.bind(1, today);
        if (s.step()) return ok(Json{{"id", std::to_string(s.int_at(0))}});
    }
    // The latest earlier day with tasks still open.
    std::string from;
    std::vector<std::string> open_lines;
    {
        Stmt s(db.handle(),
               "SELECT title, body, daily FROM notes WHERE daily IS NOT NULL AND daily < ? AND deleted_ms IS NULL "
               "AND open_tasks > 0 ORDER BY daily DESC LIMIT 1");
        s.bind(1, today);
        if (s.step()) {
            from = s.text_at(2);
            open_lines = derive(s.text_view_at(0), s.text_view_at(1)).open_lines;
        }
    }
    // An absent `carry` differs from false: with tasks open, absent asks and false makes an empty
    // note.
    const auto carry = param_bool(params, "carry");
    if (!open_lines.empty() && !carry)
        return ok(Json{{"ask", {{"count", open_lines.size()}, {"from", from}}}});
    std::string body;
    if (carry.value_or(false) && !open_lines.empty()) {
        body = "## Carried over from " + from + "\n";
        for (const std::string& line : open_lines) body += std::string(trim(line)) + "\n";
    }
    Savepoint sp(db);
    const int64_t id = insert_note(host, today, body, {}, today);
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"id", std::to_string(id)}});
}

}  // namespace

void register_note_daily_methods(MethodTable& table) {
    table["noteDaily"] = handle_note_daily;
}

}  // namespace qf::host::notes
