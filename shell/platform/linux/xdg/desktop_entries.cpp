// SPDX-License-Identifier: MIT
#include "platform/linux/xdg/desktop_entries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qf {
namespace {

namespace fs = std::filesystem;

// A desktop entry's folders hold few files; deeper trees are not entries.
constexpr int kMaxFolderDepth = 3;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// The program an Exec line starts: its first word (quotes honoured), after
// an "env VAR=value ..." prefix.
std::string exec_program(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) word += exec[++i];
            else if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    size_t i = 0;
    if (i < words.size() && words[i] == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? words[i] : std::string();
}

bool same_file(const std::string& program, const std::string& executable, const std::vector<std::string>& path_dirs) {
    if (program.empty()) return false;
    std::vector<fs::path> candidates;
    if (program.find('/') != std::string::npos) {
        candidates.emplace_back(program);
    } else {
        for (const auto& dir : path_dirs) candidates.push_back(fs::path(dir) / program);
    }
    std::error_code ec;
    for (const auto& candidate : candidates) {
        const fs::path real = fs::canonical(candidate, ec);
        if (!ec && real == fs::path(executable)) return true;
    }
    return false;
}

struct Entry {
    std::string name, exec, try_exec;
    bool hidden = false;
};

Entry read_entry(const fs::path& file) {
    Entry entry;
    std::ifstream in(file);
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "TryExec") entry.try_exec = value;
        else if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

}  // namespace

std::vector<std::string> desktop_entry_dirs() {
    const std::string home = env_or("HOME", "");
    std::vector<std::string> out;
    const std::string data_home = env_or("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    if (!data_home.empty()) out.push_back(data_home + "/applications");
    for (const auto& dir : split(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        out.push_back(dir + "/applications");
    return out;
}

namespace {

// The first entry in `dirs` that starts `executable`, with its file.
std::optional<std::pair<fs::path, Entry>> find_entry(const std::string& executable,
                                                     const std::vector<std::string>& dirs,
                                                     const std::vector<std::string>& path_dirs) {
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
            if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            Entry entry = read_entry(it->path());
            if (entry.hidden || entry.name.empty()) continue;
            if (same_file(exec_program(entry.exec), executable, path_dirs) ||
                same_file(entry.try_exec, executable, path_dirs))
                return std::make_pair(it->path(), std::move(entry));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_entry_name(const std::string& executable, const std::vector<std::string>& dirs,
                                              const std::vector<std::string>& path_dirs) {
    auto found = find_entry(executable, dirs, path_dirs);
    if (!found) return std::nullopt;
    return found->second.name;
}

std::optional<std::string> desktop_entry_file(const std::string& executable, const std::vector<std::string>& dirs,
                                              const std::vector<std::string>& path_dirs) {
    auto found = find_entry(executable, dirs, path_dirs);
    if (!found) return std::nullopt;
    return found->first.string();
}

std::vector<std::string> program_search_dirs() {
    return split(env_or("PATH", "/usr/local/bin:/usr/bin:/bin"), ':');
}

}  // namespace qf
