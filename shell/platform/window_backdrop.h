// SPDX-License-Identifier: MIT
// What a window can show behind its page: a see-through backdrop with a tint
// (acrylic, or blur behind the window), the shape of its corners, and the
// light or dark theme the desktop gives it. The glass backdrop of the drawer
// (windows/glass.h) is made from these.
//
// Linux: X11WindowBackdrop (platform/linux/) never has acrylic; its blur is
// the window manager's blur-behind where one is offered, else a tinted
// translucent backdrop where a compositor runs; tests: FakeWindowBackdrop.
//
// Main thread only: the web shell's windows live there. Each operation fails
// with a display text when there is no window `label` or the desktop cannot
// do it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace qf {

// Red, green, blue and alpha, 0 to 255 each.
struct Tint {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
};

enum class WindowTheme { Light, Dark };

enum class CornerPreference { Default, Round };

class WindowBackdrop {
public:
    virtual ~WindowBackdrop() = default;

    virtual Result<void> clear_acrylic(std::string_view label) = 0;
    virtual Result<void> clear_blur(std::string_view label) = 0;
    virtual Result<void> apply_acrylic(std::string_view label, Tint tint) = 0;
    virtual Result<void> apply_blur(std::string_view label, Tint tint) = 0;
    // Round: the window's corners are rounded, as far as the desktop can;
    // succeeds only when they really are. Default: the desktop's own corners.
    virtual Result<void> set_corner_preference(std::string_view label, CornerPreference corners) = 0;
    virtual Result<WindowTheme> theme(std::string_view label) = 0;
};

}  // namespace qf
