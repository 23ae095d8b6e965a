// SPDX-License-Identifier: MIT
#include "base/user_dirs.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qf::host {

namespace {

// user-dirs.dirs is read up to this many bytes.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// The folder user-dirs.dirs names for `key` (such as XDG_DOCUMENTS_DIR), else
// `fallback` in the home folder.
std::filesystem::path user_dir(std::string_view key, const char* fallback) {
    const char* home_env = std::getenv("HOME");
    const std::filesystem::path home = home_env && *home_env ? home_env : "/";
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config = config_env && *config_env ? std::filesystem::path(config_env) : home / ".config";
    // A file that cannot be opened skips the loop and leaves the fallback.
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    size_t read = 0;
    // The 1 counts the newline getline drops. The line that passes the limit is not looked at.
    while (dirs && std::getline(dirs, line) && (read += line.size() + 1) <= kMaxUserDirsBytes) {
        const std::string prefix = std::string(key) + "=\"";
        // The length test keeps a line that ends right after the opening quote from taking that
        // quote as the closing one.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // "$HOME/Papers" leaves "/Papers", made relative because joining an absolute path would
        // throw home away.
        if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
        // A value of any other form is passed over, and later lines are still read.
        if (value.starts_with("/")) return value;
    }
    return home / fallback;
}

}  // namespace

std::filesystem::path documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::filesystem::path pictures_dir() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

}  // namespace qf::host
