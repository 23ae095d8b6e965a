// SPDX-License-Identifier: MIT
#include "pictures/picture_writes.h"

#include "pictures/copied_pictures.h"
#include "common/picture_codec.h"

namespace qf {
namespace {

// Prepares an RGBA picture in two encodings, a PNG and a 32-bit bitmap with a V5 header, and hands
// both to the platform clipboard in one call. The own-write stamp moves first, then a missing
// clipboard or a failed PNG encoding ends the write before the clipboard is touched.
constexpr size_t kBitmapV5HeaderBytes = 124;
constexpr uint32_t kBitFieldsCompression = 3;
constexpr uint32_t kSrgbColourSpace = 0x73524742;  // "sRGB"
constexpr uint32_t kPicturesIntent = 4;            // LCS_GM_IMAGES

// Writes the low byte first whatever the host's byte order, so 124 becomes 7C 00 00 00.
void put32(std::string& out, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

Clipboard* clipboard_of(const AppHandle& app) { return app ? app->platform.clipboard : nullptr; }

Error no_clipboard() { return Error{std::string(Clipboard::kHeldByAnotherParty)}; }

}  // namespace

Result<std::string> encode_png(const RgbaPicture& picture) {
    auto png = encode_png_rgba(picture.width, picture.height, picture.rgba);
    if (!png) return Error{std::string(kConversionFailed)};
    return std::move(*png);
}

std::string bitmap_v5_of(const RgbaPicture& picture) {
    const uint32_t w = picture.width, h = picture.height;
    // Widening w first keeps the product from wrapping at 32 bits.
    const size_t pixels = size_t{w} * h * 4;
    std::string out(kBitmapV5HeaderBytes + pixels, '\0');
    put32(out, 0, kBitmapV5HeaderBytes);
    put32(out, 4, w);
    put32(out, 8, h);  // positive: bottom row first
    out[12] = 1;       // planes
    out[14] = 32;      // bits a pixel
    put32(out, 16, kBitFieldsCompression);
    put32(out, 20, static_cast<uint32_t>(pixels));
    put32(out, 40, 0x00FF0000);
    put32(out, 44, 0x0000FF00);
    put32(out, 48, 0x000000FF);
    put32(out, 52, 0xFF000000);
    put32(out, 56, kSrgbColourSpace);
    put32(out, 108, kPicturesIntent);
    // With too few source bytes the bitmap keeps its full size and zeroed pixels, so the copy
    // below cannot read past the buffer.
    if (picture.rgba.size() < pixels) return out;
    char* dst = out.data() + kBitmapV5HeaderBytes;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* src = picture.rgba.data() + size_t{h - 1 - row} * w * 4;
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            // Red and blue change places to match the masks above: 0x00FF0000 read low byte first
            // puts red in the third byte.
            dst[0] = static_cast<char>(src[2]);
            dst[1] = static_cast<char>(src[1]);
            dst[2] = static_cast<char>(src[0]);
            dst[3] = static_cast<char>(src[3]);
        }
    }
    return out;
}

Result<void> set_clipboard_picture(const AppHandle& app, const RgbaPicture& picture) {
    stamp_own_picture_write(*app);
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return no_clipboard();
    auto png = encode_png(picture);
    if (!png) return Error{png.error()};
    return clipboard->write_picture(std::move(png.value()), bitmap_v5_of(picture));
}

}  // namespace qf
