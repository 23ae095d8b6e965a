// SPDX-License-Identifier: MIT
// The settings record: every key the pages and the shell read, its default,
// the type a write must have and the event a write raises.
#pragma once

#include <optional>
#include <string>

#include "protocol/host.h"

namespace qf::host {

// The stored value of a key, or its default when never set.
Json setting_value(Host& host, const std::string& key);

// Whether copies from the program `source` are left out of the history
// (setExcludedApps), compared without regard to case.
bool app_excluded(Host& host, const std::string& source);
// What the host keeps beside the settings under keys of its own (the tips'
// and the update check's records): never answered by `settings`, never
// written by `setSetting`. Nothing when the key was never stored.
std::optional<Json> kept_value(Host& host, const std::string& key);
// Stores (or with null removes) such a value; also used for a setting the
// host itself writes (chipOrder, hiddenTabs, labelHotkeys, collectionIcons).
void keep_value(Host& host, const std::string& key, const Json& value);

// The whole record as `settings` answers it.
Json settings_record(Host& host);

// Whether the settings of a store about to be restored pass what setSetting
// asks of them: nothing when they do, else what is wrong, as the end of a
// sentence. Keys the host keeps for itself are left as they are.
std::optional<std::string> check_kept_settings(sqlite3* db);

// True while capture is paused; ends a timed pause that has run out first.
bool capture_paused(Host& host);

// Run once at open, after the schema is ready.
void settings_startup(Host& host);
// The host's periodic work (Host::tick).
void settings_tick(Host& host);

void register_settings_methods(MethodTable& table);

}  // namespace qf::host
