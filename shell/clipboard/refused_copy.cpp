// SPDX-License-Identifier: MIT
#include "clipboard/refused_copy.h"

#include "gnome/gnome.h"
#include "core/l10n.h"
#include "windows/hud.h"

namespace qf {

// The limits are written out in the words, so that each language writes
// its numbers its own way; a test holds them to the caps the clipboard
// layer and the decoder apply.
std::string refused_copy_notice(RefusedCopy refused) {
    switch (refused) {
        case RefusedCopy::Text: return localize("Not kept: the copied text is longer than 8,000,000 characters");
        case RefusedCopy::Files: return localize("Not kept: the copied file list is longer than 24 MB");
        case RefusedCopy::PictureBytes: return localize("Not kept: the copied picture is larger than 40 MB");
        case RefusedCopy::PicturePixels:
            return localize("Not kept: the copied picture has more than 8192 × 8192 pixels");
    }
    return localize("Not kept: the copied text is longer than 8,000,000 characters");
}

void notify_refused_copy(const AppHandle& app, RefusedCopy refused) {
    if (app->platform.environment && app->platform.clock && gnome_extension_connected(*app)) return;
    // What was lost and why must be read, not glimpsed.
    const std::string notice = refused_copy_notice(refused);
    spawn_hud_notice(app, notice, hud_reading_time(notice));
}

}  // namespace qf
