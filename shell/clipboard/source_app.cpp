// SPDX-License-Identifier: MIT
#include "clipboard/source_app.h"

#include "common/utf8.h"

namespace qf {

std::string name_from_path(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
    return std::string(name);
}

std::string cut_to_chars(std::string_view text, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

std::optional<SourceApp> foreground_app_info(ForegroundApp& foreground, SourceCache& cache) {
    const auto pid = foreground.front_process_id();
    if (!pid || *pid == 0 || *pid == foreground.own_process_id()) return std::nullopt;
    auto path = foreground.executable_path(*pid);
    if (!path) return std::nullopt;
    if (auto hit = cache.find(*path); hit != cache.end()) return SourceApp{hit->second, *path};

    std::string name;
    if (auto described = foreground.display_name(*path)) {
        std::string_view d = *described;
        while (!d.empty() && d.back() == '\0') d.remove_suffix(1);
        name = std::string(trim_white_space(d));
    }
    if (name.empty()) name = name_from_path(*path);
    name = cut_to_chars(name, kMaxSourceNameChars);
    cache.emplace(*path, name);
    return SourceApp{std::move(name), std::move(*path)};
}

}  // namespace qf
