// SPDX-License-Identifier: MIT
// The page command `qr_code`: a text drawn as a QR Code for the drawer's card,
// answered as the number of modules a side and SVG path data covering the
// dark modules (module units, origin at the top-left, no quiet zone), or
// null when the text makes no symbol. The symbol's choices are fixed: level
// M, one segment in the narrowest mode that holds every character (numeric,
// else alphanumeric, else UTF-8 bytes after the UTF-8 ECI header), the
// smallest version, the best mask (pictures/qr_encoder.h).
//
// Stateless; runs on the main thread inside the page's call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/command.h"
#include "pictures/qr_encoder.h"

namespace qf {

struct QrDrawing {
    uint32_t size = 0;  // modules a side: 21 (version 1) to 177 (version 40)
    std::string path;   // "M<x> <y>h<n>v1h-<n>z" for each run of dark modules
};

// The one segment that carries `text` as it stands: numeric when it is all
// digits, alphanumeric when every character is of that mode's set, else its
// UTF-8 bytes with the ECI header.
QrSegment qr_segment_for(std::string_view text);

// The path of the dark modules: one closed 1-module-high rectangle for each
// run of dark modules in a row, rows top to bottom, runs left to right.
std::string qr_path(const QrSymbol& symbol);

// The drawing for `text`; nothing for an empty text or one that fits no
// version at level M.
std::optional<QrDrawing> encode_qr(std::string_view text);

// Page command: {size, path}, or null; never an error of its own.
Result<Json> command_qr_code(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
