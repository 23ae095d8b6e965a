// SPDX-License-Identifier: MIT
#include "keys/hotkeys.h"

#include <cctype>

#include "common/log.h"
#include "keys/keyboard.h"
#include "keys/shortcut_actions.h"
#include "keys/slots.h"

namespace qf {

namespace {

constexpr std::string_view kTag = "hotkeys";
constexpr int kHighestFunctionKey = 24;

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

std::optional<uint8_t> modifier_bit(std::string_view word) {
    if (word == "alt") return mods::kAlt;
    if (word == "ctrl") return mods::kCtrl;
    if (word == "shift") return mods::kShift;
    if (word == "super") return mods::kSuper;
    return std::nullopt;
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> read_optional_string(const Json& element, const char* key, bool& bad) {
    auto it = element.find(key);
    if (it == element.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::optional<KeyCombo> parse_combo(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    KeyCombo combo;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        auto bit = modifier_bit(words[i]);
        if (!bit) return std::nullopt;
        combo.modifiers |= *bit;
    }
    std::string_view key = words.back();
    if (key == "space") {
        combo.key = KeyCombo::Key::Space;
        return combo;
    }
    if (key.size() == 1 && is_lower_letter(key[0])) {
        combo.key = KeyCombo::Key::Letter;
        combo.value = static_cast<uint8_t>(key[0] - 'a' + 'A');
        return combo;
    }
    if (key.size() == 1 && is_digit(key[0])) {
        combo.key = KeyCombo::Key::Digit;
        combo.value = static_cast<uint8_t>(key[0]);
        return combo;
    }
    if (key.size() > 1 && key[0] == 'f') {
        uint64_t number = 0;
        for (char c : key.substr(1)) {
            if (!is_digit(c)) return std::nullopt;
            number = number * 10 + static_cast<uint64_t>(c - '0');
            // Past the highest key already: stop before the number can wrap.
            if (number > kHighestFunctionKey) return std::nullopt;
        }
        if (number == 0) return std::nullopt;
        combo.key = KeyCombo::Key::Function;
        combo.value = static_cast<uint8_t>(number);
        return combo;
    }
    return std::nullopt;
}

std::string accelerator_text(std::string_view combo) {
    std::string out;
    for (std::string_view word : split_words(combo)) {
        if (!out.empty()) out += '+';
        if (word == "alt") out += "Alt";
        else if (word == "ctrl") out += "Ctrl";
        else if (word == "shift") out += "Shift";
        else if (word == "super") out += "Super";
        else if (word == "space") out += "Space";
        else
            for (char c : word) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

Result<std::vector<Setting>> read_settings(const Json& reply) {
    if (!reply.is_array()) return Error{"the shortcut list is not a JSON array"};
    std::vector<Setting> settings;
    for (size_t i = 0; i < reply.size(); ++i) {
        const Json& element = reply[i];
        std::string where = "shortcut " + std::to_string(i + 1) + " of the list";
        if (!element.is_object()) return Error{where + " is not an object"};
        auto action = json_string(element, "action");
        if (!action) return Error{where + " has no text \"action\""};
        auto fallback = json_string(element, "fallback");
        if (!fallback) return Error{where + " has no text \"fallback\""};
        bool bad = false;
        auto chosen = read_optional_string(element, "chosen", bad);
        if (bad) return Error{where + " has a \"chosen\" that is neither a text nor null"};
        std::string title;
        if (auto it = element.find("title"); it != element.end()) {
            if (!it->is_string()) return Error{where + " has a \"title\" that is not a text"};
            title = it->get<std::string>();
        }
        settings.push_back({std::move(*action), std::move(*fallback), std::move(chosen), std::move(title)});
    }
    return settings;
}

namespace {

// The default combination would take a character AltGr types: only tested
// for Ctrl+Alt (not Super) with a single letter or digit.
bool default_clashes(const AppHandle& app, const KeyCombo& combo) {
    bool ctrl_alt = (combo.modifiers & mods::kCtrl) && (combo.modifiers & mods::kAlt);
    if (!ctrl_alt || (combo.modifiers & mods::kSuper)) return false;
    if (combo.key != KeyCombo::Key::Letter && combo.key != KeyCombo::Key::Digit) return false;
    uint32_t key = combo.value;  // already the upper-case ASCII code
    return altgr_clash(app, std::span<const uint32_t>(&key, 1), (combo.modifiers & mods::kShift) != 0);
}

Json active_entry(const std::string& action, const Json& combo, const Json& problem) {
    return Json{{"action", action}, {"combo", combo}, {"problem", problem}};
}

}  // namespace

void apply_hotkeys(const AppHandle& app) {
    HotkeysState& state = app->feature<HotkeysState>();
    std::lock_guard run(state.run_mutex);
    GlobalShortcuts* registrar = app->platform.global_shortcuts;

    // Only our own: a combination a slot key took over meanwhile stays with it.
    for (const KeyCombo& combo : state.registered)
        if (registrar) (void)registrar->unregister(combo, ShortcutOwner::NamedShortcut);
    state.registered.clear();
    state.yielded_to_slot_keys = false;

    if (state.paused.load()) return;

    if (!app->host) {
        log_line(kTag, "The host process is not running");
        return;
    }
    Result<Json> reply = app->host->call("hotkeys", Json::object());
    if (!reply) {
        log_line(kTag, reply.error());
        return;
    }
    Result<std::vector<Setting>> settings = read_settings(reply.value());
    if (!settings) {
        log_line(kTag, settings.error());
        return;
    }

    Json report = Json::array();
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Setting& setting : settings.value()) {
        if (setting.chosen && *setting.chosen == "off") {
            report.push_back(active_entry(setting.action, nullptr, nullptr));
            continue;
        }
        const std::string& combo_text = setting.chosen ? *setting.chosen : setting.fallback;
        std::optional<KeyCombo> combo = parse_combo(combo_text);
        if (!combo) {
            report.push_back(active_entry(setting.action, nullptr, "invalid"));
            continue;
        }
        // A combination the user chose is theirs to keep; only defaults are tested.
        if (!setting.chosen && default_clashes(app, *combo)) {
            report.push_back(active_entry(setting.action, nullptr, "altgr"));
            continue;
        }
        Result<void> registered = registrar
            ? registrar->register_combo(*combo, ShortcutOwner::NamedShortcut, on_hotkey(app, setting.action))
            : Result<void>(Error{"no global shortcut registrar"});
        if (!registered) {
            if (registrar && registrar->holder(*combo) == ShortcutOwner::SlotKey) state.yielded_to_slot_keys = true;
            log_line(kTag, combo_text + ": " + registered.error());
            report.push_back(active_entry(setting.action, nullptr, "taken"));
            continue;
        }
        state.registered.push_back(*combo);
        texts.emplace_back(setting.action, accelerator_text(combo_text));
        report.push_back(active_entry(setting.action, combo_text, nullptr));
    }

    // The tray carries each change to the main thread; its failures are ignored.
    if (auto items = app->tray_records.shortcut_items(); items && app->platform.tray) {
        for (const ShortcutMenuItem& item : *items) {
            std::optional<std::string> accelerator;
            for (const auto& [action, text] : texts)
                if (action == item.action) {
                    accelerator = text;
                    break;
                }
            (void)app->platform.tray->set_accelerator(item.item_id, accelerator);
        }
    }

    {
        std::lock_guard lock(state.texts_mutex);
        state.shortcut_texts = std::move(texts);
    }

    Result<Json> reported = app->host->call("setHotkeysActive", Json{{"active", std::move(report)}});
    if (!reported) log_line(kTag, reported.error());
}

void apply_hotkeys_thread(AppHandle app) {
    apply_hotkeys(app);
    app.reset();
}

void pause_hotkeys(const AppHandle& app, bool paused) {
    app->feature<HotkeysState>().paused.store(paused);
    // Every global key goes while a shortcut is recorded, the slot keys too:
    // one left grabbed took the press and the recording ended unseen.
    const auto reapply = [app] {
        apply_hotkeys(app);
        reapply_slot_keys(app);
    };
    if (auto started = start_thread(*app, "shortcuts", reapply); !started)
        log_line(kTag, "cannot start re-registering the shortcuts: " + started.error());
}

std::optional<std::string> stack_next_shortcut_text(const AppHandle& app) {
    std::lock_guard lock(app->feature<HotkeysState>().texts_mutex);
    for (const auto& [action, text] : app->feature<HotkeysState>().shortcut_texts)
        if (action == "stackNext") return text;
    return std::nullopt;
}

ShortcutHandler on_hotkey(const AppHandle& app, std::string action) {
    return [weak = std::weak_ptr<App>(app), action = std::move(action)](const KeyCombo& combo, ShortcutState state) {
        if (state != ShortcutState::Pressed) return;
        if (AppHandle app = weak.lock()) run_shortcut_action(app, action, combo);
    };
}

ShortcutHandler on_slot_paste_key(const AppHandle& app, int slot) {
    return [weak = std::weak_ptr<App>(app), slot](const KeyCombo& combo, ShortcutState state) {
        if (state != ShortcutState::Pressed) return;
        AppHandle app = weak.lock();
        if (!app) return;
        if (auto started = start_thread(*app, "slot paste", [app, slot, combo] { paste_slot(app, static_cast<uint64_t>(slot), combo); });
            !started)
            log_line("slots", "cannot start pasting slot " + std::to_string(slot) + ": " + started.error());
    };
}

ShortcutHandler on_slot_save_key(const AppHandle& app, std::string scheme, int slot) {
    return [weak = std::weak_ptr<App>(app), scheme = std::move(scheme), slot](const KeyCombo&, ShortcutState state) {
        if (state != ShortcutState::Pressed) return;
        AppHandle app = weak.lock();
        if (!app) return;
        if (auto started = start_thread(*app, "slot save", [app, scheme, slot] { save_to_slot(app, static_cast<uint64_t>(slot), scheme); });
            !started)
            log_line("slots", "cannot start saving to slot " + std::to_string(slot) + ": " + started.error());
    };
}

}  // namespace qf
