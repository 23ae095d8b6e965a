// SPDX-License-Identifier: MIT
// Synthesized keyboard input and the keyboard's state now: pressing,
// releasing and clicking named keys, clicking the key that types a character
// on the layout in use, typing text as key events, and asking whether a key
// (or a shortcut's main key) is held. The X11 class sends through XTest on a connection of its own and
// reads the key state with XQueryKeymap; FakeInput (tests/fakes/) records
// the events. Every operation may be called from any thread.
#pragma once

#include <optional>

#include <string_view>

#include "common/result.h"
#include "platform/global_shortcuts.h"

namespace qf {

class Input {
public:
    enum class Key { Control, Alt, Shift, LeftMeta, RightMeta, Escape, Tab, Return, Backspace };

    virtual ~Input() = default;

    virtual Result<void> press(Key key) = 0;
    virtual Result<void> release(Key key) = 0;
    // Press and release.
    virtual Result<void> click(Key key) = 0;
    // Presses and releases the key that types `character` on the layout in
    // use (with Shift when that key needs it). Fails when no key can be made
    // to type it; nothing is sent then.
    virtual Result<void> click_character(char32_t character) = 0;
    // Types `text` (UTF-8) as one batch of key events, a press and a release
    // per character. A character no key can be made to type is skipped; the
    // rest still go out.
    virtual Result<void> type_text(std::string_view text) = 0;
    // True when the key is held down now (either of its left and right keys
    // for Control, Alt and Shift).
    virtual bool is_down(Key key) = 0;
    // True when the main key of `combo` (not its modifiers) is held down now:
    // while it is, a shortcut's grab still takes every key sent.
    virtual bool is_down(const KeyCombo& combo) = 0;
    // Sends Ctrl+V unless Control, Alt, Shift, either Meta or the main key of
    // `held` is down, looking and sending in one step that no other program's
    // keys can come between (a key pressed in between would turn the paste
    // into another shortcut, or its grab would swallow it). Answers whether
    // the keys went out.
    virtual Result<bool> paste_unless_held(const std::optional<KeyCombo>& held) = 0;
};

}  // namespace qf
