// SPDX-License-Identifier: MIT
// An 8-bit grey picture, the form the barcode reader and the face detector
// take: one byte a pixel, 0 black to 255 white, rows from the top, no gaps.
#pragma once

#include <cstdint>
#include <vector>

namespace qf {

struct GreyPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

}  // namespace qf
