// SPDX-License-Identifier: MIT
// What the notes' files share: a note's bounds, the refusal for a note that
// is gone, and small helpers for its text and for the note a request names.
// The notes' own: nothing outside notes/ includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host::notes {

// A note's text and title are bounded, so that no request grows without end.
constexpr size_t kMaxNoteBytes = 16 * 1024 * 1024;
constexpr size_t kMaxTitleBytes = 1000;

constexpr const char* kGone = "That note is gone";

std::string_view trim(std::string_view text);

std::string lower_ascii(std::string_view text);

std::vector<std::string> split_lines(std::string_view text);

// The note id under `key` of a request: a whole number, or its digits as a text.
std::optional<int64_t> note_id(const Json& params, const char* key = "id");

}  // namespace qf::host::notes
