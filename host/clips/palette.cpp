// SPDX-License-Identifier: MIT
// The Quick Palette's rows: the pinned clips, then the ones copied most,
// each one click from the clipboard. Only clips that put a text on the
// clipboard are listed; private and burn-after-reading clips never are.
#include "clips/palette.h"

#include "store/big_texts.h"
#include "protocol/host.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// A small window: a handful of each, the rest stays in the drawer.
constexpr int64_t kPinnedRows = 8;
constexpr int64_t kFrequentRows = 8;
constexpr size_t kPreviewChars = 80;
constexpr size_t kTitleChars = 400;
// What the palette can copy: text of any kind but pictures and files.
constexpr const char* kListable =
    "c.concealed = 0 AND c.burn = 0 AND c.kind NOT IN ('image', 'file')";

// The text on one line: line breaks and tabs read as spaces.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return text;
}

Json palette_rows(Host& host, const std::string& where, const std::string& order, int64_t limit) {
    Stmt stmt(host.db().handle(), "SELECT c.rowid, c.kind, substr(c.text, 1, 2000), c.copy_count, c.body FROM clips c WHERE " +
                                      std::string(kListable) + " AND " + where + " ORDER BY " + order + " LIMIT ?");
    stmt.bind(1, limit);
    Json rows = Json::array();
    while (stmt.step()) {
        // A long text lives in a body of its own; its start is enough here.
        std::string text = stmt.is_null(4) ? stmt.text_at(2) : body_prefix(host.db(), stmt.int_at(4), 2000);
        std::string preview = one_line(first_chars(text, kPreviewChars));
        std::string title = first_chars(text, kTitleChars);
        rows.push_back({
            {"id", std::to_string(stmt.int_at(0))},
            {"type", stmt.text_at(1)},
            {"preview", preview},
            // The tooltip is worth showing only when the preview cut something off.
            {"title", title == preview ? "" : title},
            {"copyCount", stmt.int_at(3)},
        });
    }
    return rows;
}

Outcome handle_quick_palette(Host& host, const Json&) {
    return ok(Json{
        {"pinned", palette_rows(host, "c.pinned = 1", "c.seq DESC", kPinnedRows)},
        {"frequent", palette_rows(host, "c.pinned = 0 AND c.copy_count > 1", "c.copy_count DESC, c.seq DESC", kFrequentRows)},
    });
}

Outcome handle_palette_use(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("paletteUse needs a clip id");
    Stmt read(host.db().handle(), "SELECT c.rowid, c.text, c.body FROM clips c WHERE c.rowid = ? AND " + std::string(kListable));
    int64_t rowid = 0;
    try {
        rowid = std::stoll(*id);
    } catch (...) {
        return ok();
    }
    read.bind(1, rowid);
    if (!read.step()) return ok();
    std::string text = read.is_null(2) ? read.text_at(1) : read_body(host.db(), read.int_at(2));
    Stmt update(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'used_ms', ?, 'use_count', use_count + 1) "
                                     "WHERE rowid = ?");
    update.bind(1, host.now_ms()).bind(2, rowid).step();
    host.emit("clipsChanged");
    return ok(Json{{"text", std::move(text)}});
}

}  // namespace

void register_palette_methods(MethodTable& table) {
    table["quickPalette"] = handle_quick_palette;
    table["paletteUse"] = handle_palette_use;
}

}  // namespace qf::host
