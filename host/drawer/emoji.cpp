// SPDX-License-Identifier: MIT
// The emoji the user pasted lately, newest first: the drawer's Emoji view
// lists them before the rest of its catalogue. The catalogue itself lives in
// the page; the host only keeps which glyphs were used.
#include "drawer/emoji.h"

#include <string>

#include "protocol/host.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// Two rows of the Emoji view's grid at its widest.
constexpr int64_t kRecentsKept = 24;
// The longest emoji sequences (families, flags with tags) stay well below this.
constexpr size_t kGlyphMaxChars = 16;

Outcome handle_emoji_recents(Host& host, const Json&) {
    Stmt stmt(host.db().handle(), "SELECT glyph FROM emoji_recents ORDER BY turn DESC LIMIT ?");
    stmt.bind(1, kRecentsKept);
    Json out = Json::array();
    while (stmt.step()) out.push_back(stmt.text_at(0));
    return ok(std::move(out));
}

Outcome handle_use_emoji(Host& host, const Json& params) {
    auto glyph = param_string(params, "char");
    if (!glyph || glyph->empty()) return fail("useEmoji needs char, the emoji as text");
    if (count_chars(*glyph) > kGlyphMaxChars) return fail("char is not one emoji");
    Savepoint sp(host.db());
    Stmt add(host.db().handle(),
             "INSERT INTO emoji_recents(glyph, turn) VALUES (?1, (SELECT coalesce(max(turn), 0) + 1 FROM emoji_recents)) "
             "ON CONFLICT(glyph) DO UPDATE SET turn = excluded.turn");
    add.bind(1, *glyph).step();
    Stmt trim(host.db().handle(),
              "DELETE FROM emoji_recents WHERE glyph NOT IN "
              "(SELECT glyph FROM emoji_recents ORDER BY turn DESC LIMIT ?)");
    trim.bind(1, kRecentsKept).step();
    sp.release();
    return ok();
}

}  // namespace

void register_emoji_methods(MethodTable& table) {
    table["emojiRecents"] = handle_emoji_recents;
    table["useEmoji"] = handle_use_emoji;
}

}  // namespace qf::host
