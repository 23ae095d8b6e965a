// SPDX-License-Identifier: MIT
// QR drawing and barcode reading against an independent implementation:
// the symbols `qr_code` makes equal, module for module, those of zxing-cpp's
// own encoder at level M with UTF-8 (same mode, version, ECI and mask), and
// `scan_codes`, with the real zxing-cpp reader, reads them back once drawn
// into a stored picture: dark on light, light on dark, and twice in one
// picture.
#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_environment.h"
#include "pictures/barcodes.h"
#include "common/picture_codec.h"
#include "pictures/qr_code.h"
#include "platform/linux/codes/zxing_barcode_reader.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// zxing-cpp's writer takes the level as 0 to 8; 3 and 4 are QR's level M.
constexpr int kZxingLevelM = 4;

const std::vector<std::string> kTexts = {
    "HELLO WORLD",
    "01234567890123456789",
    "hello",
    "https://example.org/caf\xC3\xA9?q=\xE2\x9C\x93",
    "Grocery list: milk, eggs, bread, cheese, apples, tea and a long line to push the version up a few steps",
    std::string(300, 'Z'),
    std::string(1200, '9'),
};

TEST(QrRoundTrip, SymbolsEqualAnIndependentEncoders) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text.substr(0, 40));
        const auto ours = qr_encode(qr_segment_for(text));
        ASSERT_TRUE(ours);
        const ZXing::BitMatrix theirs = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                            .setEncoding(ZXing::CharacterSet::UTF8)
                                            .setEccLevel(kZxingLevelM)
                                            .setMargin(0)
                                            .encode(text, 0, 0);
        ASSERT_EQ(uint32_t(theirs.width()), ours->size);
        ASSERT_EQ(uint32_t(theirs.height()), ours->size);
        size_t differing = 0;
        for (uint32_t y = 0; y < ours->size; ++y)
            for (uint32_t x = 0; x < ours->size; ++x) differing += theirs.get(int(x), int(y)) != ours->dark(x, y);
        EXPECT_EQ(differing, 0u) << "mask " << ours->mask << ", version " << ours->version;
    }
}

// The QR codes of `texts` side by side, each `scale` pixels a module with a
// 4-module quiet zone, dark on light unless `inverted`.
RgbaPicture draw(const std::vector<std::string>& texts, bool inverted, uint32_t scale = 4) {
    std::vector<QrSymbol> symbols;
    uint32_t width = 0, height = 0;
    for (const auto& text : texts) {
        symbols.push_back(*qr_encode(qr_segment_for(text)));
        width += (symbols.back().size + 8) * scale;
        height = std::max(height, (symbols.back().size + 8) * scale);
    }
    const uint8_t light = inverted ? 20 : 250, dark = inverted ? 250 : 20;
    RgbaPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4, light)};
    for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
    uint32_t left = 0;
    for (const QrSymbol& symbol : symbols) {
        for (uint32_t y = 0; y < symbol.size * scale; ++y)
            for (uint32_t x = 0; x < symbol.size * scale; ++x) {
                if (!symbol.dark(x / scale, y / scale)) continue;
                uint8_t* p = &picture.rgba[(size_t(y + 4 * scale) * width + left + x + 4 * scale) * 4];
                p[0] = p[1] = p[2] = dark;
            }
        left += (symbol.size + 8) * scale;
    }
    return picture;
}

struct ScanDrawnCodes : testing::Test {
    ScanDrawnCodes() {
        fs::remove_all(root);
        fs::create_directories(items);
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.barcode_reader = &reader;
    }
    ~ScanDrawnCodes() override { fs::remove_all(root); }

    Json scan(const RgbaPicture& picture) {
        std::ofstream(items / "drawn.png", std::ios::binary)
            << *encode_png_rgba(picture.width, picture.height, picture.rgba);
        auto r = command_scan_codes(app, {"drawer"}, Json{{"id", "drawn"}});
        EXPECT_TRUE(r.ok());
        return r ? r.value() : Json();
    }

    const fs::path root = fs::temp_directory_path() / ("qf-qr-trip-" + std::to_string(::getpid()));
    const fs::path items = root / "com.quillfernapp.desktop" / "items";
    FakeEnvironment env;
    ZxingBarcodeReader reader;
    AppHandle app = std::make_shared<App>();
};

TEST_F(ScanDrawnCodes, DrawnCodesReadBackDarkOrLight) {
    for (const std::string& text : {kTexts[0], kTexts[2], kTexts[3], kTexts[4]}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scan(draw({text}, false)), Json::array({text}));
        EXPECT_EQ(scan(draw({text}, true)), Json::array({text}));
    }
    // A picture without a code: an empty list.
    EXPECT_EQ(scan(RgbaPicture{40, 30, std::vector<uint8_t>(40 * 30 * 4, 255)}), Json::array());
}

TEST_F(ScanDrawnCodes, TwoCodesInOnePicture) {
    // The same code twice answers one text.
    EXPECT_EQ(scan(draw({"HELLO WORLD", "HELLO WORLD"}, false)), Json::array({"HELLO WORLD"}));
    // Two codes differing only in case are both kept, in the reader's order.
    const Json both = scan(draw({"HELLO WORLD", "hello world"}, false));
    ASSERT_TRUE(both.is_array());
    EXPECT_EQ(both.size(), 2u);
    EXPECT_NE(std::find(both.begin(), both.end(), Json("HELLO WORLD")), both.end());
    EXPECT_NE(std::find(both.begin(), both.end(), Json("hello world")), both.end());
    // And light on dark.
    EXPECT_EQ(scan(draw({"ONE", "ONE"}, true)), Json::array({"ONE"}));
}

}  // namespace
}  // namespace qf
