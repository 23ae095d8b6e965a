// SPDX-License-Identifier: MIT
#include "config/data_folder.h"

#include <filesystem>
#include <system_error>

namespace qf {

std::optional<std::string> xdg_data_home(const Environment& env) {
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
    if (auto home = env.get("HOME"); home && !home->empty()) return *home + "/.local/share";
    return std::nullopt;
}

size_t make_owner_only(const std::string& dir) {
    namespace fs = std::filesystem;
    constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;
    size_t changed = 0;
    const auto close = [&](const fs::path& path) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || fs::is_symlink(status) || (status.permissions() & kOthers) == fs::perms::none) return;
        fs::permissions(path, kOthers, fs::perm_options::remove, ec);
        if (!ec) ++changed;
    };
    close(dir);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        close(it->path());
    return changed;
}

std::optional<std::string> app_data_dir(const Environment& env) {
    auto base = xdg_data_home(env);
    if (!base) return std::nullopt;
    if (base->back() != '/') *base += '/';
    return *base + std::string(kAppDataFolderName);
}

}  // namespace qf
