// SPDX-License-Identifier: MIT
// The nine clipboard slots on the shell's side. The host keeps the slots; the
// shell binds them to the digit keys 1 to 9 (the slot-key scheme), saves the
// text on the clipboard now into a slot and pastes a slot back into the
// application in front.
//
// The shell reads the clipboard itself when it saves, never taking the text
// from a page: that is what lets it refuse a copy marked private, which a
// page cannot see. Clipboard reads go through the Clipboard interface, whose
// Linux class keeps X connections of its own, so the worker threads here
// never touch GTK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/global_shortcuts.h"

namespace qf {

// The save refusals of the shell itself; any other failure is the host's text.
inline constexpr std::string_view kPrivateCopy = "private_copy";
inline constexpr std::string_view kEmptyClipboard = "empty_clipboard";

// The slots the keys reach: the digits 1 to 9 of the main row.
inline constexpr int kFirstSlotKey = 1;
inline constexpr int kLastSlotKey = 9;

// The modifiers of one scheme's paste and save keys (mods:: bits).
struct SlotKeyModifiers {
    uint8_t paste = 0;
    uint8_t save = 0;
};

// "ctrlAlt": paste Ctrl+Alt, save Ctrl+Alt+Shift; "ctrlShift": paste
// Ctrl+Shift, save Ctrl+Alt+Shift; any other text (compared exactly): none.
std::optional<SlotKeyModifiers> parse_slot_keys(std::string_view scheme);

// Key labels for notices and menus, never translated: "Ctrl Shift" for the
// scheme "ctrlShift", else "Ctrl Alt"; the save keys are always "Ctrl Alt Shift".
std::string paste_keys_label(std::string_view mode);
inline constexpr std::string_view kSaveKeysLabel = "Ctrl Alt Shift";

// Makes the registered slot keys match the scheme: takes down every slot key
// registered before, tests the keyboard layout for AltGr clashes, decides the
// scheme (`requested` unchanged when given; else "off" on a clash, "ctrlAlt"
// otherwise), registers its eighteen keys and reports to the host with
// `setSlotKeysActive`. A slot key has its keys whichever was registered
// first: a named shortcut on them gives them up, and the named shortcuts are
// applied again (apply_hotkeys) when one gave keys up or a slot key kept one
// off. Runs one at a time; failures are logged. Blocks on the host: never on
// the main thread.
void apply_slot_keys(const AppHandle& app, std::optional<std::string> requested);

// apply_slot_keys with the scheme last applied, so the slot keys follow the
// hotkeys-paused flag: taken down while it is set, registered again after.
// Nothing before the first apply_slot_keys. Blocks on the host.
void reapply_slot_keys(const AppHandle& app);

// Saves the clipboard's text into `slot`: "private_copy" when the copy is
// marked private (checked before anything else, and before the host is
// asked), "empty_clipboard" when there is no text (or the clipboard cannot be
// read); otherwise the host's "slotSave" answer or its failure text. Blocks.
Result<Json> save_clipboard_to_slot(const AppHandle& app, uint64_t slot);

// The same, telling the user the outcome on a notice worded for the key
// scheme `mode`; other failures are only logged ("[slots] slot N: ...").
void save_to_slot(const AppHandle& app, uint64_t slot, std::string_view mode);

// Thread body of a slot-paste key: asks the host for the slot's text, puts it
// on the clipboard (hiding the drawer first) and pastes it once the keys of
// `held` (the key pressed; none from the tray) are up. An empty slot is a
// notice; failures are only logged.
void paste_slot(const AppHandle& app, uint64_t slot, std::optional<KeyCombo> held = std::nullopt);

// Hides the drawer when it exists and shows, so a paste from a key lands in
// the application the user was in; a drawer already hidden is not touched.
// Failures are ignored. Any thread.
void hide_picker_if_visible(const AppHandle& app);

// The page command `save_slot`: the host's answer, or the refusal text.
Result<Json> command_save_slot(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
