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

// One key press as the hook reports it.
struct KeyDown {
    HookKey key = HookKey::Other;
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

// A running hook. Destroying it stops the hook and waits for its thread to
// end, so no key press is reported after the destructor returns; the
// handler given to listen() is released by then too.
class KeyboardListening {
public:
    virtual ~KeyboardListening() = default;
};

class KeyboardHook {
public:
    using OnKeyDown = std::function<void(const KeyDown&)>;

    virtual ~KeyboardHook() = default;

    // Starts reporting key presses: `on_key_down` runs for each one, in the
    // order of the presses, on a thread of the hook's own, and must never
    // wait (the thread sits in the path of every key). Key releases are never
    // reported. Answers the running hook once it is live, or why the system
    // refused it. Several hooks may run at once, each with its own thread.
    virtual Result<std::unique_ptr<KeyboardListening>> listen(OnKeyDown on_key_down) = 0;
};

}  // namespace qf
