// SPDX-License-Identifier: MIT
#include "config/embedded_assets.h"

#include <algorithm>
#include <cctype>

namespace qf {

const EmbeddedAsset* find_asset(EmbeddedAssetTable table, std::string_view path) {
    for (const auto& asset : table) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::string content_type_for(std::string_view path) {
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Row kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    };
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(name.substr(dot + 1));
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& row : kTypes) {
            if (row.extension == extension) return std::string(row.type);
        }
    }
    return "application/octet-stream";
}

}  // namespace qf
