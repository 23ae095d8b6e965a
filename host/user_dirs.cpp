// SPDX-License-Identifier: MIT
#include "user_dirs.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qf::host {

namespace {

// user-dirs.dirs is read up to this many bytes.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

}  // namespace

// The first usable entry wins; whether the folder exists is not checked. An unset or empty HOME
// counts as "/".
std::filesystem::path documents_dir() {
    const char* home_env = std::getenv("HOME");
    const std::filesystem::path home = home_env && *home_env ? home_env : "/";
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config = config_env && *config_env ? std::filesystem::path(config_env) : home / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    size_t read = 0;
    // The added 1 counts the newline getline drops. A missing file ends the loop at once.
    while (dirs && std::getline(dirs, line) && (read += line.size() + 1) <= kMaxUserDirsBytes) {
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
        // The size test stops the key's own opening quote from passing as the closing one, which
        // would wrap the length below (19 - 19 - 1).
        if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        // "$HOME/Docs" leaves "/Docs"; relative_path() strips the slash, since joining an absolute
        // path would discard `home`.
        if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
        if (value.starts_with("/")) return value;
    }
    return home / "Documents";
}


}  // namespace qf::host
