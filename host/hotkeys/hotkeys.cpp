// SPDX-License-Identifier: MIT
#include "hotkeys/hotkeys.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace qf::host {

namespace {

struct Action {
    const char* action;
    const char* title;
    const char* detail;
    const char* fallback;
};

// In display order. The tray shows the first and third; the drawer names the
// second's keys in its Paste Stack banner.
constexpr Action kActions[] = {
    {"open", "Open Clipboard", "Opens the drawer, or hides it when it is open.", "ctrl+alt+v"},
    {"stackNext", "Paste Next from Stack", "Pastes the next item of the paste stack.", "ctrl+alt+s"},
    {"undo", "Restore Previous Clipboard", "Puts back what the clipboard held before the last copy.", "ctrl+alt+z"},
    {"snippets", "Open Snippets", "Opens the drawer on your snippets.", "ctrl+alt+n"},
    {"emoji", "Open Emoji", "Opens the drawer on the emoji.", "ctrl+alt+m"},
};

constexpr std::string_view kLabelPrefix = "label:";
constexpr const char* kLabelDetail = "Opens the drawer on this label.";
constexpr int kHighestFunctionKey = 24;

const std::set<std::string_view> kProblems = {"invalid", "altgr", "taken"};

// A combo text as (modifier set, key word), by the grammar the shell
// registers: lower-case modifier words alt, ctrl, shift, super joined by "+",
// then a-z, 0-9, f1-f24 or space. None when it does not parse.
struct Combo {
    std::set<std::string> modifiers;
    std::string key;
    bool operator==(const Combo&) const = default;
};

std::optional<Combo> parse_combo(std::string_view text) {
    Combo combo;
    for (;;) {
        size_t plus = text.find('+');
        if (plus == std::string_view::npos) break;
        std::string_view word = text.substr(0, plus);
        if (word != "alt" && word != "ctrl" && word != "shift" && word != "super") return std::nullopt;
        combo.modifiers.emplace(word);
        text.remove_prefix(plus + 1);
    }
    bool ok = text == "space" || (text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= '0' && text[0] <= '9')));
    if (!ok && text.size() > 1 && text[0] == 'f') {
        int number = 0;
        ok = true;
        for (char c : text.substr(1)) {
            if (c < '0' || c > '9' || number > kHighestFunctionKey) {
                ok = false;
                break;
            }
            number = number * 10 + (c - '0');
        }
        ok = ok && number >= 1 && number <= kHighestFunctionKey;
        if (ok) {
            combo.key = "f" + std::to_string(number);  // f05 and f5 are one key
            return combo;
        }
    }
    if (!ok) return std::nullopt;
    combo.key = std::string(text);
    return combo;
}

struct Entry {
    std::string action;
    std::string title;
    std::string detail;
    std::string fallback;
    std::optional<std::string> chosen;
    bool reported = false;
    Json combo;    // the last report's, when reported
    Json problem;  // the last report's, when reported
};

struct Stored {
    std::optional<std::string> chosen;
    bool reported = false;
    Json combo;
    Json problem;
};

std::optional<Stored> stored(sqlite3* db, const std::string& action) {
    Stmt stmt(db, "SELECT chosen, reported, combo, problem FROM hotkeys WHERE action = ?");
    stmt.bind(1, action);
    if (!stmt.step()) return std::nullopt;
    Stored s;
    if (!stmt.is_null(0)) s.chosen = stmt.text_at(0);
    s.reported = stmt.int_at(1) != 0;
    s.combo = stmt.is_null(2) ? Json(nullptr) : Json(stmt.text_at(2));
    s.problem = stmt.is_null(3) ? Json(nullptr) : Json(stmt.text_at(3));
    return s;
}

// Every shortcut of the store `db` in display order: the fixed actions, then
// one per label that has keys in `labels` (the labelHotkeys setting, in label
// id order), with what is stored for each.
std::vector<Entry> entries(sqlite3* db, const Json& labels) {
    std::vector<Entry> out;
    for (const Action& a : kActions) out.push_back({a.action, a.title, a.detail, a.fallback, std::nullopt, false, nullptr, nullptr});
    if (labels.is_object()) {
        std::vector<std::pair<int64_t, std::string>> keyed;  // (label id, combo)
        for (const auto& [id, combo] : labels.items()) {
            if (!combo.is_string() || id.empty() || id.find_first_not_of("0123456789") != std::string::npos ||
                id.size() > 18)
                continue;
            keyed.emplace_back(std::stoll(id), combo.get<std::string>());
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& [id, combo] : keyed) {
            Stmt name(db, "SELECT name FROM labels WHERE id = ?");
            name.bind(1, id);
            if (!name.step()) continue;  // the label is gone
            out.push_back({std::string(kLabelPrefix) + std::to_string(id), name.text_at(0), kLabelDetail, combo,
                           std::nullopt, false, nullptr, nullptr});
        }
    }
    for (Entry& e : out) {
        if (auto s = stored(db, e.action)) {
            e.chosen = s->chosen;
            e.reported = s->reported;
            e.combo = s->combo;
            e.problem = s->problem;
        }
    }
    return out;
}

std::vector<Entry> entries(Host& host) { return entries(host.db().handle(), setting_value(host, "labelHotkeys")); }

// The combo text in force before the shell has reported: none when off.
std::optional<std::string> effective(const Entry& e) {
    if (e.chosen) {
        if (*e.chosen == "off") return std::nullopt;
        return e.chosen;
    }
    return e.fallback;
}

Json to_json(const Entry& e) {
    Json combo = e.reported ? e.combo : (effective(e) ? Json(*effective(e)) : Json(nullptr));
    Json problem = e.reported ? e.problem : Json(nullptr);
    return Json{{"action", e.action}, {"title", e.title},   {"detail", e.detail}, {"fallback", e.fallback},
                {"chosen", e.chosen ? Json(*e.chosen) : Json(nullptr)}, {"combo", combo}, {"problem", problem}};
}

std::optional<std::string> unusable(const std::string& combo) {
    auto parsed = parse_combo(combo);
    if (!parsed || (!parsed->modifiers.count("ctrl") && !parsed->modifiers.count("alt") &&
                    !parsed->modifiers.count("super")))
        return "Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space";
    return std::nullopt;
}

// The title of another shortcut that holds the same keys as `combo`.
std::optional<std::string> holder_of(const std::vector<Entry>& all, const std::string& action, const std::string& combo) {
    auto parsed = parse_combo(combo);
    if (!parsed) return std::nullopt;
    for (const Entry& other : all) {
        if (other.action == action) continue;
        auto theirs = effective(other);
        if (theirs && parse_combo(*theirs) == parsed) return other.title;
    }
    return std::nullopt;
}

// The slot key `combo` is, named as "Slot n", under the slot key scheme the
// user chose (`chosen`, the slotKeys setting; Ctrl+Alt when none is chosen):
// the app's own keys, which a shortcut could never get.
std::optional<std::string> slot_holder(const Json& chosen, const std::string& combo) {
    auto parsed = parse_combo(combo);
    if (!parsed || parsed->key.size() != 1 || parsed->key[0] < '1' || parsed->key[0] > '9') return std::nullopt;
    const std::string scheme = chosen.is_string() ? chosen.get<std::string>() : "ctrlAlt";
    std::set<std::string> paste;
    if (scheme == "ctrlAlt") paste = {"ctrl", "alt"};
    else if (scheme == "ctrlShift") paste = {"ctrl", "shift"};
    else return std::nullopt;
    const std::set<std::string> save = {"ctrl", "alt", "shift"};
    if (parsed->modifiers != paste && parsed->modifiers != save) return std::nullopt;
    return "Slot " + parsed->key;
}

Outcome handle_hotkeys(Host& host, const Json&) {
    Json list = Json::array();
    for (const Entry& e : entries(host)) list.push_back(to_json(e));
    return ok(std::move(list));
}

// Why `action` may not hold `combo_value` (a combo, "off", or null for its
// default) beside the other shortcuts of `all` and the slot keys of
// `slot_keys` (the slotKeys setting), in setHotkey's words; nothing when it
// may. A restored store's shortcuts pass the same test.
std::optional<std::string> choice_refusal(const std::vector<Entry>& all, const std::string& action,
                                          const Json& combo_value, const Json& slot_keys) {
    if (!combo_value.is_null() && !combo_value.is_string()) return "setHotkey needs \"combo\": a combo, \"off\" or null";
    const Entry* self = nullptr;
    for (const Entry& e : all)
        if (e.action == action) self = &e;
    if (!self) return "Unknown shortcut: " + action;

    std::optional<std::string> chosen;
    if (combo_value.is_string()) chosen = combo_value.get<std::string>();
    // The keys the shortcut would hold after the change.
    std::optional<std::string> wanted = chosen ? chosen : std::optional<std::string>(self->fallback);
    if (chosen && *chosen == "off") wanted.reset();
    if (wanted && chosen) {
        if (auto problem = unusable(*wanted)) return problem;
    }
    if (wanted) {
        if (auto holder = holder_of(all, action, *wanted)) return "taken:" + *holder;
    }
    if (chosen) {
        if (auto slot = slot_holder(slot_keys, *chosen)) return "taken:" + *slot;
    }
    return std::nullopt;
}

Outcome handle_set_hotkey(Host& host, const Json& params) {
    auto action = param_string(params, "action");
    if (!action) return fail("setHotkey needs the text \"action\"");
    if (!params.is_object() || !params.contains("combo")) return fail("setHotkey needs \"combo\": a combo, \"off\" or null");
    const Json& combo_value = params.at("combo");
    if (auto refusal = choice_refusal(entries(host), *action, combo_value, setting_value(host, "slotKeys")))
        return fail(*refusal);
    std::optional<std::string> chosen;
    if (combo_value.is_string()) chosen = combo_value.get<std::string>();

    Savepoint savepoint(host.db());
    Stmt write(host.db().handle(),
               "INSERT INTO hotkeys (action, chosen, reported) VALUES (?, ?, 0) "
               "ON CONFLICT(action) DO UPDATE SET chosen = excluded.chosen, reported = 0, combo = NULL, problem = NULL");
    write.bind(1, *action);
    if (chosen) write.bind(2, *chosen);
    else write.bind_null(2);
    write.step();
    savepoint.release();
    host.emit("hotkeysChanged");
    return ok();
}

Outcome handle_set_hotkeys_active(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("active") || !params.at("active").is_array())
        return fail("setHotkeysActive needs \"active\": a list");
    const Json& active = params.at("active");
    for (const Json& item : active) {
        bool good = item.is_object() && item.contains("action") && item.at("action").is_string() &&
                    item.contains("combo") && (item.at("combo").is_null() || item.at("combo").is_string()) &&
                    item.contains("problem") &&
                    (item.at("problem").is_null() ||
                     (item.at("problem").is_string() && kProblems.count(item.at("problem").get<std::string>())));
        if (!good) return fail("setHotkeysActive: each entry needs action, combo (text or null) and problem "
                               "(null, \"invalid\", \"altgr\" or \"taken\")");
    }
    Savepoint savepoint(host.db());
    for (const Json& item : active) {
        Stmt write(host.db().handle(),
                   "INSERT INTO hotkeys (action, chosen, reported, combo, problem) VALUES (?, NULL, 1, ?, ?) "
                   "ON CONFLICT(action) DO UPDATE SET reported = 1, combo = excluded.combo, problem = excluded.problem");
        write.bind(1, item.at("action").get<std::string>());
        if (item.at("combo").is_string()) write.bind(2, item.at("combo").get<std::string>());
        else write.bind_null(2);
        if (item.at("problem").is_string()) write.bind(3, item.at("problem").get<std::string>());
        else write.bind_null(3);
        write.step();
    }
    savepoint.release();
    // Not hotkeysChanged: the shell would register and report again, forever.
    host.emit("hotkeysReported");
    return ok();
}

}  // namespace

std::optional<std::string> hotkey_refusal(Host& host, const std::string& action, const std::string& combo) {
    if (auto problem = unusable(combo)) return problem;
    if (auto holder = holder_of(entries(host), action, combo)) return "taken:" + *holder;
    if (auto slot = slot_holder(setting_value(host, "slotKeys"), combo)) return "taken:" + *slot;
    return std::nullopt;
}

std::optional<std::string> check_kept_hotkeys(sqlite3* db) {
    Json labels = Json::object();
    Stmt setting(db, "SELECT value FROM settings WHERE key = 'labelHotkeys'");
    if (setting.step()) {
        labels = Json::parse(setting.text_at(0), nullptr, false);
        if (labels.is_discarded()) return "its setting labelHotkeys is not readable";
    }
    const std::vector<Entry> all = entries(db, labels);
    // The store's own slot scheme: the one its shortcuts were chosen beside.
    Json slot_keys;
    Stmt slots(db, "SELECT value FROM settings WHERE key = 'slotKeys'");
    if (slots.step()) {
        slot_keys = Json::parse(slots.text_at(0), nullptr, false);
        if (slot_keys.is_discarded()) return "its setting slotKeys is not readable";
    }
    Stmt rows(db, "SELECT action, chosen FROM hotkeys ORDER BY action");
    while (rows.step()) {
        const std::string action = rows.text_at(0);
        const Json chosen = rows.is_null(1) ? Json(nullptr) : Json(rows.text_at(1));
        if (auto refusal = choice_refusal(all, action, chosen, slot_keys))
            return "its shortcut " + action + " is not valid: " + *refusal;
    }
    return std::nullopt;
}

void register_hotkey_methods(MethodTable& table) {
    table["hotkeys"] = handle_hotkeys;
    table["setHotkey"] = handle_set_hotkey;
    table["setHotkeysActive"] = handle_set_hotkeys_active;
}

}  // namespace qf::host
