// SPDX-License-Identifier: MIT
// Decoding the pictures a copy offers into 8-bit RGBA (rows from the top):
// PNG with the pictures module's decoder (decode_png), and bitmaps (a bitmap
// file, or a bare header followed by its pixels, as clipboards carry them)
// by hand. Both refuse anything malformed or larger than kMaxPicturePixels,
// and never read past the input.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "common/rgba_picture.h"
#include "common/picture_codec.h"

namespace qf {

// Header sizes 12, 40, 52, 56, 108 and 124 bytes; 1, 4, 8, 16, 24 and 32 bits
// a pixel, uncompressed or with bit fields. Run-length, JPEG and PNG
// compression and CMYK are refused. A 32-bit uncompressed picture whose
// header names the alpha mask 0xFF000000 keeps its alpha.
Result<RgbaPicture> decode_bitmap(std::string_view bytes);

}  // namespace qf
