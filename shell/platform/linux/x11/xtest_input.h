// SPDX-License-Identifier: MIT
// Synthesized keys on X11 through XTest, from a connection of its own; the
// key state through XQueryKeymap.
//
// A character is typed with the key that gives it on the layout in use, at
// its first level or with Shift at its second. A character no key gives at
// those levels (é on an English layout, most of Unicode) is given a spare
// keycode (one the layout leaves empty) until give_back_keys() or the end of
// this object; the X server keeps a remapped key after its client has gone,
// so the app gives them back on every way out. Named keys go by their left
// keysym (Control_L, Alt_L, ...); the state of Control, Alt and Shift counts
// either side.
#pragma once

#include <memory>
#include <string>

#include "platform/input.h"

namespace qf {

class XTestInput final : public Input {
public:
    // `display`: the X display to use; empty means $DISPLAY. The connection
    // is opened when first needed.
    explicit XTestInput(std::string display = {});
    ~XTestInput() override;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    Result<void> press(Key key) override;
    Result<void> release(Key key) override;
    Result<void> click(Key key) override;
    Result<void> click_character(char32_t character) override;
    Result<void> type_text(std::string_view text) override;
    bool is_down(Key key) override;
    bool is_down(const KeyCombo& combo) override;
    Result<bool> paste_unless_held(const std::optional<KeyCombo>& held) override;

    // Empties the spare keycodes lent to characters and lends no more: a
    // character the layout lacks is then skipped. Call before the app ends.
    void give_back_keys();

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace qf
