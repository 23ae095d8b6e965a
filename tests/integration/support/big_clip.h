// SPDX-License-Identifier: MIT
// A text clip just under the capture limit (8,000,000 UTF-16 units), the
// one the panels' tests and the big-clip benchmark store: one line of prose
// over and over.
#pragma once

#include <cstddef>
#include <string>

namespace qf::test {

inline constexpr size_t kBigChars = 7'900'000;
inline constexpr const char* kBigLine = "The quick brown fox jumps over the lazy dog near the riverbank at dawn. ";

// kBigLine over and over up to kBigChars; the first `misspelled` say "at
// dwan." in place of "at dawn.", and with `lines` each ends in a line break
// in place of its blank.
inline std::string big_text(size_t misspelled = 0, bool lines = false) {
    std::string line = kBigLine;
    if (lines) line.back() = '\n';
    std::string text;
    text.reserve(kBigChars + line.size());
    while (text.size() < kBigChars) text += line;
    text.resize(kBigChars);
    for (size_t i = 0; i < misspelled; ++i) text.replace(i * line.size() + line.size() - 6, 4, "dwan");
    return text;
}

}  // namespace qf::test
