// SPDX-License-Identifier: MIT
// The smart finding on a short text clip, offered as its card's smart
// action: a Unix time to read as a date, a sum to work out, or a text with
// invisible or doubled blanks to copy cleaned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::host {

struct SmartFinding {
    std::string kind;  // "timestamp", "calculate" or "clean"
    std::string result;
};

// The finding on `text` (a whole clip of at most 120 characters), if any.
// `now_ms` bounds what reads as a timestamp: 2001 to a century from now.
std::optional<SmartFinding> smart_finding(std::string_view text, int64_t now_ms);

// The value of an arithmetic expression (numbers, + - * / %, parentheses),
// or nothing when it is not one or cannot be worked out (a division by zero).
std::optional<double> calculate(std::string_view text);

}  // namespace qf::host
