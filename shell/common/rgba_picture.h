// SPDX-License-Identifier: MIT
// A decoded picture: 8-bit RGBA, straight alpha, rows from the top, no
// padding between rows (width * height * 4 bytes). Clipboard capture hands it
// to the picture plan; the picture tools work on the same shape.
#pragma once

#include <cstdint>
#include <vector>

namespace qf {

struct RgbaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

}  // namespace qf
