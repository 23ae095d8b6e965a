// SPDX-License-Identifier: MIT
// X11KeyboardLayout: what Ctrl+Alt(+Shift) with a key types on the X server's
// keymap, read through xkbcommon at each call (so a layout switch counts at
// once), in the keyboard group in effect.
//
// X11 has no "AltGr = Ctrl+Alt": AltGr is a modifier of its own (level 3),
// and a grab of Ctrl+Alt+key leaves what AltGr+key types alone. So the answer
// is what the keymap itself makes of Ctrl and Alt on that key: a character
// only when those modifiers move the key to another shift level than the one
// it has without them, and that level holds a character or a dead key. On
// the usual keymaps Ctrl and Alt select no level, so nothing clashes.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/keyboard_layout.h"

struct xkb_keymap;

namespace qf {

class X11KeyboardLayout final : public KeyboardLayout {
public:
    // Connects to `display` (empty: $DISPLAY); fails when the server lacks
    // the keyboard extension.
    static Result<std::unique_ptr<X11KeyboardLayout>> open(const std::string& display);
    ~X11KeyboardLayout() override;

    KeyTranslation translate_ctrl_alt(uint32_t virtual_key, bool shift) override;

    // The rule above, on a given keymap and group (for tests with named layouts).
    static KeyTranslation translate_in_keymap(xkb_keymap* keymap, uint32_t group, uint32_t virtual_key, bool shift);

private:
    struct Impl;
    X11KeyboardLayout();
    std::unique_ptr<Impl> m;
};

}  // namespace qf
