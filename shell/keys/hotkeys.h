// SPDX-License-Identifier: MIT
// The user's named global shortcuts: the host keeps the list (one entry per
// action, with a default combo and the user's own), this module registers it
// through the global shortcut registrar, tells the host which shortcuts work
// and why the others do not, keeps the accelerator texts the tray shows, and
// lets the Settings page switch every named shortcut off while it records a
// new combination. It also makes the handlers through which presses reach
// the actions and the slot keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "keys/hotkeys_state.h"
#include "platform/global_shortcuts.h"

namespace qf {

// One named shortcut as the host lists it (other keys of the host's element
// are ignored).
struct Setting {
    std::string action;                 // handed to run_shortcut_action
    std::string fallback;               // the default combo text
    std::optional<std::string> chosen;  // the user's combo text; "off"; none: the default
    std::string title;                  // read, not used by the shell
};

// A combo text ("ctrl+alt+v": lower-case modifier words alt, ctrl, shift,
// super, then one key word: a-z, 0-9, f1-f24, space) as a key combination, or
// none when it does not parse. Nothing is trimmed and no case is folded.
std::optional<KeyCombo> parse_combo(std::string_view text);

// The tray's form of a combo text: "ctrl+alt+v" gives "Ctrl+Alt+V".
std::string accelerator_text(std::string_view combo);

// Reads the host's `hotkeys` reply: a JSON array whose every element is a
// valid Setting, or the reason it is not.
Result<std::vector<Setting>> read_settings(const Json& reply);

// Unregisters the named shortcuts of the last run, then (unless paused)
// registers the host's list, sets the tray accelerators and reports each
// shortcut's outcome with `setHotkeysActive`. A combination a slot key holds
// stays the slot key's: that shortcut is "taken". Failures go to the log.
// Blocks on the host: never call it on the main thread.
void apply_hotkeys(const AppHandle& app);

// Thread body: apply_hotkeys, then lets its handle go.
void apply_hotkeys_thread(AppHandle app);

// The page command `pause_hotkeys`: stores the flag and re-applies the named
// shortcuts and the slot keys (reapply_slot_keys) on a new thread, answering
// at once: while paused no global key is registered.
void pause_hotkeys(const AppHandle& app, bool paused);

// The accelerator text of the first registered "stackNext" shortcut.
std::optional<std::string> stack_next_shortcut_text(const AppHandle& app);

// Handlers for the registrar; each acts on Pressed and ignores Released, and
// holds the app weakly (the registrar does not keep the app alive).
// on_hotkey runs the action on the delivering thread; the slot handlers
// start a thread each.
ShortcutHandler on_hotkey(const AppHandle& app, std::string action);
ShortcutHandler on_slot_paste_key(const AppHandle& app, int slot);
ShortcutHandler on_slot_save_key(const AppHandle& app, std::string scheme, int slot);

}  // namespace qf
