// SPDX-License-Identifier: MIT
// The settings record: every key the pages and the shell read, its default,
// the type a write must have and the event a write raises.
#pragma once

#include <string>

#include "host.h"

namespace qf::host {

// The stored value of a key, or its default when never set.
Json setting_value(Host& host, const std::string& key);

// Whether copies from the program `source` are left out of the history
// (setExcludedApps), compared without regard to case.
bool app_excluded(Host& host, const std::string& source);

// The whole record as `settings` answers it.
Json settings_record(Host& host);

// True while capture is paused; ends a timed pause that has run out first.
bool capture_paused(Host& host);

// Run once at open, after the schema is ready.
void settings_startup(Host& host);
// The host's periodic work (Host::tick).
void settings_tick(Host& host);

}  // namespace qf::host
