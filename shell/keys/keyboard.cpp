// SPDX-License-Identifier: MIT
#include "keys/keyboard.h"

#include "platform/keyboard_layout.h"

namespace qf {

bool altgr_clash(const AppHandle& app, std::span<const uint32_t> keys, bool shift) {
    KeyboardLayout* layout = app ? app->platform.keyboard_layout : nullptr;
    if (!layout) return false;
    for (uint32_t key : keys) {
        KeyTranslation t = layout->translate_ctrl_alt(key, shift);
        if (t.kind == KeyTranslation::Kind::DeadKey) return true;
        // A control character (what Ctrl makes of a letter) takes nothing away.
        if (t.kind == KeyTranslation::Kind::Character && t.character >= 0x20) return true;
    }
    return false;
}

}  // namespace qf
