// SPDX-License-Identifier: MIT
#include "clipboard/picture_decode.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

namespace qf {
namespace {

// Bitmap compression values.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr size_t kFileHeaderBytes = 14;

// Reads four bytes with the lowest first, so 28 00 00 00 gives 40. The cast to uint8_t keeps a
// byte of 0x80 or more from being sign-extended over the others. Nothing is bounds-checked here:
// callers compare the size of `b` first.
uint32_t u32_at(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
uint16_t u16_at(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// One colour channel taken out of a pixel by its mask, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // The shift is the count of zeros below the mask and the width its count of ones: 0x03E0 gives
    // shift 5 and bits 5. A zero mask must skip this, as countr_zero would answer 32 and shifting
    // a 32-bit value by 32 is undefined.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
        }
    }
    // Channels of 8 bits or more keep their top 8 bits; narrower ones are stretched so that the
    // largest value becomes 255. With 5 bits, 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
    uint8_t take(uint32_t pixel, uint8_t when_absent) const {
        if (!mask) return when_absent;
        uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
    }
};

Error bad_bitmap(const std::string& why) { return Error{"not a readable bitmap: " + why}; }

}  // namespace

Result<RgbaPicture> decode_bitmap(std::string_view bytes) {
    // A bitmap file starts with "BM" and says where its pixels begin; a bare
    // one (as clipboards hold it) starts with its header's size.
    std::string_view dib = bytes;
    // Stays empty for a bare bitmap, whose pixels are then taken to follow its header, masks and
    // palette directly.
    std::optional<uint64_t> pixel_offset;
    if (bytes.size() >= kFileHeaderBytes && bytes[0] == 'B' && bytes[1] == 'M') {
        dib = bytes.substr(kFileHeaderBytes);
        uint32_t off = u32_at(bytes, 10);
        // The file counts this offset from its own start, while `dib` begins 14 bytes later: 54
        // becomes 40. A value below 14 would wrap round in the unsigned subtraction.
        if (off < kFileHeaderBytes) return bad_bitmap("bad pixel offset");
        pixel_offset = off - kFileHeaderBytes;
    }
    if (dib.size() < 12) return bad_bitmap("too short");
    const uint32_t header = u32_at(dib, 0);
    if (header != 12 && header != 40 && header != 52 && header != 56 && header != 108 && header != 124)
        return bad_bitmap("unknown header size " + std::to_string(header));
    // Together with the check for 12 bytes above, this covers the reads of the header's own fields
    // below, so they need no checks of their own.
    if (dib.size() < header) return bad_bitmap("too short");

    int64_t width, height;
    uint32_t bpp, compression = kBiRgb, colours_used = 0;
    size_t palette_entry = 4;
    // The 12-byte header has unsigned 16-bit sizes, palette entries of three bytes, and no
    // compression or colour count, so those two keep their defaults. Its height cannot be
    // negative, so its rows run from the bottom.
    if (header == 12) {
        width = u16_at(dib, 4);
        height = u16_at(dib, 6);
        bpp = u16_at(dib, 10);
        palette_entry = 3;
    } else {
        // Both sizes are signed 32-bit values, and a negative height means that the top row comes
        // first. Holding them in 64 bits lets even the lowest 32-bit height be negated without
        // overflow.
        width = static_cast<int32_t>(u32_at(dib, 4));
        height = static_cast<int32_t>(u32_at(dib, 8));
        bpp = u16_at(dib, 14);
        compression = u32_at(dib, 16);
        colours_used = u32_at(dib, 32);
    }
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)
        return bad_bitmap("unsupported compression " + std::to_string(compression));
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return bad_bitmap("unsupported depth " + std::to_string(bpp));
    if (compression != kBiRgb && bpp != 16 && bpp != 32) return bad_bitmap("bit fields need 16 or 32 bits");

    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0) return bad_bitmap("empty");
    // Runs once both sizes are known to be positive; each is then at most 2^31, so the product
    // fits in 64 bits. It has to come before the output is allocated, since the header alone
    // decides that size.
    if (uint64_t(width) * uint64_t(height) > kMaxPicturePixels)
        return bad_bitmap(std::string(kPictureTooLarge) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels, more than " + std::to_string(kMaxPicturePixels));

    // Masks: inside headers of 52 bytes and more, after a 40-byte one.
    uint32_t masks[4] = {0, 0, 0, 0};
    size_t after_header = header;
    if (header >= 52) {
        for (int i = 0; i < 3; ++i) masks[i] = u32_at(dib, 40 + 4 * i);
        if (header >= 56) masks[3] = u32_at(dib, 52);
    } else if (header == 40 && compression != kBiRgb) {
        // These masks lie between the header and whatever follows, so `after_header` moves past
        // them: with three it goes from 40 to 52. Three masks leave masks[3] at zero, which makes
        // the picture opaque.
        const int n = compression == kBiAlphaBitfields ? 4 : 3;
        if (dib.size() < 40 + 4u * n) return bad_bitmap("too short");
        for (int i = 0; i < n; ++i) masks[i] = u32_at(dib, 40 + 4 * i);
        after_header += 4u * n;
    }
    // A 32-bit picture that names an alpha mask keeps its alpha, read as bit
    // fields (with the usual colour masks when it names none).
    if (bpp == 32 && compression == kBiRgb && masks[3] == 0xFF000000u) {
        compression = kBiBitfields;
        if (!masks[0] && !masks[1] && !masks[2]) {
            masks[0] = 0x00FF0000u;
            masks[1] = 0x0000FF00u;
            masks[2] = 0x000000FFu;
        }
    } else if (compression == kBiRgb) {
        // Plain uncompressed pixels have a fixed layout, so masks found in a longer header are
        // overwritten. The zero alpha mask makes `take` answer 255, whatever the fourth byte of a
        // 32-bit pixel holds.
        if (bpp == 32 || bpp == 24) {
            masks[0] = 0x00FF0000u; masks[1] = 0x0000FF00u; masks[2] = 0x000000FFu; masks[3] = 0;
        } else if (bpp == 16) {
            masks[0] = 0x7C00u; masks[1] = 0x03E0u; masks[2] = 0x001Fu; masks[3] = 0;
        }
    }

    // Palette.
    std::vector<uint8_t> palette;  // RGB triples
    size_t colours = 0;
    if (bpp <= 8) {
        const size_t max_colours = size_t(1) << bpp;
        // A count of zero means a full palette, 256 entries at 8 bits. A shorter one is accepted,
        // which is why the pixel loop compares each index with `colours`.
        colours = colours_used ? colours_used : max_colours;
        if (colours > max_colours) return bad_bitmap("palette too large");
        if (dib.size() < after_header + colours * palette_entry) return bad_bitmap("palette cut short");
        palette.resize(colours * 3);
        for (size_t i = 0; i < colours; ++i) {
            const size_t at = after_header + i * palette_entry;
            // Entries are stored blue, green, red; a fourth byte, where there is one, is stepped
            // over by `palette_entry`.
            palette[i * 3 + 0] = static_cast<uint8_t>(dib[at + 2]);
            palette[i * 3 + 1] = static_cast<uint8_t>(dib[at + 1]);
            palette[i * 3 + 2] = static_cast<uint8_t>(dib[at + 0]);
        }
    }
    const uint64_t pixels_at = pixel_offset ? *pixel_offset : after_header + colours * palette_entry;
    // Rows are padded to a multiple of 4 bytes. Three pixels of 24 bits take 72 bits: (72 + 31) /
    // 32 = 3 words, so 12 bytes.
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    // The first test must come first, or the subtraction in the second could wrap. Once both pass,
    // every row the loop below reads lies inside `dib`.
    if (pixels_at > dib.size() || stride * uint64_t(height) > dib.size() - pixels_at)
        return bad_bitmap("pixels cut short");

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    RgbaPicture out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.rgba.resize(uint64_t(width) * uint64_t(height) * 4);
    for (int64_t y = 0; y < height; ++y) {
        // The output starts with the top row. In a bottom-up picture of height 10, output row 0 is
        // therefore source row 9.
        const int64_t source_row = top_down ? y : height - 1 - y;
        const auto* row = reinterpret_cast<const uint8_t*>(dib.data() + pixels_at + source_row * stride);
        uint8_t* dst = out.rgba.data() + uint64_t(y) * uint64_t(width) * 4;
        for (int64_t x = 0; x < width; ++x, dst += 4) {
            if (bpp <= 8) {
                const uint64_t bit = uint64_t(x) * bpp;
                const uint8_t byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits a pixel, x =
                // 1 starts at bit 4, so the shift is 8 - 4 - 4 = 0 and the low half is taken.
                const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past a shortened palette is painted black instead of reading beyond the
                // table.
                if (index < colours) std::memcpy(dst, &palette[index * 3], 3);
                else dst[0] = dst[1] = dst[2] = 0;
                dst[3] = 255;
                continue;
            }
            uint32_t px;
            if (bpp == 16) px = row[x * 2] | (row[x * 2 + 1] << 8);
            else if (bpp == 24) px = row[x * 3] | (row[x * 3 + 1] << 8) | (uint32_t(row[x * 3 + 2]) << 16);
            else px = row[x * 4] | (row[x * 4 + 1] << 8) | (uint32_t(row[x * 4 + 2]) << 16) |
                      (uint32_t(row[x * 4 + 3]) << 24);
            dst[0] = red.take(px, 0);
            dst[1] = green.take(px, 0);
            dst[2] = blue.take(px, 0);
            dst[3] = alpha.take(px, 255);
        }
    }
    return out;
}

}  // namespace qf
