// SPDX-License-Identifier: MIT
#include "pictures/qr_code.h"

#include <algorithm>

namespace qf {

// Turns a text into a drawing in three steps: the text becomes one segment, the encoder makes a
// symbol from it, and the symbol's dark modules become SVG path data. The page command wraps the
// drawing as JSON and passes a missing one on as null. Empty text is stopped before the segment is
// chosen, since both character tests hold for it.
QrSegment qr_segment_for(std::string_view text) {
    // Bytes beyond ASCII belong to characters outside the alphanumeric set.
    const bool alphanumeric = std::all_of(text.begin(), text.end(), [](char c) { return is_qr_alphanumeric(c); });
    if (!alphanumeric) return QrSegment{QrMode::Byte, std::string(text), true};
    const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return QrSegment{digits ? QrMode::Numeric : QrMode::Alphanumeric, std::string(text), false};
}

std::string qr_path(const QrSymbol& symbol) {
    std::string path;
    for (uint32_t y = 0; y < symbol.size; ++y) {
        uint32_t x = 0;
        while (x < symbol.size) {
            if (!symbol.dark(x, y)) {
                ++x;
                continue;
            }
            uint32_t n = 0;
            while (x + n < symbol.size && symbol.dark(x + n, y)) ++n;
            // Dark modules at x 2 to 4 in row 1 give n = 3 and "M2 1h3v1h-3z": right three, down
            // one, back three, close.
            const std::string run = std::to_string(n);
            path += 'M';
            path += std::to_string(x);
            path += ' ';
            path += std::to_string(y);
            path += 'h';
            path += run;
            path += "v1h-";
            path += run;
            path += 'z';
            x += n;
        }
    }
    return path;
}

std::optional<QrDrawing> encode_qr(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto symbol = qr_encode(qr_segment_for(text));
    if (!symbol) return std::nullopt;
    return QrDrawing{symbol->size, qr_path(*symbol)};
}

Result<Json> command_qr_code(const AppHandle&, const CommandCaller&, const Json& args) {
    const auto drawing = encode_qr(args.at("text").get<std::string>());
    if (!drawing) return Json(nullptr);
    return Json{{"size", drawing->size}, {"path", drawing->path}};
}

}  // namespace qf
