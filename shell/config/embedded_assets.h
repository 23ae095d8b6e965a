// SPDX-License-Identifier: MIT
// Files compiled into the shell at build time: the pages of ui/ (and, in the
// tests, their own pages). The packer (cmake/pack_assets.cpp) writes one
// table per folder as generated C++; each file is gzip-compressed, and for an
// HTML page the SHA-256 hashes of its inline scripts are computed then, so
// the content security policy can admit exactly those scripts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qf {

struct EmbeddedAsset {
    std::string_view path;                 // relative to the packed folder, '/'-separated
    std::string_view gzip_body;
    size_t size = 0;                       // decompressed size
    std::string_view inline_script_hashes;  // "'sha256-…' 'sha256-…'", empty when none
};

using EmbeddedAssetTable = std::span<const EmbeddedAsset>;

// The pages of ui/ (generated source).
EmbeddedAssetTable ui_assets();
// icons/ (generated source): icon.png, icon.ico.
EmbeddedAssetTable icon_assets();

// The asset at `path` (no leading '/'); null when the table has none.
const EmbeddedAsset* find_asset(EmbeddedAssetTable table, std::string_view path);

// The Content-Type for a file name, by its extension (case-insensitive);
// "application/octet-stream" for one the table does not know.
std::string content_type_for(std::string_view path);

}  // namespace qf
