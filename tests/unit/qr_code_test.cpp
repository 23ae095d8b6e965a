// SPDX-License-Identifier: MIT
// `qr_code`: the mode chosen from the text, the smallest version at level M
// with its capacity edges, the codewords of a known symbol and the path text
// of the dark modules. That the symbols scan, and that the mask is the one
// the standard's penalty rules pick, is shown against zxing-cpp in
// tests/integration/qr_round_trip_test.cpp.
#include <gtest/gtest.h>

#include "pictures/qr_code.h"
#include "fakes/fake_threads.h"

namespace qf {
namespace {

TEST(QrCode, ModeFollowsTheCharactersAndOnlyBytesCarryTheEci) {
    struct Case {
        std::string text;
        QrMode mode;
        bool eci;
        size_t bits_at_version_1;
    } cases[] = {
        {"0123456789", QrMode::Numeric, false, 4 + 10 + 3 * 10 + 4},
        {"HELLO WORLD", QrMode::Alphanumeric, false, 4 + 9 + 5 * 11 + 6},
        {"   ", QrMode::Alphanumeric, false, 4 + 9 + 11 + 6},
        {"$%*+-./: 7Z", QrMode::Alphanumeric, false, 4 + 9 + 5 * 11 + 6},
        {"hello", QrMode::Byte, true, 12 + 4 + 8 + 5 * 8},
        {"HELLO WORLd", QrMode::Byte, true, 12 + 4 + 8 + 11 * 8},
        {"12#", QrMode::Byte, true, 12 + 4 + 8 + 3 * 8},
        {"\xC3\xA9", QrMode::Byte, true, 12 + 4 + 8 + 2 * 8},  // é: its two UTF-8 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QrSegment segment = qr_segment_for(c.text);
        EXPECT_EQ(segment.mode, c.mode);
        EXPECT_EQ(segment.utf8_eci, c.eci);
        EXPECT_EQ(segment.data, c.text);
        EXPECT_EQ(qr_segment_bits(segment, 1), c.bits_at_version_1);
    }
}

TEST(QrCode, SmallestVersionAtLevelMUpToTheLargestTexts) {
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 1165; ++i) accents += e_acute;
    struct Case {
        std::string name, text;
        std::optional<uint32_t> size;
    } cases[] = {
        {"empty", "", std::nullopt},
        {"HELLO WORLD", "HELLO WORLD", 21},
        {"hello", "hello", 21},
        {"13 bytes fill version 1", std::string(13, 'a'), 21},
        {"14 bytes need version 2", std::string(14, 'a'), 25},
        {"5596 digits", std::string(5596, '7'), 177},
        {"5597 digits", std::string(5597, '7'), std::nullopt},
        {"3391 alphanumerics", std::string(3391, 'Q'), 177},
        {"3392 alphanumerics", std::string(3392, 'Q'), std::nullopt},
        {"2330 bytes", std::string(2330, 'q'), 177},
        {"2331 bytes", std::string(2331, 'q'), std::nullopt},
        {"1165 two-byte characters", accents, 177},
        {"and one byte more", accents + "q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto drawing = encode_qr(c.text);
        ASSERT_EQ(drawing.has_value(), c.size.has_value());
        if (drawing) {
            EXPECT_EQ(drawing->size, *c.size);
        }
    }
    // The ECI header takes 12 of version 40's 18672 data bits.
    EXPECT_EQ(qr_data_codewords(40), 2334);
    EXPECT_EQ(qr_segment_bits(qr_segment_for(std::string(2330, 'q')), 40), size_t(12 + 4 + 16 + 2330 * 8));
}

TEST(QrCode, HelloWorldCodewordsAreTheStandardOnes) {
    // Data then error correction codewords of HELLO WORLD at 1-M.
    const std::vector<uint8_t> expected = {32,  91,  11,  120, 209, 114, 220, 77,  67,  64,  236, 17,  236,
                                           17,  236, 17,  196, 35,  39,  119, 235, 215, 231, 226, 93,  23};
    EXPECT_EQ(qr_codewords(qr_segment_for("HELLO WORLD"), 1), expected);
}

TEST(QrCode, PathDrawsEachRunOfDarkModulesOnce) {
    // 3 x 3 by hand: runs of 3, of 1 and 1, none, then of 2.
    QrSymbol symbol{1, 0, 3, {true, true, true, true, false, true, false, false, false}};
    EXPECT_EQ(qr_path(symbol), "M0 0h3v1h-3zM0 1h1v1h-1zM2 1h1v1h-1z");
    symbol.size = 4;
    symbol.modules = {false, false, false, false, false, true, true, false,
                      true, false, false, true, false, false, false, false};
    EXPECT_EQ(qr_path(symbol), "M1 1h2v1h-2zM0 2h1v1h-1zM3 2h1v1h-1z");

    // A real symbol: starts with the top-left finder's top row and ends row 0
    // with the top-right finder's; the runs cover exactly the dark modules.
    const std::string text = "https://example.org/a/longer/link?with=query";
    const auto drawing = encode_qr(text);
    ASSERT_TRUE(drawing);
    const auto symbol_of_text = qr_encode(qr_segment_for(text));
    ASSERT_TRUE(symbol_of_text);
    EXPECT_EQ(drawing->size, symbol_of_text->size);
    EXPECT_EQ(drawing->path, qr_path(*symbol_of_text));
    EXPECT_TRUE(drawing->path.starts_with("M0 0h7v1h-7z"));
    std::string top_right = "M";  // appended piece by piece: GCC 12 at -O3 misreads "M" + ... as overlapping
    top_right += std::to_string(drawing->size - 7);
    top_right += " 0h7v1h-7z";
    const size_t at = drawing->path.find(top_right);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(drawing->path.find(" 0h", at + top_right.size()), std::string::npos);  // nothing more in row 0
    size_t dark = 0;
    for (bool module : symbol_of_text->modules) dark += module;
    size_t covered = 0;
    for (size_t h = drawing->path.find('h'); h != std::string::npos; h = drawing->path.find('h', h + 1))
        if (drawing->path[h + 1] != '-') covered += std::stoul(drawing->path.substr(h + 1));
    EXPECT_EQ(covered, dark);
    EXPECT_EQ(encode_qr(text)->path, drawing->path);  // the same text, the same answer
}

TEST(QrCode, CommandAnswersTheDrawingOrNull) {
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
    auto r = command_qr_code(app, {"drawer"}, Json{{"text", "HELLO WORLD"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["size"], 21);
    EXPECT_TRUE(r.value()["path"].get<std::string>().starts_with("M0 0h7v1h-7z"));
    for (const std::string& text : {std::string(), std::string(5597, '1')}) {
        r = command_qr_code(app, {"drawer"}, Json{{"text", text}});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), Json(nullptr));
    }
}

}  // namespace
}  // namespace qf
