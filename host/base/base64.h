// SPDX-License-Identifier: MIT
// Base64 (the standard alphabet, padded) and lower-case hex, as RFC 4648
// writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::host {

std::string base64_encoded(std::string_view bytes);
std::string hex_encoded(std::string_view bytes);

// The bytes, or nothing for text that is not padded standard Base64 (no
// blanks, no other alphabet).
std::optional<std::string> base64_decoded(std::string_view text);

}  // namespace qf::host
