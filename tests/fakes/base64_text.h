// SPDX-License-Identifier: MIT
// Decodes the standard Base64 alphabet, as tests read back the data URLs the
// shell makes (pictures, icons). Stops at the first "="; no checks: the tests
// feed it only what the shell wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::test {

inline std::string from_base64(std::string_view text) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        acc = (acc << 6) | uint32_t(kAlphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace qf::test
