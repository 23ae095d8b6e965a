// SPDX-License-Identifier: MIT
// The real recognisers (tesseract, OpenCV's face cascade) on pictures of text
// drawn here with cairo and pango: the words read back, each box where pango
// put the word, in pixels of the stored picture also when the recogniser
// worked on a shrunk copy; text on a transparent ground reads the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/deferred_recognition.h"
#include "app/linux/linux_app.h"
#include "fakes/fake_environment.h"
#include "integration/support/drawn_text.h"
#include "pictures/ocr.h"
#include "common/picture_codec.h"
#include "platform/linux/ocr/opencv_face_detector.h"
#include "platform/linux/ocr/tesseract_text_recognizer.h"

namespace qf::test {
namespace {

namespace fs = std::filesystem;

// The real recogniser, naming a chosen limit so that a picture is shrunk.
class LimitedRecognizer final : public TextRecognizer {
public:
    LimitedRecognizer(TextRecognizer& real, uint32_t limit) : m_real(real), m_limit(limit) {}
    Result<std::unique_ptr<TextEngine>> open_engine() override { return m_real.open_engine(); }
    std::optional<uint32_t> max_image_dimension() override { return m_limit; }

private:
    TextRecognizer& m_real;
    uint32_t m_limit;
};

class OcrEngines : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    std::string store(const std::string& name, const RgbaPicture& picture) {
        const std::string path = (folder / (name + ".png")).string();
        std::ofstream(path, std::ios::binary) << *encode_png_rgba(picture.width, picture.height, picture.rgba);
        return path;
    }

    // Every drawn word is read, and its box lies on the drawn word (within
    // a few pixels: the recogniser boxes the ink, pango the whole cell).
    void expect_words_in_place(const RecognizeOutcome& outcome, const DrawnText& drawn) {
        ASSERT_TRUE(std::holds_alternative<RecognizedPicture>(outcome));
        const auto& read = std::get<RecognizedPicture>(outcome);
        EXPECT_EQ(read.width, drawn.picture.width);
        EXPECT_EQ(read.height, drawn.picture.height);
        ASSERT_EQ(read.lines.size(), 1u) << join_line_texts(read.lines);
        EXPECT_EQ(read.lines[0].text, kDrawnLine);
        ASSERT_EQ(read.lines[0].words.size(), std::size(kDrawnWords));
        const float slack = float(drawn.words[0].height) * 0.4f;
        for (size_t i = 0; i < std::size(kDrawnWords); ++i) {
            SCOPED_TRACE(kDrawnWords[i]);
            const RecognizedWord& word = read.lines[0].words[i];
            const PangoRectangle& box = drawn.words[i];
            EXPECT_EQ(word.text, kDrawnWords[i]);
            EXPECT_NEAR(word.x, box.x, slack);
            EXPECT_NEAR(word.x + word.w, box.x + box.width, slack);
            EXPECT_GE(word.y, box.y - slack);
            EXPECT_LE(word.y + word.h, box.y + box.height + slack);
            EXPECT_GT(word.h, box.height * 0.3f);
        }
    }

    const fs::path folder = fs::temp_directory_path() / ("qf-ocr-engines-" + std::to_string(::getpid()));
    TesseractTextRecognizer recognizer = TesseractTextRecognizer::for_this_user();
    OpencvFaceDetector faces;
};

TEST_F(OcrEngines, DrawnTextReadsBackWithItsBoxes) {
    const DrawnText drawn = draw_words(false, 1.0);
    const auto outcome = recognize_picture(&recognizer, &faces, store("white", drawn.picture));
    expect_words_in_place(outcome, drawn);
    EXPECT_TRUE(faces.is_supported());
    EXPECT_TRUE(std::get<RecognizedPicture>(outcome).faces.empty());
}

TEST_F(OcrEngines, TextOnAClearGroundReadsTheSame) {
    const DrawnText drawn = draw_words(true, 1.0);
    ASSERT_EQ(drawn.picture.rgba[3], 0);  // the ground is clear indeed
    expect_words_in_place(recognize_picture(&recognizer, &faces, store("clear", drawn.picture)), drawn);
}

TEST_F(OcrEngines, BoxesAreInStoredPixelsWhenTheRecogniserWorkedOnAShrunkCopy) {
    const DrawnText drawn = draw_words(false, 2.0);  // 1400 px wide
    LimitedRecognizer limited(recognizer, 1050);    // read at three quarters
    expect_words_in_place(recognize_picture(&limited, &faces, store("large", drawn.picture)), drawn);
}

TEST_F(OcrEngines, NoInstalledLanguageMeansNoRecogniser) {
    TesseractTextRecognizer none(folder.string(), tesseract_languages({"de_DE.UTF-8"}, {}));
    const auto outcome = recognize_picture(&none, &faces, store("white", draw_words(false, 1.0).picture));
    ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
    EXPECT_EQ(std::get<ScanFailure>(outcome).kind, ScanFailure::Kind::Missing);
}

TEST(TesseractLanguages, UserLanguagesThatAreInstalledElseEnglish) {
    struct Case {
        const char* name;
        std::vector<std::string> locales, installed;
        std::string languages;
    } cases[] = {
        {"German desktop with German data", {"de_DE.UTF-8"}, {"deu", "eng", "osd"}, "deu"},
        {"LANGUAGE list, in order, no repeats", {"fr_CA:de:fr", "en_US.UTF-8"}, {"eng", "fra", "deu"}, "fra+deu+eng"},
        {"none installed: English", {"de_DE.UTF-8", "C.UTF-8"}, {"eng"}, "eng"},
        {"C locale: English", {"C"}, {"eng"}, "eng"},
        {"Traditional Chinese", {"zh_TW.UTF-8"}, {"chi_tra", "chi_sim"}, "chi_tra"},
        {"nothing installed", {"en_GB"}, {}, ""},
        {"no English either", {"de_DE"}, {"fra"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tesseract_languages(c.locales, c.installed), c.languages);
    }
}

TEST(RecognitionThreads, OneEachUnlessTheUserChose) {
    FakeEnvironment env;
    EXPECT_EQ(recognition_thread_limit(env), std::optional<std::string>("1"));
    for (const char* chosen : {"4", "1", ""}) {
        SCOPED_TRACE(chosen);
        env.variables[std::string(kRecognitionThreadsVariable)] = chosen;
        EXPECT_EQ(recognition_thread_limit(env), std::nullopt);
    }
}

// The first recognition loads the recogniser's library while other threads
// of the app read the environment: the load must not write it.
TEST(RecognitionThreads, LoadingTheRecogniserLeavesTheEnvironmentAsItWas) {
    const std::string name(kRecognitionThreadsVariable);
    const char* given = std::getenv(name.c_str());
    const std::optional<std::string> saved = given ? std::optional<std::string>(given) : std::nullopt;
    ASSERT_EQ(::unsetenv(name.c_str()), 0);
    // The real library beside the program, and a folder without it.
    for (const std::string& folder : {std::string(QF_BIN_DIR), std::string("/nonexistent")}) {
        SCOPED_TRACE(folder);
        DeferredRecognition recognition([folder] { return load_recognition(folder); });
        (void)recognition.text_recognizer().open_engine();
        (void)recognition.face_detector().is_supported();
        EXPECT_EQ(std::getenv(name.c_str()), nullptr);
    }
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
}

}  // namespace
}  // namespace qf::test
