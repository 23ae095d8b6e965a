// SPDX-License-Identifier: MIT
// Small PNG files made in memory for the picture tests: any colour type,
// depth and interlacing libpng writes, with an optional palette and
// transparency chunk, from samples the test spells out row by row in PNG's
// own packing. Also a bare header whose size the test chooses, for pictures
// too large to write.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qf::test {

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colour_type = PNG_COLOR_TYPE_GRAY;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<uint8_t> rows;                  // packed rows, height * row bytes
    std::vector<png_color> palette;             // for PNG_COLOR_TYPE_PALETTE
    std::vector<uint8_t> palette_alpha;         // tRNS of a palette picture
    std::optional<png_color_16> transparent;    // tRNS of a grey or RGB picture
};

inline PngSpec spec(uint32_t width, uint32_t height, int colour_type, int bit_depth, std::vector<uint8_t> rows) {
    PngSpec out;
    out.width = width;
    out.height = height;
    out.colour_type = colour_type;
    out.bit_depth = bit_depth;
    out.rows = std::move(rows);
    return out;
}

inline PngSpec with_palette(PngSpec spec, std::vector<png_color> palette, std::vector<uint8_t> alpha) {
    spec.palette = std::move(palette);
    spec.palette_alpha = std::move(alpha);
    return spec;
}

// The grey sample value that counts as transparent.
inline PngSpec with_transparent(PngSpec spec, uint16_t grey) {
    png_color_16 colour{};
    colour.gray = grey;
    spec.transparent = colour;
    return spec;
}

inline void append_to_string(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The PNG file `spec` describes; empty when libpng refuses it.
inline std::string make_png(const PngSpec& spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(spec.height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_to_string, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.palette_alpha.empty())
        png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
    if (spec.transparent) {
        png_color_16 colour = *spec.transparent;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    if (spec.interlaced) png_set_interlace_handling(png);
    const size_t row_bytes = spec.rows.size() / spec.height;
    for (uint32_t y = 0; y < spec.height; ++y) rows[y] = const_cast<png_bytep>(spec.rows.data() + y * row_bytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A picture of 8-bit samples written a row at a time, each row filled by
// `fill` (row index, its bytes): a file of a few hundred KiB at most that
// decodes to as large a picture as a test needs, made without holding that
// picture.
inline std::string png_by_rows(uint32_t width, uint32_t height, int colour_type,
                               const std::function<void(uint32_t, std::vector<uint8_t>&)>& fill) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const size_t channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    std::vector<uint8_t> row(size_t{width} * channels);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_to_string, nullptr);
    png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        fill(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An RGB picture of one colour, made as png_by_rows makes it.
inline std::string flat_rgb_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    return png_by_rows(width, height, PNG_COLOR_TYPE_RGB, [&](uint32_t, std::vector<uint8_t>& row) {
        for (size_t x = 0; x + 3 <= row.size(); x += 3) {
            row[x] = r;
            row[x + 1] = g;
            row[x + 2] = b;
        }
    });
}

inline void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put_be32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A well-formed signature and header (8-bit RGBA of the given size) followed
// by a tiny image data chunk and the end: a picture whose size only the
// header claims.
inline std::string png_claiming(uint32_t width, uint32_t height, bool interlaced = false) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x06\x00\x00", 4);
    header += interlaced ? '\x01' : '\x00';
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    put_chunk(out, "IEND", "");
    return out;
}

// The chunk types of a PNG file, in order.
inline std::vector<std::string> chunk_types(const std::string& png) {
    std::vector<std::string> types;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(png[at + i]);
        types.push_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

}  // namespace qf::test
