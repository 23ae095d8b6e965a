// SPDX-License-Identifier: MIT
#include "clipboard/source_app.h"

#include "common/utf8.h"

namespace qf {

// Cuts at the last slash of either kind: C:\Tools\edit.exe gives "edit". A path without a slash is
// used whole, and one that ends in a slash gives an empty name.
std::string name_from_path(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
    return std::string(name);
}

std::optional<SourceApp> foreground_app_info(ForegroundApp& foreground, SourceCache& cache) {
    const auto pid = foreground.front_process_id();
    if (!pid || *pid == 0 || *pid == foreground.own_process_id()) return std::nullopt;
    auto path = foreground.executable_path(*pid);
    if (!path) return std::nullopt;
    // The cache holds finished names, already trimmed and cut, so a hit needs no further work.
    if (auto hit = cache.find(*path); hit != cache.end()) return SourceApp{hit->second, *path};

    std::string name;
    if (auto described = foreground.display_name(*path)) {
        std::string_view d = *described;
        while (!d.empty() && d.back() == '\0') d.remove_suffix(1);
        name = std::string(trim_white_space(d));
    }
    // Covers both a program without a display name and one whose name was blank once trimmed.
    if (name.empty()) name = name_from_path(*path);
    name = first_chars(name, kMaxSourceNameChars);
    // Must come before the return below, which moves both strings away.
    cache.emplace(*path, name);
    return SourceApp{std::move(name), std::move(*path)};
}

}  // namespace qf
