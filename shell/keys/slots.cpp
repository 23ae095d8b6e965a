// SPDX-License-Identifier: MIT
#include "keys/slots.h"

#include <array>
#include <mutex>
#include <vector>

#include "clipboard/paste.h"
#include "clipboard/reading.h"
#include "clipboard/writes.h"
#include "common/log.h"
#include "core/l10n.h"
#include "keys/hotkeys.h"
#include "keys/keyboard.h"
#include "platform/global_shortcuts.h"
#include "windows/drawer.h"
#include "windows/hud.h"

namespace qf {

namespace {

constexpr std::string_view kTag = "slots";
constexpr std::string_view kCtrlAlt = "ctrlAlt";
constexpr std::string_view kCtrlShift = "ctrlShift";
constexpr std::string_view kOff = "off";

// Runs of apply_slot_keys follow one another: the last to take it decides
// what stays registered.
std::mutex& slot_keys_mutex() {
    static std::mutex mutex;
    return mutex;
}

KeyCombo digit_combo(uint8_t modifiers, int digit) {
    return KeyCombo{modifiers, KeyCombo::Key::Digit, static_cast<uint8_t>('0' + digit)};
}

// The digit keys 1 to 9 as the layout test names them (their ASCII codes).
std::array<uint32_t, kLastSlotKey> digit_key_codes() {
    std::array<uint32_t, kLastSlotKey> keys{};
    for (int n = kFirstSlotKey; n <= kLastSlotKey; ++n) keys[static_cast<size_t>(n - 1)] = static_cast<uint32_t>('0' + n);
    return keys;
}

void notify(const AppHandle& app, std::string text) { spawn_hud_notice(app, std::move(text)); }

std::string slot_error(uint64_t slot, std::string_view error) {
    return "slot " + std::to_string(slot) + ": " + std::string(error);
}

}  // namespace

std::optional<SlotKeyModifiers> parse_slot_keys(std::string_view scheme) {
    constexpr uint8_t kSave = mods::kCtrl | mods::kAlt | mods::kShift;
    if (scheme == kCtrlAlt) return SlotKeyModifiers{mods::kCtrl | mods::kAlt, kSave};
    if (scheme == kCtrlShift) return SlotKeyModifiers{mods::kCtrl | mods::kShift, kSave};
    return std::nullopt;
}

std::string paste_keys_label(std::string_view mode) { return mode == kCtrlShift ? "Ctrl Shift" : "Ctrl Alt"; }

namespace {

// The registering half of apply_slot_keys; answers whether a named shortcut
// gave up a combination to a slot key.
bool register_slot_keys(const AppHandle& app, std::optional<std::string> requested) {
    std::lock_guard run(slot_keys_mutex());
    GlobalShortcuts* registrar = app->platform.global_shortcuts;

    // Whatever the scheme was before: a change of scheme, or the same scheme
    // again, starts from no slot keys. Only slot keys go here.
    if (registrar) {
        for (std::string_view scheme : {kCtrlAlt, kCtrlShift}) {
            const auto modifiers = parse_slot_keys(scheme);
            for (int n = kFirstSlotKey; n <= kLastSlotKey; ++n) {
                for (uint8_t set : {modifiers->paste, modifiers->save}) {
                    const KeyCombo combo = digit_combo(set, n);
                    if (registrar->is_registered(combo, ShortcutOwner::SlotKey))
                        (void)registrar->unregister(combo, ShortcutOwner::SlotKey);
                }
            }
        }
    }

    const auto digits = digit_key_codes();
    const bool clash = altgr_clash(app, digits, false) || altgr_clash(app, digits, true);
    const std::string scheme = requested ? *requested : std::string(clash ? kOff : kCtrlAlt);
    app->feature<HotkeysState>().slot_scheme = scheme;
    // While a shortcut is being recorded every global key is let go, these
    // too, so that the keys pressed reach the page; the pause's end
    // registers them again. The host's report stands meanwhile.
    if (app->feature<HotkeysState>().paused.load()) return false;

    // A slot key has its keys: a named shortcut on them gives them up.
    bool took_from_shortcut = false;
    const auto take = [&](const KeyCombo& combo, ShortcutHandler handler) -> Result<void> {
        if (!registrar) return Error{"no global shortcut registrar"};
        if (registrar->holder(combo) == ShortcutOwner::NamedShortcut) {
            (void)registrar->unregister(combo, ShortcutOwner::NamedShortcut);
            took_from_shortcut = true;
        }
        return registrar->register_combo(combo, ShortcutOwner::SlotKey, std::move(handler));
    };
    Json taken = Json::array();
    if (const auto modifiers = parse_slot_keys(scheme)) {
        for (int n = kFirstSlotKey; n <= kLastSlotKey; ++n) {
            const auto slot = static_cast<uint64_t>(n);
            if (!take(digit_combo(modifiers->paste, n), on_slot_paste_key(app, n))) taken.push_back(slot);
            auto save = take(digit_combo(modifiers->save, n), on_slot_save_key(app, scheme, n));
            if (!save) log_line(kTag, "the save key for slot " + std::to_string(n) + ": " + save.error());
        }
    }

    if (!app->host) {
        log_line(kTag, "The host process is not running");
        return took_from_shortcut;
    }
    auto reported =
        app->host->call("setSlotKeysActive", Json{{"mode", scheme}, {"altGrClash", clash}, {"taken", std::move(taken)}});
    if (!reported) log_line(kTag, reported.error());
    return took_from_shortcut;
}

}  // namespace

void apply_slot_keys(const AppHandle& app, std::optional<std::string> requested) {
    // The named shortcuts then follow: one that gave its keys up reports it,
    // and one that a slot key kept off tries again (the slot keys may have
    // gone). Outside the slot keys' lock.
    const bool took_from_shortcut = register_slot_keys(app, std::move(requested));
    if (took_from_shortcut || app->feature<HotkeysState>().yielded_to_slot_keys.load()) apply_hotkeys(app);
}

void reapply_slot_keys(const AppHandle& app) {
    std::optional<std::string> scheme;
    {
        std::lock_guard run(slot_keys_mutex());
        scheme = app->feature<HotkeysState>().slot_scheme;
    }
    if (scheme) apply_slot_keys(app, std::move(scheme));
}

Result<Json> save_clipboard_to_slot(const AppHandle& app, uint64_t slot) {
    Clipboard* clipboard = app->platform.clipboard;
    if (!clipboard) return Error{std::string(kEmptyClipboard)};
    // First, whatever else the clipboard holds. A clipboard whose markers
    // cannot be read in time is busy: it counts as empty, and nothing of it
    // is read in clear.
    switch (clipboard_privacy(*clipboard)) {
        case Privacy::Private: return Error{std::string(kPrivateCopy)};
        case Privacy::Undecided: return Error{std::string(kEmptyClipboard)};
        case Privacy::Public: break;
    }
    auto text = clipboard->read_text();
    // Not trimmed: a text of blanks alone is a text to save.
    if (!text || text.value().empty()) return Error{std::string(kEmptyClipboard)};
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    return app->host->call("slotSave", Json{{"slot", slot}, {"text", std::move(text).value()}});
}

void save_to_slot(const AppHandle& app, uint64_t slot, std::string_view mode) {
    const bool off = mode == kOff;
    const std::string paste_keys = paste_keys_label(mode);
    auto saved = save_clipboard_to_slot(app, slot);
    if (saved) {
        notify(app, off ? format_localized("Saved to Slot %@", {slot})
                        : format_localized("Saved to Slot %@ · paste anywhere with %@ %@", {slot, paste_keys, slot}));
    } else if (saved.error() == kEmptyClipboard) {
        notify(app, off ? format_localized("Copy some text first, then save it to Slot %@", {slot})
                        : format_localized("Copy some text first, then %@ %@ to save it to Slot %@",
                                           {kSaveKeysLabel, slot, slot}));
    } else if (saved.error() == kPrivateCopy) {
        notify(app, localize("That copy is marked private, so it can't be saved to a slot"));
    } else {
        log_line(kTag, slot_error(slot, saved.error()));
    }
}

void hide_picker_if_visible(const AppHandle& app) {
    AppWindows* windows = app->platform.windows;
    if (!windows || !windows->window_exists(kPickerLabel)) return;
    if (windows->is_visible(kPickerLabel).value_or(false)) (void)windows->hide(kPickerLabel);
}

void paste_slot(const AppHandle& app, uint64_t slot, std::optional<KeyCombo> held) {
    if (!app->host) {
        log_line(kTag, slot_error(slot, "The host process is not running"));
        return;
    }
    auto reply = app->host->call("slotText", Json{{"slot", slot}});
    if (!reply) {
        log_line(kTag, slot_error(slot, reply.error()));
        return;
    }
    if (!reply.value().is_string()) {
        notify(app, format_localized("Slot %@ is empty", {slot}));
        return;
    }
    hide_picker_if_visible(app);
    if (auto written = set_clipboard_text(app, reply.value().get<std::string>()); !written) {
        log_line(kTag, written.error());
        return;
    }
    paste_when_keys_released(app, held);
}

Result<Json> command_save_slot(const AppHandle& app, const CommandCaller&, const Json& args) {
    const Json& slot = args.at("slot");
    // The table's check lets only whole numbers of at least 0 through.
    const uint64_t number = slot.is_number_unsigned() ? slot.get<uint64_t>() : static_cast<uint64_t>(slot.get<int64_t>());
    return save_clipboard_to_slot(app, number);
}

}  // namespace qf
