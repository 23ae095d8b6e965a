// SPDX-License-Identifier: MIT
#include "clips/stack.h"

#include <vector>

#include "store/big_texts.h"
#include "store/clip_order.h"
#include "clips/own_write.h"
#include "settings/settings.h"

namespace qf::host {

namespace {

// How long the capture of a stack item the shell pastes is recognised; its
// listener reports within a second of the write.
constexpr int64_t kStackPasteWindowMs = 5000;

// The text the shell is about to paste from the stack: its capture must not
// join the stack again.
struct StackPaste {
    OwnWrite write;
};

struct Item {
    int64_t place;
    std::string text;
    std::string kind;
};

bool fifo(Host& host) { return setting_value(host, "pasteStackOrder") == Json("fifo"); }

bool collecting(Host& host) {
    Stmt stmt(host.db().handle(), "SELECT collecting FROM stack_state WHERE id = 1");
    return stmt.step() && stmt.int_at(0) != 0;
}

// The items in the order of pasting: the next one first.
std::vector<Item> items_in_order(Host& host) {
    Stmt stmt(host.db().handle(), fifo(host) ? "SELECT place, text, kind FROM stack_items ORDER BY place ASC"
                                             : "SELECT place, text, kind FROM stack_items ORDER BY place DESC");
    std::vector<Item> items;
    while (stmt.step()) items.push_back({stmt.int_at(0), stmt.text_at(1), stmt.text_at(2)});
    return items;
}

Json stack_view(Host& host) {
    Json items = Json::array();
    for (const Item& item : items_in_order(host)) items.push_back({{"text", item.text}, {"type", item.kind}});
    return {{"collecting", collecting(host)}, {"order", fifo(host) ? "fifo" : "lifo"}, {"items", std::move(items)}};
}

void remove_place(Host& host, int64_t place) {
    Stmt stmt(host.db().handle(), "DELETE FROM stack_items WHERE place = ?");
    stmt.bind(1, place).step();
}

// Takes the item at `position` out of the stack; none when there is none.
std::optional<Item> take(Host& host, uint64_t position) {
    std::vector<Item> items = items_in_order(host);
    if (position >= items.size()) return std::nullopt;
    Item item = std::move(items[position]);
    remove_place(host, item.place);
    // Its capture after the shell puts it on the clipboard is no new copy.
    host.state<StackPaste>().write = OwnWrite{item.text, host.now_ms() + kStackPasteWindowMs};
    host.emit("stackChanged");
    return item;
}

std::optional<uint64_t> read_position(const Json& params, const char* key) { return param_uint(params, key); }

Outcome handle_stack(Host& host, const Json&) { return ok(stack_view(host)); }

Outcome handle_stack_next(Host& host, const Json&) {
    auto item = take(host, 0);
    if (!item) return ok();
    Stmt count(host.db().handle(), "SELECT count(*) FROM stack_items");
    count.step();
    return ok({{"text", item->text}, {"left", count.int_at(0)}});
}

Outcome handle_stack_take(Host& host, const Json& params) {
    auto position = read_position(params, "position");
    if (!position) return fail("stackTake needs a position from 0");
    auto item = take(host, *position);
    return ok(item ? Json{{"text", item->text}} : Json(nullptr));
}

Outcome handle_stack_remove(Host& host, const Json& params) {
    auto position = read_position(params, "position");
    if (!position) return fail("stackRemove needs a position from 0");
    std::vector<Item> items = items_in_order(host);
    if (*position < items.size()) {
        remove_place(host, items[*position].place);
        host.emit("stackChanged");
    }
    return ok();
}

Outcome handle_stack_move(Host& host, const Json& params) {
    auto from = read_position(params, "from");
    auto to = read_position(params, "to");
    if (!from || !to) return fail("stackMove needs from and to as positions from 0");
    std::vector<Item> items = items_in_order(host);
    if (*from >= items.size() || *to >= items.size()) return ok();
    if (*from == *to) return ok(stack_view(host));
    Item moved = std::move(items[*from]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*from));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
    // Places are the collection order: renumber so that reading them in the
    // order of pasting gives the new order.
    const bool queue = fifo(host);
    Savepoint sp(host.db());
    host.db().exec("DELETE FROM stack_items");
    Stmt insert(host.db().handle(), "INSERT INTO stack_items(place, text, kind) VALUES (?, ?, ?)");
    const auto n = static_cast<int64_t>(items.size());
    for (int64_t i = 0; i < n; ++i) {
        const Item& item = items[static_cast<size_t>(i)];
        insert.reset();
        insert.bind(1, queue ? i + 1 : n - i).bind(2, item.text).bind(3, item.kind).step();
    }
    sp.release();
    host.emit("stackChanged");
    return ok(stack_view(host));
}

Outcome handle_stack_collect(Host& host, const Json& params) {
    auto on = param_bool(params, "on");
    if (!on) return fail("stackCollect needs on as true or false");
    if (*on != collecting(host)) {
        Stmt stmt(host.db().handle(),
                  "INSERT INTO stack_state(id, collecting) VALUES (1, ?) "
                  "ON CONFLICT(id) DO UPDATE SET collecting = excluded.collecting");
        stmt.bind(1, int64_t{*on}).step();
        host.emit("stackChanged");
    }
    return ok(stack_view(host));
}

Outcome handle_stack_clear(Host& host, const Json&) {
    host.db().exec("DELETE FROM stack_items");
    if (host.db().changes() > 0) host.emit("stackChanged");
    return ok(stack_view(host));
}

// The clipboard before the current copy: the newest clip is what the
// clipboard holds now, so the text of the newest text clip before it. A
// restore puts that text back, its capture makes it the newest, and the next
// restore brings back what it replaced.
Outcome handle_previous(Host& host, const Json&) {
    Stmt stmt(host.db().handle(),
              clips_in_order(kClipTextSql,
                             Sql("c.seq < (SELECT ").add(kHighestSeqSql).add(") AND c.concealed = 0 "
                                 "AND c.kind NOT IN ('image', 'file') AND (c.text <> '' OR c.body IS NOT NULL)"),
                             "DESC")
                  .add(" LIMIT 1"));
    if (!stmt.step()) return ok();
    return ok(stmt.text_at(0));
}

}  // namespace

void collect_for_stack(Host& host, const std::string& kind, std::string_view text) {
    if (kind == "file" || kind == "image" || text.empty() || !collecting(host)) return;
    if (host.state<StackPaste>().write.claims(text, host.now_ms())) return;
    Stmt stmt(host.db().handle(), "INSERT INTO stack_items(text, kind) VALUES (?, ?)");
    stmt.bind(1, text).bind(2, kind).step();
    host.emit("stackChanged");
}

void register_stack_methods(MethodTable& table) {
    table["stack"] = handle_stack;
    table["stackNext"] = handle_stack_next;
    table["stackTake"] = handle_stack_take;
    table["stackRemove"] = handle_stack_remove;
    table["stackMove"] = handle_stack_move;
    table["stackCollect"] = handle_stack_collect;
    table["stackClear"] = handle_stack_clear;
    table["previous"] = handle_previous;
}

}  // namespace qf::host
