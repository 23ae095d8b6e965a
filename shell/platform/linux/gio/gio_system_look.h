// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system_look.h"

namespace qf {

// SystemLook over the desktop's own settings, through GIO.
//
// The XDG Settings portal (org.freedesktop.portal.Settings on the session
// bus) is asked first: `org.freedesktop.appearance` `contrast` (1 = higher
// contrast), `reduced-motion` (1 = reduced motion) and `accent-color` (three
// doubles in [0, 1]; anything out of range is no accent). The portal is
// never started for the question (no D-Bus activation), so a session without
// one is not left with a daemon. What the portal does not give comes from
// GSettings, when its schemas are installed: `org.gnome.desktop.a11y.interface`
// `high-contrast` and `org.gnome.desktop.interface` `enable-animations`
// (false = reduced motion). GSettings has no accent colour this shell reads.
class GioSystemLook final : public SystemLook {
public:
    std::optional<DesktopPrefs> prefs() override;
    std::optional<AccentColor> accent() override;
};

}  // namespace qf
