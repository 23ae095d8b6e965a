// SPDX-License-Identifier: MIT
// Every picture the shell works on passes through one in-memory form,
// RgbaPicture (common/rgba_picture.h): PNG files and clipboard PNG data are
// decoded into it, it is shrunk in place of the original, and whatever the
// shell writes is encoded from it. The PNG work is libpng's; this file fixes
// the settings and the conversions around it so that the same input always
// gives the same bytes.
//
// Limits: a decode refuses a picture of more than kMaxPicturePixels as soon
// as it has read the header, before it allocates anything for the pixels,
// and so does one whose size its input is too short to fill (deflate expands
// a byte to 1032 at most; an interlaced picture takes all its memory first);
// the rows of a plain (not interlaced) picture take memory only as they
// decode, so a header that claims a large picture over a few bytes of data
// costs no more than those bytes decode to; and the ancillary chunks (text,
// colour profiles, ...), which nothing here uses, are skipped unread, so no
// number of them can make libpng keep their decompressed contents. A few
// bytes of hostile PNG can neither claim gigabytes nor end the process.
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

// Above this a picture is refused rather than allocated: 8192 x 8192
// pixels, 256 MiB as RGBA. That is twice an 8K screen and more than the
// photos of a 61-megapixel camera, while a hostile header can claim up to
// 2^62 (a 10,000 x 10,000 claim alone asks for 400 MB).
inline constexpr uint64_t kMaxPicturePixels = 8192ull * 8192;
// How the reason for a picture refused for its size begins (after a
// decoder's own prefix), so a caller can tell it from a damaged one.
inline constexpr std::string_view kPictureTooLarge = "the picture is too large";
// libpng's cap on what one chunk may allocate.
inline constexpr size_t kPngChunkMemoryLimitBytes = 64u * 1024 * 1024;

// The size a PNG's header declares, read from the file's first bytes (the
// signature and the header chunk, 24 bytes); nothing when they are not a
// PNG's. Nothing is decoded: the picture may still turn out damaged.
struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
inline constexpr size_t kPngHeaderPrefixBytes = 24;
std::optional<PictureSize> png_declared_size(std::string_view first_bytes);

// The PNG file `bytes` cut down to the chunks that make its picture: the
// header, the palette, the transparency chunk, the image data and the end,
// each as it came and in its order. Everything else (text, EXIF data, colour
// profiles and gamma, animation frames, data after the end) is left out:
// decode_png reads none of it, so the result decodes to the same pixels,
// shows the same in a web view as what decode_png gives, and keeps none of
// the copy's metadata. Nothing when the bytes are not a PNG whose chunks all
// lie within them up to the end chunk, or when a kept chunk's CRC does not
// match. The image data itself is not inflated: decode the bytes to know the
// picture is whole.
std::optional<std::string> png_picture_chunks(std::string_view bytes);

// Decodes PNG bytes: palette pictures and grey samples of fewer than 8 bits
// are expanded, a transparency chunk becomes an alpha channel, 16-bit
// samples keep their high byte, interlaced files are accepted, and the
// result is widened to RGBA. Only the first image counts: data after it is
// not read. Fails with a reason ("not a readable PNG: ...") for anything
// that is not a complete PNG of at most kMaxPicturePixels; a larger one
// names its size ("... the picture is too large: W x H pixels ...").
Result<RgbaPicture> decode_png(std::string_view bytes);

// What decode_png would decode `bytes` to, without keeping it: the picture's
// size once every row has decoded, or decode_png's failure. A plain PNG
// takes one row of memory, not the picture.
Result<PictureSize> check_png(std::string_view bytes);

// decode_png's picture shrunk as shrink_rgba shrinks it to `limit`, pixel
// for pixel, taking the memory load_picture_rgba_within takes.
Result<RgbaPicture> decode_png_within(std::string_view bytes, uint32_t limit);

// The PNG file at `path`, decoded as decode_png does; nothing when the file
// cannot be opened or read, or does not decode. No reason is given: each
// caller words its own failure.
std::optional<RgbaPicture> load_picture_rgba(const std::string& path);

// The same picture shrunk as shrink_rgba shrinks it to `limit` (0: not at
// all), pixel for pixel. A plain PNG is shrunk as its rows decode, so the
// memory it takes is the shrunk picture's and one row's, not its full size;
// an interlaced one is decoded whole first. `full`, when given, gets the
// picture's own size.
std::optional<RgbaPicture> load_picture_rgba_within(const std::string& path, uint32_t limit,
                                                    PictureSize* full = nullptr);

// What a reader of a picture's rows does with them (read_picture_rows):
// told the picture's size once its header is read and checked, then handed
// each row, top first, as RGBA (width * 4 bytes, widened as decode_png
// widens), not kept past the call.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual void begin(uint32_t width, uint32_t height) = 0;
    virtual void row(const uint8_t* rgba) = 0;
};

// Decodes the PNG file at `path` as load_picture_rgba does, but hands its
// rows to `rows` one at a time instead of keeping them: a plain PNG takes
// one row of memory, whatever its size (an interlaced one is decoded whole
// first, every pass writing across all its rows). False, after any number of
// rows, when the file cannot be opened or read or does not decode; `rows`
// then holds a part of a picture and is to be dropped.
bool read_picture_rows(const std::string& path, PictureRows& rows);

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
