// SPDX-License-Identifier: MIT
// `scan_codes` against a scripted reader: the grey picture it hands over,
// the second pass with light and dark swapped, and which texts reach the
// page. The real reader on drawn codes is tried in
// tests/integration/qr_round_trip_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_barcode_reader.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_threads.h"
#include "pictures/barcodes.h"
#include "common/picture_codec.h"
#include "unit/memory_peak.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

TEST(BarcodeGrey, FormulaLaysLuminanceOverWhite) {
    struct Case {
        uint8_t r, g, b, a, grey;
    } cases[] = {
        {255, 255, 255, 255, 255}, {0, 0, 0, 255, 0},     {255, 0, 0, 255, 76},  {0, 255, 0, 255, 149},
        {0, 0, 255, 255, 29},      {0, 0, 0, 0, 255},     {90, 10, 200, 0, 255}, {0, 0, 0, 128, 127},
        {255, 255, 255, 128, 255}, {100, 150, 200, 255, 140},  // (29900 + 88050 + 22800) div 1000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a));
        EXPECT_EQ(reader_grey(c.r, c.g, c.b, c.a), c.grey);
    }
    // One byte for each whole pixel, in order; a stray partial pixel is dropped.
    const RgbaPicture picture{2, 1, {255, 0, 0, 255, 0, 0, 0, 128, 9, 9}};
    const GreyPicture grey = grey_for_reader(picture);
    EXPECT_EQ(grey.width, 2u);
    EXPECT_EQ(grey.height, 1u);
    EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{76, 127}));
}

TEST(BarcodeTexts, BlankAndRepeatedTextsAreLeftOut) {
    const std::vector<std::string> found = {
        "https://example.org", " \t\r\n", "", "\xE3\x80\x80\xC2\xA0",  // ideographic and no-break spaces only
        "https://example.org", "HTTPS://EXAMPLE.ORG", "  padded  ", "padded", "  padded  ",
    };
    EXPECT_EQ(keep_code_texts(found),
              (std::vector<std::string>{"https://example.org", "HTTPS://EXAMPLE.ORG", "  padded  ", "padded"}));
}

struct ScanCodesTest : testing::Test {
    ScanCodesTest() {
        fs::remove_all(root);
        fs::create_directories(items);
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.barcode_reader = &reader;
    }
    ~ScanCodesTest() override { fs::remove_all(root); }

    void put_picture(const std::string& id, const RgbaPicture& picture) {
        std::ofstream(items / (id + ".png"), std::ios::binary)
            << *encode_png_rgba(picture.width, picture.height, picture.rgba);
    }
    Result<Json> scan(const std::string& id) { return command_scan_codes(app, {"drawer"}, Json{{"id", id}}); }

    const fs::path root = fs::temp_directory_path() / ("qf-codes-" + std::to_string(::getpid()));
    const fs::path items = root / "com.quillfernapp.desktop" / "items";
    FakeEnvironment env;
    FakeBarcodeReader reader;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
};

TEST_F(ScanCodesTest, LightCodesOnDarkAreReadOnASecondSwappedPass) {
    // Red, and transparent: 76 and 255 for the reader, 179 and 0 swapped.
    put_picture("pic-1", RgbaPicture{2, 1, {255, 0, 0, 255, 10, 20, 30, 0}});
    reader.fail("no code found");
    reader.answer({"light on dark", "light on dark", " "});
    auto r = scan("pic-1");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (Json{"light on dark"}));
    const auto pictures = reader.pictures();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].pixels, (std::vector<uint8_t>{76, 255}));
    EXPECT_EQ(pictures[1].pixels, (std::vector<uint8_t>{179, 0}));
    EXPECT_EQ(pictures[1].width, 2u);
    EXPECT_EQ(pictures[1].height, 1u);

    // A first pass that finds codes is the answer: no second pass.
    reader.answer({"b", "a"});
    r = scan("pic-1");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (Json{"b", "a"}));
    EXPECT_EQ(reader.pictures().size(), 3u);

    // Nothing found either way, or only blank texts: an empty list, not null.
    r = scan("pic-1");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json::array());
    reader.answer({"\t"});
    r = scan("pic-1");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json::array());
}

TEST_F(ScanCodesTest, RefusedIdsAndUnreadablePicturesAnswerApart) {
    std::ofstream(items / "junk.png") << "not a picture";
    auto r = scan("a/b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such picture");
    for (const char* id : {"missing", "junk"}) {
        SCOPED_TRACE(id);
        r = scan(id);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), Json(nullptr));
    }
    EXPECT_TRUE(reader.pictures().empty());
}

TEST_F(ScanCodesTest, ALargePictureIsReadWholeInGreyWithoutAnRgbaCopy) {
    // A file of a few hundred KiB that decodes to 8192 x 8192: 64 MiB of
    // grey for the reader, 256 MiB as RGBA.
    constexpr uint32_t kSide = 8192;
    std::ofstream(items / "big.png", std::ios::binary) << test::flat_rgb_png(kSide, kSide, 100, 150, 200);
    const std::string path = (items / "big.png").string();
    const double peak = test::extra_peak_mib([&] {
        FakeBarcodeReader one_pass;
        one_pass.answer({"found"});
        const auto texts = decode_codes_in_picture(one_pass, path);
        const auto pictures = one_pass.pictures();
        // The reader got the whole picture in grey, not a shrunk one.
        const bool whole = pictures.size() == 1 && pictures[0].width == kSide && pictures[0].height == kSide &&
                           pictures[0].pixels.size() == size_t{kSide} * kSide && pictures[0].pixels[0] == 140;
        ::_exit(texts && *texts == std::vector<std::string>{"found"} && whole ? 0 : 1);
    });
    // The grey picture and the fake reader's copy of it: 128 MiB; the RGBA
    // picture alone would be 256.
    EXPECT_LT(peak, 192.0);
}

}  // namespace
}  // namespace qf
