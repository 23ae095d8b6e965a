// SPDX-License-Identifier: MIT
#include "platform/linux/xdg/xdg_user_folders.h"

#include <fstream>

namespace qf {
namespace {

// Finds the pictures folder by parsing the user's user-dirs.dirs file. pictures() settles the home
// and configuration folders, has user_dirs_value() extract the raw quoted text, then expands or
// rejects it. A missing file, key or usable value ends at the default under home.
constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR";
constexpr std::string_view kDefaultPicturesFolder = "Pictures";

// The value of `key` in user-dirs.dirs: a shell assignment of a double-quoted
// text in which a backslash escapes the next character.
std::optional<std::string> user_dirs_value(const std::string& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        if (line.compare(i, key.size(), key) != 0) continue;
        i += key.size();
        // Requiring '=' right after the key rejects longer names that merely begin with it, such
        // as XDG_PICTURES_DIRS.
        if (i >= line.size() || line[i] != '=') continue;
        if (++i >= line.size() || line[i] != '"') continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            // The escaped character is taken literally, so \" adds a quote without ending the
            // value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (closed) found = std::move(value);  // the last assignment wins, as in a shell
    }
    return found;
}

}  // namespace

std::optional<std::string> XdgUserFolders::pictures() {
    const auto home = m_environment.get("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    std::string config = m_environment.get("XDG_CONFIG_HOME").value_or("");
    if (config.empty() || config.front() != '/') config = *home + "/.config";
    if (auto value = user_dirs_value(config + "/user-dirs.dirs", kPicturesKey)) {
        constexpr std::string_view kHome = "$HOME";
        // With home /home/u, "$HOME/Art" becomes /home/u/Art, while "$HOMEWORK" fails the '/' test
        // and falls through to the default.
        if (value->starts_with(kHome) && (value->size() == kHome.size() || (*value)[kHome.size()] == '/'))
            return *home + value->substr(kHome.size());
        if (value->starts_with('/')) return *value;
    }
    return *home + "/" + std::string(kDefaultPicturesFolder);
}

}  // namespace qf
