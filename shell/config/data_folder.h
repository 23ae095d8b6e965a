// SPDX-License-Identifier: MIT
// The app's data folder under the XDG data home: the host's store, the
// control endpoint and everything else the app writes for itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace qf {

inline constexpr std::string_view kAppDataFolderName = "com.quillfernapp.desktop";

// The XDG data home: XDG_DATA_HOME when set and not empty, else
// $HOME/.local/share; nothing without either.
std::optional<std::string> xdg_data_home(const Environment& env);

// Takes every permission of group and others away from `dir` and from
// everything in it (symbolic links are left as they are, never followed);
// answers how many entries it changed. An entry it cannot change is skipped.
size_t make_owner_only(const std::string& dir);

// The app data folder: $XDG_DATA_HOME (when set and not empty) or
// $HOME/.local/share, joined with kAppDataFolderName. Nothing when neither
// variable names a folder. Neither creates nor checks the folder.
std::optional<std::string> app_data_dir(const Environment& env);

}  // namespace qf
