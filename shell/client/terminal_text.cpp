// SPDX-License-Identifier: MIT
#include "client/terminal_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace qf {

std::string terminal_text(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [&](std::string& out, std::string_view prefix, uint32_t value, int digits) {
        out += prefix;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto point = code_point_at(text, at);
        if (!point) {
            escape(out, "\\x", static_cast<unsigned char>(text[at]), 2);
            ++at;
            continue;
        }
        const char32_t c = point->cp;
        const bool line_end = c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
        if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) escape(out, "\\x", c, 2);
        else if (c >= 0x80 && c <= 0x9F) escape(out, "\\u", c, 4);
        else out.append(text.substr(at, point->length));
        at += point->length;
    }
    return out;
}

}  // namespace qf
