// SPDX-License-Identifier: MIT
// The keyboard hook of keyword expansion: every key press anywhere on the
// desktop, seen after the application in front got it, described well
// enough for the expansion module (keys/expansion.h) to classify it. The
// rules (which keys count, what resets, what a character is) live there;
// a class behind this interface only reports what the system says about a
// key: which named key it is, which modifiers are held, what it types on
// the keyboard layout in use, and whether a program synthesized it.
//
// The X11 class listens to XInput 2 raw key events on a connection and a
// thread of its own; FakeKeyboardHook (tests/fakes/) delivers key presses a
// test hands it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/keyboard_layout.h"

namespace qf {

// The keys the expansion rules name; every other key is Other.
enum class HookKey : uint8_t {
    Other,
    Shift,
    Control,
    Alt,
    AltGr,  // the key that selects the layout's third level
    Meta,   // either Windows (Super) key
    CapsLock,
    Tab,
    Return,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Escape,
    Home,
    End,
    PageUp,
    PageDown,
};

// Where a key press stands with the hook's hold (KeyboardHook::OnKeyDown).
enum class KeyHold : uint8_t {
    NotHeld,  // no hold runs: the key reached the application
    Slipped,  // a hold was asked for, but the key reached the application before it took the keyboard
    Caught,   // the hold caught it: no application has it yet
};

// One key press as the hook reports it.
struct KeyDown {
    HookKey key = HookKey::Other;
    KeyHold hold = KeyHold::NotHeld;
    // A program synthesized it (this shell's own keys included).
    bool synthetic = false;
    // Modifiers held at the press.
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
    bool altgr = false;
    // What the key types with those modifiers (and Caps Lock) on the layout in
    // use: one character, a dead key, or Nothing (no character, or more than
    // one).
    KeyTranslation typed;
};

// A running hook. Destroying it stops the hook (ending a hold as end_hold
// without `resend_slipped` does) and waits for its thread to end, so no key
// press is reported after the destructor returns; the handler given to
// listen() is released by then too.
class KeyboardListening {
public:
    virtual ~KeyboardListening() = default;

    // Ends the hold the handler asked for, if one runs: gives the keyboard
    // back, then sends on, in their order, with `resend_slipped` first the
    // keys that slipped through after the key that asked for it (the caller
    // has erased what they typed), then the keys it caught. Returns once they
    // are sent (or the hook's thread has gone).
    virtual void end_hold(bool resend_slipped) = 0;

    // While a hold runs: `backspaces` clicks of Backspace, then Ctrl+V, sent
    // to the application in front in one go, between giving the keyboard
    // back and taking it again, so no key of the user's lands among them.
    // Fails, sending nothing, when no hold runs or the keyboard layout has no
    // key for one of them.
    virtual Result<void> paste_in_hold(uint64_t backspaces) = 0;
};

// What the handler wants of the hook after a key press.
enum class KeyAction : uint8_t {
    Pass,
    // Take the keyboard now, so that the keys pressed next reach no
    // application until end_hold(); nothing while a hold runs. A hold the
    // system refuses is no hold (later keys come as KeyHold::NotHeld), and no
    // hold lasts longer than kMaxKeyHold: the hook ends it by itself then.
    Hold,
};
// Long enough for a keyword's paste on a busy machine (the application in
// front reading the text can take a second there); short enough that typing
// never seems to stop for good.
inline constexpr std::chrono::milliseconds kMaxKeyHold{3000};

class KeyboardHook {
public:
    using OnKeyDown = std::function<KeyAction(const KeyDown&)>;

    virtual ~KeyboardHook() = default;

    // Starts reporting key presses: `on_key_down` runs for each one, in the
    // order of the presses, on a thread of the hook's own, and must never
    // wait (the thread sits in the path of every key), and may ask for a
    // hold of the keys that follow. Key releases are never reported. Answers the running hook once it is live, or why the system
    // refused it. Several hooks may run at once, each with its own thread.
    virtual Result<std::unique_ptr<KeyboardListening>> listen(OnKeyDown on_key_down) = 0;
};

}  // namespace qf
