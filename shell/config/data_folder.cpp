// SPDX-License-Identifier: MIT
#include "config/data_folder.h"

namespace qf {

std::optional<std::string> xdg_data_home(const Environment& env) {
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
    if (auto home = env.get("HOME"); home && !home->empty()) return *home + "/.local/share";
    return std::nullopt;
}

std::optional<std::string> app_data_dir(const Environment& env) {
    auto base = xdg_data_home(env);
    if (!base) return std::nullopt;
    if (base->back() != '/') *base += '/';
    return *base + std::string(kAppDataFolderName);
}

}  // namespace qf
