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

class GtkWebShell;

class X11WindowBackdrop final : public WindowBackdrop {
public:
    // Main thread; `shell` outlives this object.
    explicit X11WindowBackdrop(GtkWebShell& shell);

    Result<void> clear_acrylic(std::string_view label) override;
    Result<void> clear_blur(std::string_view label) override;
    Result<void> apply_acrylic(std::string_view label, Tint tint) override;
    Result<void> apply_blur(std::string_view label, Tint tint) override;
    Result<void> set_corner_preference(std::string_view label, CornerPreference corners) override;
    Result<WindowTheme> theme(std::string_view label) override;

private:
    template <class T, class F>
    Result<T> on_main(F body);

    GtkWebShell& m_shell;
};

}  // namespace qf
