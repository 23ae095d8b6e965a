// SPDX-License-Identifier: MIT
// X11KeyboardHook: the keyboard hook of keyword expansion on X11. Each
// listen() opens an XCB connection of its own and selects XInput 2 raw key
// presses on the root window, which the server sends for every key press of
// every keyboard, whichever window has the focus, without taking the key
// from it. A thread of its own ("qf-keys") reads them and describes each
// press: the key's keysym on the current keymap and group (xkbcommon, kept
// up to date from the server's XKB state and map notifications, so a layout
// switch counts at once), the modifiers held, and what it types.
//
// A hold (KeyAction::Hold) is a keyboard grab on the same connection, taken
// by that thread as soon as the handler asks: the grab's reply and the raw
// events come in the server's order, so each event's sequence number says
// whether it reached the application before the grab (slipped) or the grab
// has it (caught). Raw releases are read too, so that the kept keys go on
// through XTest as they were typed. paste_in_hold() sends its keys in one
// batch between an ungrab and a new grab; no hold outlasts kMaxKeyHold.
//
// Presses whose source is an XTest device (any program's synthesized keys,
// xdotool's and this shell's own) are marked synthetic, unless the test-only
// option `accept_synthetic_keys` is set so tests can type with xdotool.
//
// Unlike a low-level hook on Windows, the server sends no raw event for a
// key's auto-repeat, so a held key counts once. Typing composed with a dead
// key or an input method is seen as the keys pressed, not as the character
// the application finally received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/keyboard_hook.h"

struct xkb_state;

namespace qf {

class X11KeyboardHook final : public KeyboardHook {
public:
    struct Options {
        std::string display;                 // empty: $DISPLAY
        bool accept_synthetic_keys = false;  // tests only: XTest keys count as typed
    };

    explicit X11KeyboardHook(Options options);

    // Fails with a text saying what the X server lacks or refused.
    Result<std::unique_ptr<KeyboardListening>> listen(OnKeyDown on_key_down) override;

    // What a press of `keycode` reports under `state` (its keymap, group and
    // modifiers); `synthetic` stays false. For tests with compiled keymaps.
    static KeyDown describe_key(xkb_state* state, uint32_t keycode);

private:
    Options m_options;
};

}  // namespace qf
