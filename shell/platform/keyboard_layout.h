// SPDX-License-Identifier: MIT
// The keyboard layout in use: what a key types while Ctrl and Alt (and
// optionally Shift) are held. The AltGr clash test (keys/keyboard.h) owns the
// rule; this interface only translates one key. The X11 class asks the X
// server's keymap through xkbcommon; FakeKeyboardLayout answers from a table.
#pragma once

#include <cstdint>

namespace qf {

struct KeyTranslation {
    enum class Kind : uint8_t { Nothing, Character, DeadKey };
    Kind kind = Kind::Nothing;
    char32_t character = 0;  // the first character typed, for Character
};

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // What `virtual_key` types with Ctrl+Alt held, and Shift when `shift`,
    // on the layout in use now. `virtual_key` is an upper-case ASCII letter
    // (0x41..0x5A) or a main-row digit (0x30..0x39); any other code, or a key
    // the layout lacks, types Nothing. Leaves no keyboard state behind, so
    // repeated calls answer alike. Any thread.
    virtual KeyTranslation translate_ctrl_alt(uint32_t virtual_key, bool shift) = 0;
};

}  // namespace qf
