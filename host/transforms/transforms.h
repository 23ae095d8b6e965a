// SPDX-License-Identifier: MIT
// The text transforms: case, trim, Base64, URL encoding, JSON, hashes,
// sorting lines and removing duplicate lines. The Transform panel, the
// command line's `format` and `recipe` and the capture rules name them by
// their titles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

// The longest text a chain of transforms takes or makes, in bytes: the
// command line's `recipe` refuses more, and a capture rule's transform is
// left out rather than run on more or making more.
constexpr size_t kMaxTransformBytes = 8'000'000;

// The titles, in the order they are offered.
const std::vector<std::string>& transform_titles();

// The title `name` stands for: the title written exactly, else the one it
// matches without regard to case; nothing when it names no transform.
std::optional<std::string> find_transform(std::string_view name);

// `text` through the transform `title`: the new text, or nothing when the
// transform changes nothing, does not apply to the text (Base64 decoding a
// text that is no Base64) or names no transform.
std::optional<std::string> apply_transform(std::string_view title, const std::string& text);

void register_transform_methods(MethodTable& table);

}  // namespace qf::host
