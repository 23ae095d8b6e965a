// SPDX-License-Identifier: MIT
// The user's labels and the drawer's labels row: making, renaming and
// deleting labels, their icons and shortcuts, filing clips under them, and
// the row's order and hidden chips (kept as the settings chipOrder,
// hiddenTabs, collectionIcons and labelHotkeys, which only these methods
// write beside setSetting).
#include "clips/labels.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "protocol/host.h"
#include "hotkeys/hotkeys.h"
#include "settings/settings.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// Counted in characters, not bytes, and after trimming, so 60 accented letters still fit and
// surrounding blanks cost nothing.
constexpr size_t kNameMaxChars = 60;
// The row never holds more keys than this; a longer list is refused.
constexpr size_t kMaxRowKeys = 1000;
// Bytes and characters are the same count here, since is_icon_name lets only ASCII through.
constexpr size_t kIconMaxBytes = 40;
const std::set<std::string, std::less<>> kFeatureKeys = {"frequent", "stack", "slots", "emoji", "vault"};
// A label appears in two forms. The row settings chipOrder and hiddenTabs and the hotkeys table
// name label 7 as "label:7", while the objects labelHotkeys and collectionIcons use the bare key
// "7". Code that touches both must build both.
constexpr std::string_view kLabelPrefix = "label:";

// Reads a positive decimal id. Eighteen digits stay below the int64_t limit of about 9.2e18, so
// the sum cannot overflow. A leading zero is refused, which also rules out 0 and leaves each id
// one spelling: "label:7" can be matched as plain text because "label:07" never passes.
std::optional<int64_t> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 18 || text[0] == '0') return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    size_t start = text.find_first_not_of(blanks);
    // Text made of blanks alone ends here; going on would call substr with npos, which throws.
    if (start == std::string_view::npos) return "";
    size_t end = text.find_last_not_of(blanks);
    // Both ends are kept, hence the + 1: for " Bills " start is 1 and end is 5, giving 5
    // characters.
    return std::string(text.substr(start, end - start + 1));
}

// The label name a request gives, or the refusal.
std::optional<std::string> read_name(const Json& params, std::string& refusal) {
    auto name = param_string(params, "name");
    if (!name) {
        refusal = "A label needs a name";
        return std::nullopt;
    }
    std::string kept = trimmed(*name);
    if (kept.empty()) {
        refusal = "A label needs a name";
        return std::nullopt;
    }
    // Runs on the trimmed name, so the limit applies to what is stored.
    if (count_chars(kept) > kNameMaxChars || !is_valid_utf8(kept)) {
        refusal = "A label name has at most 60 characters";
        return std::nullopt;
    }
    return kept;
}

bool label_exists(Host& host, int64_t id) {
    Stmt stmt(host.db().handle(), "SELECT 1 FROM labels WHERE id = ?");
    stmt.bind(1, id);
    return stmt.step();
}

// The label a request names by `key`, when it exists.
std::optional<int64_t> read_label(Host& host, const Json& params, const char* key) {
    auto text = param_string(params, key);
    // An id may come as a string or as an integer. A string that does not parse is refused and
    // does not fall back to the integer reading.
    std::optional<int64_t> id = text ? parse_id(*text) : param_int(params, key);
    if (!id || !label_exists(host, *id)) return std::nullopt;
    return id;
}

// Unlike read_label this takes the id as a string only. Callers get nothing alike for a missing,
// malformed or unknown id, and answer all three with the same refusal.
std::optional<int64_t> read_clip(Host& host, const Json& params, const char* key) {
    auto text = param_string(params, key);
    if (!text) return std::nullopt;
    auto id = parse_id(*text);
    if (!id) return std::nullopt;
    Stmt stmt(host.db().handle(), "SELECT 1 FROM clips WHERE rowid = ?");
    stmt.bind(1, *id);
    if (!stmt.step()) return std::nullopt;
    return id;
}

// Answers an object whatever is stored, so callers can erase, look up and assign by key; the JSON
// library throws when erase by key is used on another type.
Json object_setting(Host& host, const char* key) {
    Json value = setting_value(host, key);
    return value.is_object() ? value : Json::object();
}

// Items that are not strings are dropped, and a value that is not a list reads as empty.
std::vector<std::string> list_setting(Host& host, const char* key) {
    std::vector<std::string> out;
    Json value = setting_value(host, key);
    if (value.is_array())
        for (const Json& item : value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// A key of the labels row: a feature view or a label's.
bool is_row_key(const std::string& key) {
    if (kFeatureKeys.count(key)) return true;
    // rfind with position 0 tests only the start of the key. The bare prefix fails because
    // parse_id refuses empty text. Only the form is checked: "label:999" passes whether or not
    // that label exists.
    return key.rfind(kLabelPrefix, 0) == 0 && parse_id(std::string_view(key).substr(kLabelPrefix.size()));
}

// A list of row keys as a request gives it, each once, or nothing when it is not one.
std::optional<std::vector<std::string>> read_keys(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params.at(key).is_array()) return std::nullopt;
    const Json& list = params.at(key);
    // The bound is on the list as sent, before repeats are dropped, and it also limits the linear
    // search below to at most 1,000 kept keys.
    if (list.size() > kMaxRowKeys) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& item : list) {
        if (!item.is_string() || !is_row_key(item.get<std::string>())) return std::nullopt;
        std::string text = item.get<std::string>();
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

// A label is known by its name wherever a clip lists its labels, so no two
// share one (letters compared without case): "Bills" and "bills" were two
// labels that Add to label ticked together.
constexpr const char* kNameTaken = "Another label already has that name.";

// except_id leaves one label out of the search, so a label does not clash with itself: renaming
// "bills" to "Bills" is allowed.
bool name_taken(Host& host, const std::string& name, int64_t except_id) {
    Stmt stmt(host.db().handle(), "SELECT 1 FROM labels WHERE name = ? COLLATE NOCASE AND id <> ?");
    stmt.bind(1, name).bind(2, except_id);
    return stmt.step();
}

Outcome handle_create_label(Host& host, const Json& params) {
    std::string refusal;
    auto name = read_name(params, refusal);
    if (!name) return fail(refusal);
    // The new label has no id yet, so -1 excepts none of the existing ones.
    if (name_taken(host, *name, -1)) return fail(kNameTaken);
    std::optional<int64_t> clip;
    // An unknown clip refuses the whole request before anything is written, so no label is left
    // behind without the clip it was made for.
    if (has_param(params, "clipId")) {
        clip = read_clip(host, params, "clipId");
        if (!clip) return fail("There is no such clip");
    }
    Savepoint sp(host.db());
    // A new label goes last: one more than the highest position, or 1 when there are no labels,
    // where max gives null and coalesce turns it into 0.
    Stmt insert(host.db().handle(),
                "INSERT INTO labels (name, position) VALUES (?, (SELECT coalesce(max(position), 0) + 1 FROM labels))");
    insert.bind(1, *name).step();
    // Must be read before the clip_labels insert below, which can change the connection's last row
    // id.
    int64_t id = host.db().last_insert_rowid();
    if (clip) {
        Stmt file(host.db().handle(), "INSERT OR IGNORE INTO clip_labels (label_id, clip_id) VALUES (?, ?)");
        file.bind(1, id).bind(2, *clip).step();
    }
    sp.release();
    host.emit("clipsChanged");
    return ok(Json{{"id", std::to_string(id)}});
}

Outcome handle_rename_label(Host& host, const Json& params) {
    auto id = read_label(host, params, "id");
    if (!id) return fail("There is no such label");
    std::string refusal;
    auto name = read_name(params, refusal);
    if (!name) return fail(refusal);
    if (name_taken(host, *name, *id)) return fail(kNameTaken);
    Stmt update(host.db().handle(), "UPDATE labels SET name = ? WHERE id = ?");
    update.bind(1, *name).bind(2, *id).step();
    host.emit("clipsChanged");
    // The label's shortcut is listed under its name.
    if (object_setting(host, "labelHotkeys").contains(std::to_string(*id))) host.emit("hotkeysChanged");
    return ok();
}

// Removes the label together with its traces in the settings and the hotkeys table, grouped in one
// savepoint. The events go out after the release, when the writes are finished.
Outcome handle_delete_label(Host& host, const Json& params) {
    auto id = read_label(host, params, "id");
    if (!id) return fail("There is no such label");
    std::string key = std::to_string(*id);
    std::string row_key = std::string(kLabelPrefix) + key;
    Json hotkeys = object_setting(host, "labelHotkeys");
    // erase answers how many entries it removed, which tells later whether the shortcut list
    // changed and needs its own event.
    bool had_hotkey = hotkeys.erase(key) > 0;
    Json icons = object_setting(host, "collectionIcons");
    icons.erase(key);
    // Reads a row list and answers it without this label's key; the other keys keep their order.
    auto without = [&](const char* setting) {
        std::vector<std::string> list = list_setting(host, setting);
        list.erase(std::remove(list.begin(), list.end(), row_key), list.end());
        return Json(list);
    };
    Savepoint sp(host.db());
    Stmt remove(host.db().handle(), "DELETE FROM labels WHERE id = ?");
    remove.bind(1, *id).step();
    Stmt shortcut(host.db().handle(), "DELETE FROM hotkeys WHERE action = ?");
    shortcut.bind(1, row_key).step();
    keep_value(host, "labelHotkeys", hotkeys);
    keep_value(host, "collectionIcons", icons);
    keep_value(host, "chipOrder", without("chipOrder"));
    keep_value(host, "hiddenTabs", without("hiddenTabs"));
    sp.release();
    host.emit("clipsChanged");
    if (had_hotkey) host.emit("hotkeysChanged");
    return ok();
}

// Icon symbols are the pages' names ("star.fill"): short, plain ASCII.
bool is_icon_name(const std::string& text) {
    if (text.empty() || text.size() > kIconMaxBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

// Null takes the icon away and a valid name replaces it. The answer is the whole icon map after
// the change, not just this label's entry.
Outcome handle_set_label_icon(Host& host, const Json& params) {
    auto id = read_label(host, params, "id");
    if (!id) return fail("There is no such label");
    if (!params.contains("icon")) return fail("setLabelIcon needs an icon, or null");
    const Json& icon = params.at("icon");
    if (!icon.is_null() && !(icon.is_string() && is_icon_name(icon.get<std::string>())))
        return fail("setLabelIcon needs an icon name, or null");
    Json icons = object_setting(host, "collectionIcons");
    if (icon.is_null()) icons.erase(std::to_string(*id));
    else icons[std::to_string(*id)] = icon;
    keep_value(host, "collectionIcons", icons);
    return ok(icons);
}

Outcome handle_set_label_hotkey(Host& host, const Json& params) {
    auto id = read_label(host, params, "id");
    if (!id) return fail("There is no such label");
    if (!params.contains("combo") || !(params.at("combo").is_null() || params.at("combo").is_string()))
        return fail("setLabelHotkey needs a combo, or null");
    std::string key = std::to_string(*id);
    std::string action = std::string(kLabelPrefix) + key;
    Json hotkeys = object_setting(host, "labelHotkeys");
    const Json& combo = params.at("combo");
    if (combo.is_string()) {
        // Asked before any write, so a refused combo leaves the earlier shortcut as it was.
        if (auto refusal = hotkey_refusal(host, action, combo.get<std::string>())) return fail(*refusal);
        hotkeys[key] = combo;
    } else {
        hotkeys.erase(key);
    }
    Savepoint sp(host.db());
    keep_value(host, "labelHotkeys", hotkeys);
    // The label's keys are its default; a choice or report kept for an
    // earlier combo would hide the new one.
    Stmt reset(host.db().handle(), "DELETE FROM hotkeys WHERE action = ?");
    reset.bind(1, action).step();
    sp.release();
    host.emit("hotkeysChanged");
    return ok();
}

// Files or unfiles one clip. Both statements take the label first and the clip second, so one bind
// line serves either. Removing a clip that is not filed deletes nothing and still succeeds.
Outcome file_clip(Host& host, const Json& params, bool add) {
    auto label = read_label(host, params, "labelId");
    if (!label) return fail("There is no such label");
    auto clip = read_clip(host, params, "clipId");
    if (!clip) return fail("There is no such clip");
    Stmt stmt(host.db().handle(), add ? "INSERT OR IGNORE INTO clip_labels (label_id, clip_id) VALUES (?, ?)"
                                      : "DELETE FROM clip_labels WHERE label_id = ? AND clip_id = ?");
    stmt.bind(1, *label).bind(2, *clip).step();
    host.emit("clipsChanged");
    return ok();
}

Outcome handle_add_to_label(Host& host, const Json& params) { return file_clip(host, params, true); }
Outcome handle_remove_from_label(Host& host, const Json& params) { return file_clip(host, params, false); }

// The row's whole order: the chips shown, in the order given, with each key
// the row hides put back where it stood in the saved order.
Outcome handle_set_chip_order(Host& host, const Json& params) {
    auto visible = read_keys(params, "visible");
    if (!visible) return fail("setChipOrder needs visible: a list of row keys");
    std::vector<std::string> order = *visible;
    std::vector<std::string> saved = list_setting(host, "chipOrder");
    // Example: saved is frequent, stack, label:3 and visible is label:3, frequent. Only stack is
    // absent, at index 1, so the result is label:3, stack, frequent. Going upward matters: each
    // earlier saved key is already in the order, so index i is within it unless the saved list
    // repeats a key, and then min keeps the insert inside the list.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (std::find(order.begin(), order.end(), saved[i]) != order.end()) continue;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(i, order.size())), saved[i]);
    }
    // Visible and saved keys together can pass the limit even when each list keeps it; the end of
    // the order is what gets cut.
    if (order.size() > kMaxRowKeys) order.resize(kMaxRowKeys);
    keep_value(host, "chipOrder", order);
    return ok(order);
}

// Replaces the whole hidden list rather than adding to it, so an empty list hides nothing. The
// answer is the list as kept, without repeats.
Outcome handle_set_hidden_tabs(Host& host, const Json& params) {
    auto ids = read_keys(params, "ids");
    if (!ids) return fail("setHiddenTabs needs ids: a list of row keys");
    keep_value(host, "hiddenTabs", *ids);
    return ok(*ids);
}

}  // namespace

// The handlers are in the unnamed namespace, so other code reaches them through these table
// entries. The strings are the names requests use; changing one changes the protocol.
void register_label_methods(MethodTable& table) {
    table["createLabel"] = handle_create_label;
    table["renameLabel"] = handle_rename_label;
    table["deleteLabel"] = handle_delete_label;
    table["setLabelIcon"] = handle_set_label_icon;
    table["setLabelHotkey"] = handle_set_label_hotkey;
    table["addToLabel"] = handle_add_to_label;
    table["removeFromLabel"] = handle_remove_from_label;
    table["setChipOrder"] = handle_set_chip_order;
    table["setHiddenTabs"] = handle_set_hidden_tabs;
}

}  // namespace qf::host
