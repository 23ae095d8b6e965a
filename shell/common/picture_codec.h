// SPDX-License-Identifier: MIT
// Every picture the shell works on passes through one in-memory form,
// RgbaPicture (common/rgba_picture.h): PNG files and clipboard PNG data are
// decoded into it, it is shrunk in place of the original, and whatever the
// shell writes is encoded from it. The PNG work is libpng's; this file fixes
// the settings and the conversions around it so that the same input always
// gives the same bytes.
//
// Limits: a decode refuses a picture of more than kMaxPicturePixels before
// it allocates anything for the pixels, and libpng's allocations for
// ancillary chunks are capped at kPngChunkMemoryLimitBytes, so a few bytes
// of hostile PNG can neither claim gigabytes nor end the process.
//
// None of these functions keeps state or logs; all may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rgba_picture.h"

namespace qf {

// Above this a picture is refused rather than allocated: 100 million pixels
// is 400 MB as RGBA, far beyond any screen yet well below what a hostile
// header can claim (a 30,000 x 30,000 picture is 900 million).
inline constexpr uint64_t kMaxPicturePixels = 100'000'000;
// libpng's cap on what one chunk may allocate (text, colour profiles).
inline constexpr size_t kPngChunkMemoryLimitBytes = 64u * 1024 * 1024;

// Decodes PNG bytes: palette pictures and grey samples of fewer than 8 bits
// are expanded, a transparency chunk becomes an alpha channel, 16-bit
// samples keep their high byte, interlaced files are accepted, and the
// result is widened to RGBA. Only the first image counts: data after it is
// not read. Fails with a reason ("not a readable PNG: ...") for anything
// that is not a complete PNG of at most kMaxPicturePixels.
Result<RgbaPicture> decode_png(std::string_view bytes);

// The PNG file at `path`, decoded as decode_png does; nothing when the file
// cannot be opened or read, or does not decode. No reason is given: each
// caller words its own failure.
std::optional<RgbaPicture> load_picture_rgba(const std::string& path);

// A copy scaled down so that its longer side is `limit`, by averaging each
// block of source pixels (box filter, alpha averaged like the colours, no
// weighting by alpha, quotients truncated). A picture that already fits, or
// has a side of 0, comes back as an unchanged copy; nothing is enlarged.
// Precondition: `pixels` holds width * height * 4 bytes.
RgbaPicture shrink_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels, uint32_t limit);

// The bytes of a PNG file (colour type RGBA, 8 bits a sample, no chunks but
// the image's own), or nothing when the picture cannot be encoded: a side of
// 0 or beyond PNG's 2^31 - 1, or `pixels` not holding width * height * 4 bytes.
std::optional<std::string> encode_png_rgba(uint64_t width, uint64_t height, const std::vector<uint8_t>& pixels);

// Widen `count` pixels of 1 (grey), 2 (grey, alpha) or 3 (red, green, blue)
// bytes, packed at the start of `buffer`, to RGBA in place. Work runs from
// the last pixel back, so no sample is overwritten before it is read.
// Precondition: `buffer` holds at least count * 4 bytes.
void expand_grey_to_rgba(uint8_t* buffer, size_t count);
void expand_grey_alpha_to_rgba(uint8_t* buffer, size_t count);
void expand_rgb_to_rgba(uint8_t* buffer, size_t count);

}  // namespace qf
