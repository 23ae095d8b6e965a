// SPDX-License-Identifier: MIT
// The desktop's look settings that a web view cannot read for itself: the
// wishes for more contrast and reduced motion, and the accent colour. The
// pages ask for them through the page commands `system_prefs` and
// `system_accent` (windows/appearance.h).
#pragma once

#include <cstdint>
#include <optional>

namespace qf {

// The desktop's accessibility wishes that change how the pages draw.
struct DesktopPrefs {
    bool more_contrast = false;
    bool reduced_motion = false;
};

// An sRGB colour, one byte a channel.
struct AccentColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class SystemLook {
public:
    virtual ~SystemLook() = default;

    // The desktop's wishes as they stand now (asked again on every call:
    // they can change while the app runs); nothing when no settings service
    // of the desktop answers. May block briefly; never called on the main
    // thread.
    virtual std::optional<DesktopPrefs> prefs() = 0;

    // The desktop's accent colour now; nothing when the desktop has none or
    // it cannot be read. Same threading as prefs().
    virtual std::optional<AccentColor> accent() = 0;
};

}  // namespace qf
