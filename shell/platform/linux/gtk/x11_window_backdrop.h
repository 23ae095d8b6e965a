// SPDX-License-Identifier: MIT
// The backdrop effects of the app's windows on X11. There is no acrylic: it
// always fails. "Blur" is the best the desktop offers:
// - a compositor runs and the window has an alpha channel (it was made with
//   an RGBA visual): the window paints the tint, translucent, under its page;
// - the window manager also lists _KDE_NET_WM_BLUR_BEHIND_REGION in
//   _NET_SUPPORTED (KWin with its blur effect on): the window asks it, through
//   that property, to blur what lies behind;
// - no compositor, or no alpha channel: it fails, since the window could
//   only be opaque.
// Round corners are the painted tint's (and the blur region's) corners, so
// they exist only while the tint is painted. The theme is GTK's: dark when
// the application prefers dark or the theme's name says dark.
#pragma once

#include <thread>

#include "platform/window_backdrop.h"

namespace qf {

class GtkAppWindows;
class GtkMainLoop;
class GtkPageBridge;

class X11WindowBackdrop final : public WindowBackdrop {
public:
    // Main thread; the web shell's parts outlive this object.
    X11WindowBackdrop(GtkMainLoop& loop, GtkAppWindows& windows, const GtkPageBridge& pages);

    Result<void> clear_acrylic(std::string_view label) override;
    Result<void> clear_blur(std::string_view label) override;
    Result<void> apply_acrylic(std::string_view label, Tint tint) override;
    Result<void> apply_blur(std::string_view label, Tint tint) override;
    Result<void> set_corner_preference(std::string_view label, CornerPreference corners) override;
    Result<WindowTheme> theme(std::string_view label) override;

private:
    GtkMainLoop& m_loop;
    GtkAppWindows& m_windows;
    const GtkPageBridge& m_pages;
};

}  // namespace qf
