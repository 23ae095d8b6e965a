// SPDX-License-Identifier: MIT
// PNG decoding of every colour type and depth into RGBA, the box-filter
// shrink, and the encoder's output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/picture_codec.h"
#include "unit/memory_peak.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

using test::extra_peak_mib;
using test::make_png;
using test::PngSpec;
using test::spec;
using test::with_palette;
using test::with_transparent;
using Bytes = std::vector<uint8_t>;

// Checks the picture codec from both ends: PNGs built by the fixtures go through the decoder, the
// chunk filter and the file loaders, and pixels go through the shrink and the encoder and back.
// Expected pixels are spelled out byte by byte where they are few; elsewhere one path is checked
// against another, such as loading within a limit against loading whole and then shrinking.
// Refusals are checked by the start of their error or by an empty answer. Where memory matters,
// extra_peak_mib() measures a call and the result must stay below kSmallMib.
TEST(PictureCodec, DecodesEveryColourTypeToStraightRgba) {
    // Samples narrower than 8 bits are packed from the high bit and stretched to the full range:
    // 0x1F holds the 4-bit greys 1 and 15, which become 1 x 17 = 17 and 15 x 17 = 255. Of 16 bits
    // the high byte stays, so 0xABCD gives 0xAB. The 2-bit palette byte 0b00011000 holds the
    // indexes 0, 1 and 2 and two bits of padding. A palette entry without a transparency value is
    // opaque.
    struct Case {
        const char* name;
        PngSpec spec;
        uint32_t width, height;
        // Four bytes a pixel, row by row. Colours are not multiplied by alpha: the grey 10 with
        // alpha 20 stays 10, and a fully transparent 7 keeps its 7.
        Bytes rgba;
    } cases[] = {
        {"grey 8-bit", spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {128}), 1, 1, {128, 128, 128, 255}},
        {"grey 1-bit widens to 8 bits", spec(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}), 3, 1,
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey 4-bit", spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x1F}), 2, 1, {17, 17, 17, 255, 255, 255, 255, 255}},
        {"grey with alpha", spec(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 20, 200, 255}), 2, 1,
         {10, 10, 10, 20, 200, 200, 200, 255}},
        {"grey with a transparent value", with_transparent(spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8}), 7),
         2, 1, {7, 7, 7, 0, 8, 8, 8, 255}},
        {"grey 16-bit keeps the high byte", spec(1, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD}), 1, 1,
         {0xAB, 0xAB, 0xAB, 255}},
        {"RGB 8-bit", spec(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}), 1, 1, {1, 2, 3, 255}},
        {"RGB 16-bit keeps the high bytes", spec(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}),
         1, 1, {0x12, 0xAB, 0xFF, 255}},
        {"RGBA 16-bit", spec(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 9, 2, 9, 3, 9, 4, 9}), 1, 1, {1, 2, 3, 4}},
        {"RGBA 8-bit as it is", spec(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 2, 1,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"palette with transparency",
         with_palette(spec(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}), {{255, 0, 0}, {0, 0, 255}}, {128}),
         2, 1, {255, 0, 0, 128, 0, 0, 255, 255}},
        {"palette 2-bit without transparency",
         with_palette(spec(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00011000}), {{9, 8, 7}, {1, 2, 3}, {4, 5, 6}}, {}),
         3, 1, {9, 8, 7, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = make_png(c.spec);
        // Stops here if the fixture could not build the picture, so that is not mistaken for a
        // decoder failure.
        ASSERT_FALSE(png.empty());
        auto got = decode_png(png);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->width, c.width);
        EXPECT_EQ(got->height, c.height);
        EXPECT_EQ(got->rgba, c.rgba);
    }
}

TEST(PictureCodec, InterlacedPicturesDecodeLikePlainOnes) {
    // Interlacing works in tiles of 8 x 8, so 9 x 9 also puts pixels into partial tiles at the
    // right and bottom edges.
    PngSpec nine = spec(9, 9, PNG_COLOR_TYPE_RGB, 8, {});
    nine.interlaced = true;
    Bytes expected;
    for (int i = 0; i < 81; ++i) {
        // The red value is the pixel's own index, 0 to 80, so any pixel put in the wrong place
        // shows. The largest blue is 80 x 3 = 240 and still fits a byte.
        const uint8_t r = static_cast<uint8_t>(i), g = static_cast<uint8_t>(255 - i), b = static_cast<uint8_t>(i * 3);
        nine.rows.insert(nine.rows.end(), {r, g, b});
        expected.insert(expected.end(), {r, g, b, 255});
    }
    auto got = decode_png(make_png(nine));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->rgba, expected);
}

TEST(PictureCodec, DamagedOrForeignInputIsRefused) {
    // The variable hides the helper of the same name, hence the qualified call.
    PngSpec spec = test::spec(64, 64, PNG_COLOR_TYPE_RGB, 8, {});
    for (int i = 0; i < 64 * 64 * 3; ++i) spec.rows.push_back(static_cast<uint8_t>(i * 7919 % 251));
    const std::string whole = make_png(spec);
    // The cases fail at different stages: before the signature, after it, within the pixels, and
    // at the header's sizes. The JPEG bytes need their explicit length of 20, because a plain
    // literal would end at its first zero byte.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"signature only", whole.substr(0, 8)},
        {"cut inside the image data", whole.substr(0, whole.size() / 2)},
        {"a JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20)},
        {"a 30,000 x 30,000 header", test::png_claiming(30000, 30000)},
        {"a header of 0 x 5", test::png_claiming(0, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode_png(c.bytes);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().starts_with("not a readable PNG: ")) << got.error();
    }
    // 30,000 x 30,000 must be refused for its size, not merely because the image data is missing.
    EXPECT_NE(decode_png(test::png_claiming(30000, 30000)).error().find("too large"), std::string::npos);
}

// Far below any of the pictures the cases below claim or hold.
constexpr double kSmallMib = 32;

TEST(PictureCodec, AClaimedSizeIsCheckedBeforeAnythingIsAllocated) {
    const std::string past_bound = "the picture is too large: ";
    const std::string unfillable = "the data is cut short: ";
    // The bound lies at 8192 x 8192, which is 256 MiB at four bytes a pixel. One column more is
    // refused as too large; at the bound or below, a claim is refused when the file is too short
    // to hold such a picture.
    struct Case {
        uint32_t width, height;
        bool interlaced;
        std::string error;  // how the reason begins, after "not a readable PNG: "
    } cases[] = {
        {10000, 10000, false, past_bound},  // 400 MB as RGBA
        {8193, 8192, false, past_bound},    // one column past the bound
        {70000, 70000, true, past_bound},
        // At the bound, but some 60 bytes cannot hold 256 MiB of pixels: an
        // interlaced picture would take all of it before its first row.
        {8192, 8192, false, unfillable},
        {8192, 8192, true, unfillable},
        {2000, 2000, true, unfillable},
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size + (c.interlaced ? ", interlaced" : ""));
        const std::string claim = test::png_claiming(c.width, c.height, c.interlaced);
        auto got = decode_png(claim);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().starts_with("not a readable PNG: " + c.error)) << got.error();
        // The reason names the claimed size, so a message about some other number would fail here.
        EXPECT_NE(got.error().find(size + " pixels"), std::string::npos) << got.error();
        // A header alone costs nothing like the size it claims.
        EXPECT_LT(extra_peak_mib([&] { (void)decode_png(claim); }), kSmallMib);
        // The declared size is read from the header alone and is answered even for a picture that
        // decoding refuses.
        EXPECT_EQ(png_declared_size(claim).value().width, c.width);
        EXPECT_EQ(png_declared_size(claim).value().height, c.height);
    }
    // A small picture whose data is merely damaged still gets to libpng.
    EXPECT_EQ(decode_png(test::png_claiming(20, 20, true)).error().find(unfillable), std::string::npos);
    // One byte short of the header prefix gives no answer, and neither do enough bytes without a
    // PNG signature.
    EXPECT_FALSE(png_declared_size(test::png_claiming(3, 3).substr(0, kPngHeaderPrefixBytes - 1)));
    EXPECT_FALSE(png_declared_size(std::string(kPngHeaderPrefixBytes, 'x')));
}

TEST(PictureCodec, TextChunksAreSkippedUnreadWhateverTheyHold) {
    // 24 compressed text chunks of 16 MiB each (about 16 KiB apiece as
    // written) before the image data of a 1 x 1 grey picture.
    const std::string zeros(16u << 20, '\0');
    // compressBound() gives the worst case. compress2() then sets squeezed_size to what it really
    // wrote, and the string is cut to that below.
    std::string squeezed(compressBound(zeros.size()), '\0');
    uLongf squeezed_size = squeezed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(squeezed.data()), &squeezed_size,
                        reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), Z_BEST_COMPRESSION),
              Z_OK);
    squeezed.resize(squeezed_size);
    const std::string plain = make_png(spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {128}));
    // The 8 bytes of the signature and the IHDR chunk: 4 of length, 4 of type, 13 of data and 4 of
    // CRC.
    constexpr size_t kAfterHeader = 8 + 25;
    std::string chunks;
    // A zTXt chunk starts with its keyword, a zero byte and a byte for the compression method,
    // here 7 + 1 + 1 = 9 bytes. The length is given because the literal contains zeros.
    for (int i = 0; i < 24; ++i) test::put_chunk(chunks, "zTXt", std::string("Comment\0\0", 9) + squeezed);
    const std::string png = plain.substr(0, kAfterHeader) + chunks + plain.substr(kAfterHeader);
    // Makes sure the spliced file still reads as a row of chunks, with all 24 added; otherwise the
    // test could pass without testing them.
    ASSERT_EQ(test::chunk_types(png).size(), test::chunk_types(plain).size() + 24);

    auto got = decode_png(png);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->rgba, (Bytes{128, 128, 128, 255}));
    // Inflated, the chunks would come to 24 x 16 = 384 MiB, far over the limit.
    EXPECT_LT(extra_peak_mib([&] { (void)decode_png(png); }), kSmallMib);
}

TEST(PictureCodec, PictureChunksKeepWhatMakesThePictureAndNothingElse) {
    // A palette picture with transparency, as a program might offer it: with
    // text, a colour profile's gamma, EXIF data and bytes after its end.
    const std::string plain = make_png(
        with_palette(spec(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}), {{255, 0, 0}, {0, 0, 255}}, {128}));
    // The fixture must hold nothing but the chunks worth keeping, since the filtered file is
    // compared with it byte for byte below.
    ASSERT_EQ(test::chunk_types(plain), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    constexpr size_t kAfterHeader = 8 + 25;
    std::string extras;
    test::put_chunk(extras, "tEXt", std::string("Author\0someone", 14));
    test::put_chunk(extras, "gAMA", std::string("\x00\x00\xB1\x8F", 4));
    test::put_chunk(extras, "eXIf", "MM\x00*GPS here");
    std::string damaged_extra;  // a chunk left out may be damaged: it is never read
    test::put_chunk(damaged_extra, "zTXt", "x");
    // The last byte of a chunk belongs to its CRC, so flipping one bit there makes the check fail.
    damaged_extra.back() ^= 1;
    // The extras sit between the header and the palette, and loose bytes follow the end chunk;
    // both must go.
    const std::string offered = plain.substr(0, kAfterHeader) + extras + damaged_extra + plain.substr(kAfterHeader) +
                                "trailing bytes";

    auto kept = png_picture_chunks(offered);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, plain);
    EXPECT_EQ(decode_png(*kept)->rgba, decode_png(offered)->rgba);
    // A file with nothing to drop comes back unchanged.
    EXPECT_EQ(png_picture_chunks(plain), plain);

    // Each kept chunk as it came, or nothing.
    const size_t idat_crc = plain.size() - 12 - 4;  // the last byte of IDAT's CRC is just before IEND
    std::string bad_crc = plain;
    bad_crc[idat_crc + 3] ^= 1;
    std::string long_claim = plain;
    // Chunk lengths are big-endian, so this is the low byte of the palette's length: 6 becomes
    // 127.
    long_claim[kAfterHeader + 3] = '\x7F';  // the palette claims more bytes than follow
    // The cut at kAfterHeader + 5 leaves the palette's length and one letter of its type. In the
    // last case the second part starts again at byte 8, right after the signature, so the header
    // comes twice.
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"empty", ""},
        {"not a PNG", "GIF89a" + plain.substr(6)},
        {"a kept chunk's CRC does not match", bad_crc},
        {"no end chunk", plain.substr(0, plain.size() - 12)},
        {"cut inside a chunk", plain.substr(0, kAfterHeader + 5)},
        {"a chunk longer than the file", long_claim},
        {"the header is not first", plain.substr(0, 8) + extras + plain.substr(8)},
        {"a second header", plain.substr(0, kAfterHeader) + plain.substr(8)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(png_picture_chunks(c.bytes));
    }
}

TEST(PictureCodec, LoadsFilesAndRefusesMissingOrDamagedOnes) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("qf-codec-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = make_png(spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {128}));
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are loaded.
    std::ofstream(dir / "good.png", std::ios::binary) << good;
    // The last 20 bytes are the end chunk (12), the CRC of IDAT (4) and the last 4 bytes of its
    // data, so the compressed stream itself is incomplete.
    std::ofstream(dir / "cut.png", std::ios::binary) << good.substr(0, good.size() - 20);
    std::ofstream(dir / "empty.png", std::ios::binary) << "";
    // At the size bound, but too short to fill it: refused before the
    // picture's room is taken, as from bytes in memory.
    std::ofstream(dir / "claim.png", std::ios::binary) << test::png_claiming(8192, 8192, true);

    auto loaded = load_picture_rgba((dir / "good.png").string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rgba, (Bytes{128, 128, 128, 255}));
    EXPECT_LT(extra_peak_mib([&] { (void)load_picture_rgba((dir / "claim.png").string()); }), kSmallMib);
    for (const char* name : {"cut.png", "empty.png", "claim.png", "missing.png", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(load_picture_rgba((dir / name).string()));  // "" names the folder itself
    }
    std::filesystem::remove_all(dir);
}

// w x h pixels, each (r, g, b, a) of `pixel(x, y)`.
template <class F>
Bytes picture_of(uint32_t w, uint32_t h, F pixel) {
    Bytes out;
    // The cast comes first so that the product is worked out in size_t and not in 32 bits.
    // Reserving it all keeps large pictures from being copied as the vector grows.
    out.reserve(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            out.insert(out.end(), p.begin(), p.end());
        }
    return out;
}

TEST(PictureCodec, ShrinkAveragesBlocksToTheLongerSide) {
    // The longer side becomes the limit and the other follows in proportion: 3000 x 1600 / 4000 =
    // 1200. A side never shrinks to nothing: 1 x 1600 / 5000 = 0.32 still gives 1. A picture with
    // a side of 0 comes back with its sizes as they were, even when the other side is over the
    // limit.
    struct Case {
        const char* name;
        uint32_t w, h, limit;
        uint32_t new_w, new_h;
    } cases[] = {
        {"fits already", 1600, 900, 1600, 1600, 900},
        {"one column too many", 1601, 1, 1600, 1600, 1},
        {"4000 x 3000", 4000, 3000, 1600, 1600, 1200},
        {"5000 x 3: the height rounds to 1", 5000, 3, 1600, 1600, 1},
        {"3200 x 100", 3200, 100, 1600, 1600, 50},
        {"a thin tall strip keeps a side of 1", 1, 5000, 1600, 1, 1600},
        {"no side", 0, 7, 1, 0, 7},
        {"a 1024 x 768 thumbnail", 1024, 768, 640, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = picture_of(c.w, c.h, [](uint32_t x, uint32_t y) {
            return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), uint8_t(x + y), 255};
        });
        const RgbaPicture got = shrink_rgba(c.w, c.h, source, c.limit);
        EXPECT_EQ(got.width, c.new_w);
        EXPECT_EQ(got.height, c.new_h);
        ASSERT_EQ(got.rgba.size(), size_t(c.new_w) * c.new_h * 4);
        // A picture that already fits must come back with the same bytes, not merely the same
        // size.
        if (c.new_w == c.w && c.new_h == c.h) {
            EXPECT_EQ(got.rgba, source);
        }
    }

    // 1601 x 1 to 1600: the last pixel averages source columns 1599 and 1600.
    const Bytes row = picture_of(1601, 1, [](uint32_t x, uint32_t) {
        // 101 and 200 add up to an odd number: half of 301 is 150.5, so rounding up would give
        // 151.
        return std::array<uint8_t, 4>{uint8_t(x == 1600 ? 200 : x == 1599 ? 101 : 0), 0, 0, 255};
    });
    const RgbaPicture narrowed = shrink_rgba(1601, 1, row, 1600);
    EXPECT_EQ(narrowed.rgba[1599 * 4], 150);  // (101 + 200) / 2, truncated

    // 5000 x 3: every output pixel takes all three rows.
    const Bytes rows3 = picture_of(5000, 3, [](uint32_t, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(y * 100), 0, 0, 255};
    });
    // The rows hold 0, 100 and 200, and their mean is 100; leaving out the first or the last row
    // would change it.
    EXPECT_EQ(shrink_rgba(5000, 3, rows3, 1600).rgba[0], 100);
}

TEST(PictureCodec, ShrinkTruncatesMeansWithoutAlphaWeighting) {
    Bytes nine;
    // Eight red pixels and a black one, all fully transparent: 8 x 255 / 9 = 226.67, cut to 226.
    // Weighting by alpha would leave no colour to average, since every alpha is 0.
    for (int i = 0; i < 8; ++i) nine.insert(nine.end(), {255, 0, 0, 0});
    nine.insert(nine.end(), {0, 0, 0, 0});
    const RgbaPicture one = shrink_rgba(3, 3, nine, 1);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.rgba, (Bytes{226, 0, 0, 0}));

    const RgbaPicture half = shrink_rgba(2, 1, Bytes{0, 0, 0, 128, 255, 255, 255, 255}, 1);
    EXPECT_EQ(half.width, 1u);
    EXPECT_EQ(half.height, 1u);
    // Colour (0 + 255) / 2 = 127.5 becomes 127 and alpha (128 + 255) / 2 = 191.5 becomes 191.
    // Weighting by alpha would give 255 x 255 / 383, about 169, for the colours.
    EXPECT_EQ(half.rgba, (Bytes{127, 127, 127, 191}));
}

TEST(PictureCodec, EncodesPlainRgbaThatReadsBackTheSame) {
    // The third pixel is fully transparent but blue; its colour must survive the round trip.
    const Bytes pixels{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
    auto png = encode_png_rgba(2, 2, pixels);
    ASSERT_TRUE(png);
    EXPECT_EQ(test::chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Byte 24 follows the signature (8), the header chunk's length and type (8) and the width and
    // height (8).
    EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2));  // 8 bits a sample, RGBA
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->rgba, pixels);
    // The same picture always gives the same bytes.
    EXPECT_EQ(encode_png_rgba(2, 2, pixels), png);

    // A picture of several strips is one valid zlib stream: it inflates whole,
    // checksum included, and reads back the same.
    const Bytes tall = picture_of(37, 300, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x * y), uint8_t(y), uint8_t(x ^ y), uint8_t(255 - y)};
    });
    auto tall_png = encode_png_rgba(37, 300, tall);
    ASSERT_TRUE(tall_png);
    std::string data;
    // Walks the chunks, each of them 12 bytes plus its data, and joins the data of every IDAT: one
    // zlib stream may be spread over several, and none of them inflates alone.
    for (size_t at = 8; at + 12 <= tall_png->size();) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>((*tall_png)[at + i]);
        if (tall_png->compare(at + 4, 4, "IDAT") == 0) data += tall_png->substr(at + 8, length);
        at += 12 + length;
    }
    // Each row has a filter byte before its pixels: 300 x (1 + 37 x 4) = 44,700 bytes.
    std::vector<Bytef> raw(300 * (1 + 37 * 4));
    uLongf raw_size = raw.size();
    // uncompress() answers Z_OK only when the stream reaches its end and its checksum matches, so
    // strips joined wrongly fail here.
    EXPECT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(data.data()), data.size()), Z_OK);
    EXPECT_EQ(raw_size, raw.size());
    auto tall_back = decode_png(*tall_png);
    ASSERT_TRUE(tall_back.ok()) << tall_back.error();
    EXPECT_EQ(tall_back->rgba, tall);

    EXPECT_FALSE(encode_png_rgba(0, 2, {}));
    EXPECT_FALSE(encode_png_rgba(2, 2, Bytes(15)));  // one byte short
    // The width does not fit the 32-bit field of a PNG header; cut to 32 bits it would read as 0.
    EXPECT_FALSE(encode_png_rgba(uint64_t{1} << 32, 1, Bytes(16)));
}

TEST(PictureCodec, EncodingHoldsLittleBesideThePictureAndItsFile) {
    // 64 MiB of one colour: its file is a few hundred KiB, so whatever the
    // encoder holds beyond that is its own working room.
    const Bytes flat = picture_of(4096, 4096, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{40, 90, 160, 255}; });
    std::optional<std::string> png;
    const double extra = extra_peak_mib([&] {
        png = encode_png_rgba(4096, 4096, flat);
        // Also holds the file to 1 MiB, so that it takes up little of the limit below. _exit()
        // ends the process at once, with a status that tells of the failure.
        if (!png || png->size() > (1u << 20)) ::_exit(1);
    });
    EXPECT_LT(extra, kSmallMib);
}

TEST(PictureCodec, LoadingWithinALimitShrinksAsShrinkDoesWithoutTheWholePictureInMemory) {
    const auto dir = std::filesystem::temp_directory_path() / ("qf-within-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Bands of rows and columns of uneven sizes, every colour type that widens.
    const auto rows_of = [](uint32_t w, uint32_t h, int channels) {
        Bytes rows;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < channels; ++k) rows.push_back(static_cast<uint8_t>((x * 37 + y * 11 + k * 53) % 256));
        return rows;
    };
    struct Case {
        const char* name;
        PngSpec spec;
        uint32_t limit;
    } cases[] = {
        {"RGB, wider than tall", spec(37, 13, PNG_COLOR_TYPE_RGB, 8, rows_of(37, 13, 3)), 10},
        {"RGBA, taller than wide", spec(11, 29, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows_of(11, 29, 4)), 7},
        {"grey", spec(23, 23, PNG_COLOR_TYPE_GRAY, 8, rows_of(23, 23, 1)), 5},
        {"grey with alpha, to one pixel", spec(9, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, rows_of(9, 4, 2)), 1},
        {"already within the limit", spec(6, 5, PNG_COLOR_TYPE_RGB, 8, rows_of(6, 5, 3)), 6},
        {"interlaced", [&] {
             PngSpec s = spec(19, 17, PNG_COLOR_TYPE_RGB, 8, rows_of(19, 17, 3));
             // The rows of an interlaced picture are complete only after the last pass, so they
             // cannot be averaged one by one as they arrive; the result must be the same all the
             // same.
             s.interlaced = true;
             return s;
         }(), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir / "picture.png").string();
        // Each case overwrites the same file, so the old contents have to be dropped.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << make_png(c.spec);
        const auto whole = load_picture_rgba(path);
        ASSERT_TRUE(whole);
        // The reference is the whole picture, loaded and then shrunk. Equal bytes below mean that
        // both ways use the same blocks and the same truncation.
        const RgbaPicture expected = shrink_rgba(whole->width, whole->height, whole->rgba, c.limit);
        PictureSize full;
        const auto within = load_picture_rgba_within(path, c.limit, &full);
        ASSERT_TRUE(within);
        EXPECT_EQ(within->width, expected.width);
        EXPECT_EQ(within->height, expected.height);
        EXPECT_EQ(within->rgba, expected.rgba);
        // `full` receives the size before the shrink, not that of the picture returned.
        EXPECT_EQ(full.width, whole->width);
        EXPECT_EQ(full.height, whole->height);
    }

    // A file of a few hundred KiB that decodes to 8192 x 8192 (256 MiB as
    // RGBA): shrunk to 1024 as it decodes, it holds the small picture only.
    PngSpec big = spec(8192, 8192, PNG_COLOR_TYPE_RGB, 8, {});
    big.rows.assign(size_t{8192} * 8192 * 3, 200);
    const auto big_path = (dir / "big.png").string();
    std::ofstream(big_path, std::ios::binary) << make_png(big);
    // Lets go of the 8192 x 8192 x 3 = 192 MiB of source rows, which are not needed once the file
    // is written.
    big.rows = {};
    const auto small = load_picture_rgba_within(big_path, 1024);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1024u);
    EXPECT_EQ(small->height, 1024u);
    // Every sample is 200, so whatever block a pixel averages, its mean is 200 again.
    EXPECT_EQ(small->rgba[0], 200);
    EXPECT_LT(extra_peak_mib([&] {
        auto small = load_picture_rgba_within(big_path, 1024);
        if (!small || small->width != 1024 || small->rgba[0] != 200) ::_exit(1);
    }), kSmallMib);
    // A cut file is refused as without a limit.
    const std::string whole_file = make_png(spec(40, 40, PNG_COLOR_TYPE_RGB, 8, rows_of(40, 40, 3)));
    // The cut removes the end of the image data, which a decoder reaches only after many rows have
    // gone into the shrink; a picture finished only in part must not be returned.
    std::ofstream(dir / "cut.png", std::ios::binary) << whole_file.substr(0, whole_file.size() - 30);
    EXPECT_FALSE(load_picture_rgba_within((dir / "cut.png").string(), 10));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qf
