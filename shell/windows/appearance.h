// SPDX-License-Identifier: MIT
// The system look: two page commands that tell the pages what the web view
// cannot, so they can follow the desktop. `system_prefs` answers the
// desktop's wishes for more contrast and reduced motion (the pages also read
// the web view's own media queries); `system_accent` answers the desktop's
// accent colour, which the pages use in place of their theme's when the
// setting `useSystemAccent` is on. Neither calls the host; both run on the
// pool, since the desktop's settings service may take a moment to answer.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "core/command.h"
#include "platform/system_look.h"

namespace qf {

// {"moreContrast":...,"reducedMotion":...}: the desktop's wishes, both
// false when the platform has no system look or no settings service
// answers. Never fails.
Result<Json> command_system_prefs(const AppHandle& app, const CommandCaller&, const Json& args);

// The desktop's accent as "#rrggbb" (lower-case digits), or null when there
// is none or it cannot be read. Failures are not errors and are not logged.
Result<Json> command_system_accent(const AppHandle& app, const CommandCaller&, const Json& args);

// "#" and two lower-case hexadecimal digits per channel: red 0, green 120,
// blue 212 gives "#0078d4".
std::string accent_text(const AccentColor& color);

}  // namespace qf
