// SPDX-License-Identifier: MIT
#include "windows/appearance.h"

#include <cstdio>

namespace qf {

// Answers two questions about the desktop's look, falling back to false or null where the platform
// cannot tell, so neither command returns an error.
std::string accent_text(const AccentColor& color) {
    // Room for seven characters, as in "#0078d4", and the closing zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
    return text;
}

Result<Json> command_system_prefs(const AppHandle& app, const CommandCaller&, const Json&) {
    DesktopPrefs prefs;
    // Both a missing `system_look` and an empty answer leave the defaults.
    if (SystemLook* look = app->platform.system_look) prefs = look->prefs().value_or(DesktopPrefs{});
    return Json{{"moreContrast", prefs.more_contrast}, {"reducedMotion", prefs.reduced_motion}};
}

Result<Json> command_system_accent(const AppHandle& app, const CommandCaller&, const Json&) {
    SystemLook* look = app->platform.system_look;
    std::optional<AccentColor> accent = look ? look->accent() : std::nullopt;
    return accent ? Json(accent_text(*accent)) : Json(nullptr);
}

}  // namespace qf
