// SPDX-License-Identifier: MIT
// The settings thread: once per start it registers the user's shortcuts, then
// reads the host's settings record and brings the keys and windows in line
// with it (slot keys, keyword expansion, hiding while shared, the glass
// backdrop, the drawer's height, the Quick Palette). Later changes arrive as
// host events and take the same operations; this runs once and ends.
#pragma once

#include <functional>

#include "core/app.h"

namespace qf {

// The thread body set-up starts. Logs nothing of its own. The system look's
// glass default is `default_on` (windows/glass.h) over the platform's
// system transparency values.
void apply_settings(AppHandle app);

// The same, with the system look's glass default asked of `glass_default_on`
// (asked only when `glassMode` is unset and `systemLook` is on).
void apply_settings_with(const AppHandle& app, const std::function<bool()>& glass_default_on);

}  // namespace qf
