// SPDX-License-Identifier: MIT
// Putting a clip into the application in front: the commands `paste` and
// `copy_secret`, and the paste workers shared with the shortcuts (Ctrl+V
// after a command, after a shortcut's keys are let go, and over a typed
// keyword). While the GNOME Shell extension is connected it pastes for us
// through D-Bus. Every wait and key runs on a short-lived thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::chrono::milliseconds kPasteDelayMs{120};
// After a shortcut: how long to wait for its modifiers, how often to look,
// and the pause after the wait.
inline constexpr std::chrono::milliseconds kReleaseWaitMs{600};
inline constexpr std::chrono::milliseconds kReleasePollMs{20};
inline constexpr std::chrono::milliseconds kAfterReleaseMs{60};
// Keyword expansion.
inline constexpr std::chrono::milliseconds kExpansionStartMs{150};
inline constexpr std::chrono::milliseconds kBackspaceGapMs{3};
inline constexpr std::chrono::milliseconds kBeforeExpansionPasteMs{30};
inline constexpr std::chrono::milliseconds kAfterExpansionPasteMs{150};
inline constexpr std::chrono::milliseconds kBeforeRestoreMs{450};
// How long a secret stays on the clipboard, whatever the page asks.
inline constexpr uint64_t kSecretMinSeconds = 5;
inline constexpr uint64_t kSecretMaxSeconds = 600;

inline constexpr std::string_view kCopiedNotice = "Copied. Press Ctrl V to paste";
inline constexpr std::string_view kCopiedSecretNotice = "Copied, clears in 60 s. Press Ctrl V to paste";
inline constexpr std::string_view kGnomePasteFailedLog = "the GNOME extension did not answer";

Result<Json> command_paste(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_copy_secret(const AppHandle& app, const CommandCaller&, const Json& args);

uint64_t clamp_secret_seconds(uint64_t seconds);

// Ctrl+V (or the extension's paste) kPasteDelayMs from now, on a thread of
// its own; returns at once.
void paste_now(const AppHandle& app);
// The same after a global shortcut: waits (at most kReleaseWaitMs) for the
// shortcut's modifiers to go up first.
void paste_when_keys_released(const AppHandle& app);
// Thread bodies of the two.
void paste_keys_thread(const AppHandle& app);
void gnome_paste_thread(const AppHandle& app);
void paste_keys_after_release_thread(const AppHandle& app);
// True when Control, Alt, Shift or either Meta key is down.
bool hotkey_modifiers_down(const AppHandle& app);

// Erases `erase` typed characters, pastes `text` through the clipboard and
// then puts the earlier clipboard text back (when nothing else was copied
// meanwhile).
void paste_over_keyword(const AppHandle& app, const std::string& text, uint64_t erase);
// Thread body: waits kExpansionStartMs, then paste_over_keyword.
void paste_expansion_thread(const AppHandle& app, std::string text, uint64_t erase);

}  // namespace qf
