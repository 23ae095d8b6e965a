// SPDX-License-Identifier: MIT
#include "base/base64.h"

#include <cstdint>

namespace qf::host {

// Turns bytes into Base64 or hex text, and Base64 text back into bytes. Both Base64 directions
// work through a 24-bit number, three bytes on one side and four 6-bit digits on the other. The
// functions share no state, and only decoding can fail.
std::string base64_encoded(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast, a byte from 0x80 up could sign-extend and spoil the other digits.
        const uint32_t a = static_cast<unsigned char>(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const uint32_t all = (a << 16) | (b << 8) | c;
        out += kDigits[(all >> 18) & 63];
        out += kDigits[(all >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(all >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[all & 63] : '=';
    }
    return out;
}

std::string hex_encoded(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that both halves index the table within 0 to 15.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> base64_decoded(std::string_view text) {
    // Empty text passes and decodes to an empty string, not to nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group; an earlier '=' gets -1 from value() and fails the
        // whole text. "TQ==" has pad 2, so v is 0x4D0000 and only "M" is written.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k >= 4 - pad ? 0 : value(text[i + k]);
            if (d < 0) return std::nullopt;
            v = (v << 6) | uint32_t(d);
        }
        out += char((v >> 16) & 0xFF);
        if (pad < 2) out += char((v >> 8) & 0xFF);
        if (pad < 1) out += char(v & 0xFF);
    }
    return out;
}

}  // namespace qf::host
