// SPDX-License-Identifier: MIT
// Putting a clip into the application in front: the commands `paste` and
// `copy_secret`, and the paste workers shared with the shortcuts (Ctrl+V
// after a command, after a shortcut's keys are let go, and over a typed
// keyword). While the GNOME Shell extension is connected it pastes for us
// through D-Bus. Every wait and key runs on a short-lived thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::chrono::milliseconds kPasteDelayMs{120};
// After a shortcut: how long to wait for its keys to be let go, how often to
// look, and the pause after the wait. The shortcut's grab takes every key
// until its main key is up, so a user holding it a second must still paste.
inline constexpr std::chrono::milliseconds kReleaseWaitMs{5000};
inline constexpr std::chrono::milliseconds kReleasePollMs{20};
inline constexpr std::chrono::milliseconds kAfterReleaseMs{60};
// Keyword expansion.
inline constexpr std::chrono::milliseconds kExpansionStartMs{150};
inline constexpr std::chrono::milliseconds kBackspaceGapMs{3};
inline constexpr std::chrono::milliseconds kBeforeExpansionPasteMs{30};
inline constexpr std::chrono::milliseconds kAfterExpansionPasteMs{150};
inline constexpr std::chrono::milliseconds kBeforeRestoreMs{450};
// With keys held since the keyword: how long the held keys wait for the
// application in front to read the pasted text (on a busy machine it can take
// a second or more; the hold's own bound ends the wait first), and how often
// to look.
inline constexpr std::chrono::milliseconds kPasteReadWaitMs{3000};
inline constexpr std::chrono::milliseconds kPasteReadPollMs{5};
// How long a secret stays on the clipboard, whatever the page asks.
inline constexpr uint64_t kSecretMinSeconds = 5;
inline constexpr uint64_t kSecretMaxSeconds = 600;

inline constexpr std::string_view kCopiedNotice = "Copied. Press Ctrl V to paste";
inline constexpr std::string_view kCopiedSecretNotice = "Copied, clears in 60 s. Press Ctrl V to paste";
inline constexpr std::string_view kGnomePasteFailedLog = "the GNOME extension did not answer";
inline constexpr std::string_view kHoldGoneLog =
    "the keys typed after the keyword went on before its text could be pasted: it was not expanded";
inline constexpr std::string_view kKeyStillHeldLog = "the shortcut's key was held too long: nothing pasted";

Result<Json> command_paste(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_copy_secret(const AppHandle& app, const CommandCaller&, const Json& args);

uint64_t clamp_secret_seconds(uint64_t seconds);

// Ctrl+V (or the extension's paste) kPasteDelayMs from now, on a thread of
// its own; returns at once.
void paste_now(const AppHandle& app);
// After a global shortcut (`held`: its combination; none from the tray),
// the keys go out only once the shortcut's keys are up: its grab takes
// every key until its main key is released.
//
// Waits at most kReleaseWaitMs for the modifiers and the main key of `held`
// to go up. False, with the log line kKeyStillHeldLog, when the main key is
// still down then: nothing may be sent. True at once with the GNOME
// extension, which pastes without keys. Blocks.
bool wait_for_shortcut_keys(const AppHandle& app, const std::optional<KeyCombo>& held);
// Once wait_for_shortcut_keys said true: kAfterReleaseMs later, Ctrl+V, with
// Alt, Shift and the left Meta key let go first when a modifier is still
// down (or the GNOME extension's paste). Should a new press of the shortcut
// (`held`) or of any modifier begin during that pause, the keys wait for it
// to end as well, within kReleaseWaitMs of the call: its grab would take
// the Ctrl+V. Blocks.
void paste_after_keys_up(const AppHandle& app, const std::optional<KeyCombo>& held = std::nullopt);
// Both, on a thread of its own; returns at once.
void paste_when_keys_released(const AppHandle& app, std::optional<KeyCombo> held = std::nullopt);
// Thread bodies.
void paste_keys_thread(const AppHandle& app);
void gnome_paste_thread(const AppHandle& app);
// True when Control, Alt, Shift or either Meta key is down.
bool hotkey_modifiers_down(const AppHandle& app);

// The keys typed after a keyword, held back by the keyboard hook
// (keys/expansion.cpp) so that they land after its text.
struct HeldKeys {
    // Characters typed after the keyword that reached the application before
    // the hold began: erased with the keyword, and typed again after the text.
    uint64_t slipped = 0;
    // Keys were pressed after the keyword while it held them.
    bool keys_after = false;
    // Sends that many Backspaces and then Ctrl+V with no key of the user's
    // among them; fails, sending nothing, when the keys are no longer held.
    std::function<Result<void>(uint64_t backspaces)> paste;
    // Ends the hold: the held keys go on (with `resend_slipped`, the slipped
    // ones first).
    std::function<void(bool resend_slipped)> end;
};

// Erases `erase` typed characters, pastes `text` through the clipboard and
// then puts the earlier clipboard text back (when nothing else was copied
// meanwhile). With `held`: the text is written first, the keyword and the
// slipped characters are erased and Ctrl+V sent through the hold, and the
// held keys go on once the application in front has read the text (or
// kPasteReadWaitMs passed). When the hold is gone by then (it lasts a
// bounded time), its keys went on after the keyword: with keys pressed after
// it, nothing is erased or pasted (kHoldGoneLog) and the clipboard goes back;
// without, it pastes as without a hold. The hold is ended on every way out once the text is written
// or could not be.
void paste_over_keyword(const AppHandle& app, const std::string& text, uint64_t erase, const HeldKeys* held = nullptr);
// Thread body: waits kExpansionStartMs, then paste_over_keyword.
void paste_expansion_thread(const AppHandle& app, std::string text, uint64_t erase);

}  // namespace qf
