// SPDX-License-Identifier: MIT
// Two keyboard-driven clipboard actions whose data the host keeps: restoring
// the previous clipboard (the shortcut action "undo") and pasting the next
// item of the paste stack (the action "stackNext"). The host decides what
// "previous" and "next" are; the shell puts the text on the clipboard, pastes
// the stack's item, and says on a notice what it did. Each runs as the body
// of a short-lived thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/global_shortcuts.h"

namespace qf {

// The longest snippet of a text that a notice shows, in characters.
inline constexpr size_t kSnippetChars = 24;
inline constexpr std::chrono::milliseconds kBetweenStackPastesMs{300};

// Asks the host for the previous clipboard text and puts it back on the
// clipboard, without pasting it, with the notice "Clipboard ← <snippet>".
// Nothing to restore, or a host failure, does nothing at all; a failed
// clipboard write is logged as "[restore] ...".
void restore_previous(const AppHandle& app);

// Pastes the stack's next item. Presses run one after another, in order:
// each first waits for the keys of `held` (the stack shortcut pressed; none
// from the tray) to go up, and only then asks the host for the item (which
// takes it from the stack), puts it on the clipboard (hiding the drawer
// first), pastes it, and says what was pasted and how many items are left.
// Keys held past the wait take no item. An empty stack has its own notice;
// a host failure does nothing; a failed clipboard write is logged as
// "[stack] ..." and nothing is pasted. After a paste the next press waits
// kBetweenStackPastesMs, so the application reads this item before the
// clipboard holds the next.
void paste_stack_next(const AppHandle& app, const std::optional<KeyCombo>& held = std::nullopt);

// `text` on one line for a notice: white space runs made one blank, none at
// the ends, at most kSnippetChars characters, no mark at the cut.
std::string short_snippet(std::string_view text);

}  // namespace qf
