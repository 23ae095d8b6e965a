// SPDX-License-Identifier: MIT
// Reading stored pictures against a scripted recogniser and face detector:
// the sizes the recogniser and the detector get and the scale of the boxes
// they give back,
// the limit, transparent pictures laid over white, the failures, the joined
// text, and the `scan_picture` command's answer and its `pictureText`. The
// real engines read drawn text in tests/integration/ocr_engines_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fakes/fake_environment.h"
#include "fakes/fake_face_detector.h"
#include "fakes/fake_host.h"
#include "fakes/fake_text_recognizer.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "pictures/ocr.h"
#include "common/picture_codec.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Writes PNG files of known size and opacity below a temporary data folder, then runs recognition
// on them with scripted fakes for the engine, the face detector and the host. A test scripts its
// fakes first, runs recognize_picture directly or the scan command by id, and then compares what
// the fakes recorded with the outcome. The fakes keep their records as long as they live, so
// counts add up within a test unless a case makes fresh ones. The joined text and the JSON are
// also checked on hand-made values, without any picture file.
EngineLine line_of(std::string text, std::vector<EngineWord> words) { return {std::move(text), std::move(words)}; }

// The app holds plain pointers to the fakes, so they are declared above it: members are destroyed
// in reverse order, and the handle goes before anything it points to. Order also matters for root,
// which items is built from, and for threads, which with_threads is handed.
struct OcrTest : testing::Test {
    OcrTest() {
        fs::remove_all(root);
        fs::create_directories(items);
        // The scan command gets just an id, so it finds the picture through this variable.
        // recognize() takes a full path and does not depend on it.
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.text_recognizer = &recognizer;
        app->platform.face_detector = &faces;
        app->host = &host;
    }
    ~OcrTest() override { fs::remove_all(root); }

    // The colour bytes stay zero, so the picture is plain black and only its alpha varies.
    // size_t(w) comes first so that the product is worked out in size_t rather than in 32 bits.
    // The unnamed stream is closed at the end of its statement, so the file is complete before its
    // path is handed out.
    std::string put_picture(const std::string& id, uint32_t w, uint32_t h, uint8_t alpha = 255) {
        std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha;
        const fs::path path = items / (id + ".png");
        std::ofstream(path, std::ios::binary) << *encode_png_rgba(w, h, rgba);
        return path.string();
    }
    RecognizeOutcome recognize(const std::string& path) { return recognize_picture(&recognizer, &faces, path); }
    Result<Json> scan(const std::string& id) { return command_scan_picture(app, {"picker"}, Json{{"id", id}}); }

    const fs::path root = fs::temp_directory_path() / ("qf-ocr-" + std::to_string(::getpid()));
    const fs::path items = root / "com.quillfernapp.desktop" / "items";
    FakeEnvironment env;
    FakeTextRecognizer recognizer;
    FakeFaceDetector faces;
    FakeHost host;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
};

// One ratio, stored width over working width, scales both axes of a box. In the flat case 5000 x 3
// shrinks to 4096 x 2, since 3 * 4096 / 5000 is 2.46, yet y and h are multiplied by 5000 / 4096,
// about 1.22, and not by 3 / 2.
TEST_F(OcrTest, RecogniserGetsAPictureWithinItsLimitAndBoxesComeBackInStoredPixels) {
    // The limit bounds the longer side, and the other side is rounded to the nearest pixel: 100 *
    // 4096 / 5000 = 81.92 gives 82, and 100 * 256 / 300 = 85.33 gives 85. A picture already within
    // the limit is not enlarged.
    struct Case {
        const char* name;
        uint32_t width, height;
        std::optional<uint32_t> limit;  // what the recogniser names
        uint32_t working_width, working_height;
        float scale;
        // The face detector's picture: the working one, shrunk once more
        // past kFaceWorkingPixels, and its boxes' scale.
        uint32_t face_width, face_height;
        float face_scale;
    } cases[] = {
        {"fits: own size, scale exactly 1", 1000, 500, 10000, 1000, 500, 1.0f, 1000, 500, 1.0f},
        // 4096 x 1024 holds twice a full-HD screen's pixels: sides times 0.703125.
        {"wide: longer side to the limit", 8000, 2000, 4096, 4096, 1024, 8000.0f / 4096.0f, 2880, 720,
         8000.0f / 2880.0f},
        {"flat: each side rounded, widths alone scale", 5000, 3, 4096, 4096, 2, 5000.0f / 4096.0f, 4096, 2,
         5000.0f / 4096.0f},
        {"no limit named: 4096", 5000, 100, std::nullopt, 4096, 82, 5000.0f / 4096.0f, 4096, 82, 5000.0f / 4096.0f},
        {"limit below 256 counts as 256", 300, 100, 200, 256, 85, 300.0f / 256.0f, 256, 85, 300.0f / 256.0f},
        {"tall: height to the limit, width ratio scales", 1000, 2000, 1000, 500, 1000, 1000.0f / 500.0f, 500, 1000,
         1000.0f / 500.0f},
        {"a full-HD screenshot: faces at its own pixels", 1920, 1080, std::nullopt, 1920, 1080, 1.0f, 1920, 1080, 1.0f},
        // 3000 x 1000 over the faces' pixels: the longer side to 2494 (rounded down), 2494 x 831.
        {"faces at their own working size, under the recogniser's", 3000, 1000, 10000, 3000, 1000, 1.0f, 2494, 831,
         3000.0f / 2494.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put_picture("pic", c.width, c.height);
        // Fresh fakes for each case keep the counts below at one, so pictures()[0] is this case's
        // picture and not an earlier one's.
        FakeTextRecognizer fresh;
        fresh.set_limit(c.limit);
        fresh.answer({line_of("Total 42", {{"Total", 10, 20, 30, 40}, {"42", 0.5f, 1.25f, 7, 9}})});
        FakeFaceDetector detector;
        detector.answer({{4, 6, 8, 10}});
        const auto outcome = recognize_picture(&fresh, &detector, path);
        ASSERT_TRUE(std::holds_alternative<RecognizedPicture>(outcome));
        const auto& picture = std::get<RecognizedPicture>(outcome);
        ASSERT_EQ(fresh.pictures().size(), 1u);
        EXPECT_EQ(fresh.pictures()[0].width, c.working_width);
        EXPECT_EQ(fresh.pictures()[0].height, c.working_height);
        ASSERT_EQ(detector.pictures().size(), 1u);
        EXPECT_EQ(detector.pictures()[0].width, c.face_width);
        EXPECT_EQ(detector.pictures()[0].height, c.face_height);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.lines.size(), 1u);
        EXPECT_EQ(picture.lines[0].text, "Total 42");
        ASSERT_EQ(picture.lines[0].words.size(), 2u);
        const RecognizedWord& word = picture.lines[0].words[1];
        EXPECT_EQ(word.text, "42");
        EXPECT_EQ(word.x, 0.5f * c.scale);
        EXPECT_EQ(word.y, 1.25f * c.scale);
        EXPECT_EQ(word.w, 7.0f * c.scale);
        EXPECT_EQ(word.h, 9.0f * c.scale);
        ASSERT_EQ(picture.faces.size(), 1u);
        // Face boxes go from the detector's picture straight to stored pixels. In the wide case
        // that is 4 * 8000 / 2880, about 11.1, where the recogniser's scale would give 4 * 8000 /
        // 4096, about 7.8.
        EXPECT_EQ(picture.faces[0].x, 4.0f * c.face_scale);
        EXPECT_EQ(picture.faces[0].h, 10.0f * c.face_scale);
    }
}

TEST_F(OcrTest, TransparentPicturesAreLaidOverWhiteBeforeTheyAreRead) {
    // Each colour becomes (colour * alpha + 255 * (255 - alpha)) / 255, and alpha ends at 255. In
    // the last row alpha is 51, so 200 gives (10200 + 52020) / 255 = 244, 100 gives 224 and 0
    // gives 204.
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255, 255}},          // clear: white, whatever its colour
        {{20, 40, 60, 0}, {255, 255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0, 255}},              // opaque: unchanged
        {{0, 0, 0, 128}, {127, 127, 127, 255}},        // (0 * 128 + 255 * 127) div 255
        {{200, 100, 0, 51}, {244, 224, 204, 255}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.in;
        lay_over_white(pixels);
        EXPECT_EQ(pixels, c.out);
    }
    // Black text on a clear ground reaches the recogniser dark on white.
    put_picture("clear", 4, 4, 0);
    recognize((items / "clear.png").string());
    ASSERT_EQ(recognizer.pictures().size(), 1u);
    EXPECT_EQ(recognizer.pictures()[0].rgba, std::vector<uint8_t>(4 * 4 * 4, 255));
    ASSERT_EQ(faces.pictures().size(), 1u);
    // The detector gets one byte per pixel where the recogniser gets four, and it too sees white
    // in place of clear black.
    EXPECT_EQ(faces.pictures()[0].pixels, std::vector<uint8_t>(4 * 4, 255));
}

TEST_F(OcrTest, FailuresAreToldApart) {
    std::ofstream(items / "junk.png") << "not a picture";
    const std::string good = put_picture("good", 10, 10);
    const auto kind_of = [](const RecognizeOutcome& outcome) {
        return std::get<ScanFailure>(outcome).kind;
    };
    // An unreadable picture is Unreadable even without any recogniser.
    recognizer.set_missing(true);
    // The first file exists but does not decode, the second does not exist. Getting Unreadable for
    // both means the picture is read before a missing engine is reported.
    for (const char* name : {"junk.png", "gone.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kind_of(recognize((items / name).string())), ScanFailure::Kind::Unreadable);
        EXPECT_EQ(kind_of(recognize_picture(nullptr, nullptr, (items / name).string())), ScanFailure::Kind::Unreadable);
    }
    // With a readable picture the missing engine shows. A recogniser that reports itself missing
    // and a null pointer come out alike.
    EXPECT_EQ(kind_of(recognize(good)), ScanFailure::Kind::Missing);
    EXPECT_EQ(kind_of(recognize_picture(nullptr, &faces, good)), ScanFailure::Kind::Missing);
    recognizer.set_missing(false);
    recognizer.fail("engine broke");
    const auto failed = recognize(good);
    EXPECT_EQ(kind_of(failed), ScanFailure::Kind::Failed);
    EXPECT_EQ(std::get<ScanFailure>(failed).message, "engine broke");
    EXPECT_TRUE(faces.pictures().empty());  // no face is looked for after a failure
}

TEST_F(OcrTest, FacesNeverMakeARecognitionFail) {
    const std::string path = put_picture("p", 10, 10);
    struct Case {
        const char* name;
        std::function<void(FakeFaceDetector&)> script;
        // A function per row lets a row hand over a null detector; lambdas without captures
        // convert to this plain pointer.
        FaceDetector* (*pick)(FakeFaceDetector&);
        size_t faces;
    } cases[] = {
        {"unsupported", [](FakeFaceDetector& d) { d.set_supported(false); }, [](FakeFaceDetector& d) -> FaceDetector* { return &d; }, 0},
        {"failing", [](FakeFaceDetector& d) { d.fail("no detector"); }, [](FakeFaceDetector& d) -> FaceDetector* { return &d; }, 0},
        {"none in this build", [](FakeFaceDetector&) {}, [](FakeFaceDetector&) -> FaceDetector* { return nullptr; }, 0},
        {"two faces, no text", [](FakeFaceDetector& d) { d.answer({{1, 1, 2, 2}, {5, 5, 3, 3}}); },
         [](FakeFaceDetector& d) -> FaceDetector* { return &d; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFaceDetector detector;
        c.script(detector);
        FakeTextRecognizer text;
        // The face count doubles as the switch for text. The two-face row leaves the recogniser
        // unscripted, which gives no lines, so it also shows that faces are looked for when no
        // text is found.
        if (c.faces == 0) text.answer({line_of("still read", {{"still", 1, 1, 1, 1}, {"read", 2, 2, 2, 2}})});
        const auto outcome = recognize_picture(&text, c.pick(detector), path);
        ASSERT_TRUE(std::holds_alternative<RecognizedPicture>(outcome));
        const auto& picture = std::get<RecognizedPicture>(outcome);
        EXPECT_EQ(picture.faces.size(), c.faces);
        EXPECT_EQ(picture.lines.size(), c.faces == 0 ? 1u : 0u);
    }
}

TEST(JoinLineTexts, LinesAreJoinedByLineFeedsAlone) {
    const auto lines = [](std::vector<std::string> texts) {
        std::vector<RecognizedLine> out;
        // The word in each line differs from the line's text, so joining words instead of line
        // texts would show up. Empty lines keep their place below: three lines take two line
        // feeds, even when the outer two are empty.
        for (auto& t : texts) out.push_back({std::move(t), {{"ignored", 0, 0, 0, 0}}});
        return out;
    };
    EXPECT_EQ(join_line_texts(lines({"Total", "42 EUR"})), "Total\n42 EUR");
    EXPECT_EQ(join_line_texts(lines({" one line "})), " one line ");
    EXPECT_EQ(join_line_texts(lines({"", "a", ""})), "\na\n");
    EXPECT_EQ(join_line_texts({}), "");
}

TEST(PictureScanJson, AnswerKeepsItsShapeAndKeyOrder) {
    RecognizedPicture picture;
    picture.width = 8000;
    picture.height = 2000;
    // JSON has no infinity or NaN, so those two come out as null. 1.953125 is exact in binary and
    // keeps its digits.
    picture.lines = {{"Hi there", {{"Hi", 1.953125f, 0.1f, 3, 4}, {"there", std::numeric_limits<float>::infinity(), 0, 0, std::nanf("")}}}};
    picture.faces = {{10, 20, 30, 40}};
    // 0.1f widened exactly, not rounded to 0.1.
    EXPECT_EQ(picture_scan_json(picture).dump(),
              R"({"faces":[{"h":40.0,"w":30.0,"x":10.0,"y":20.0}],"height":2000,)"
              R"("lines":[{"text":"Hi there","words":[{"h":4.0,"text":"Hi","w":3.0,"x":1.953125,"y":0.10000000149011612},)"
              R"({"h":null,"text":"there","w":0.0,"x":null,"y":0.0}]}],"width":8000})");
    EXPECT_EQ(picture_scan_json(RecognizedPicture{}).dump(), R"({"faces":[],"height":0,"lines":[],"width":0})");
    EXPECT_EQ(picture_scan_json(ScanFailure{ScanFailure::Kind::Unreadable, {}}).dump(), R"({"failure":"unreadable"})");
    EXPECT_EQ(picture_scan_json(ScanFailure{ScanFailure::Kind::Missing, {}}).dump(), R"({"failure":"missing"})");
    // The engine's reason, x here, is left out of the answer; the caller learns just the kind.
    EXPECT_EQ(picture_scan_json(ScanFailure{ScanFailure::Kind::Failed, "x"}).dump(), R"({"failure":"failed"})");
}

TEST_F(OcrTest, ScanSendsTheTextOnlyAfterASuccess) {
    put_picture("pic-1", 20, 10);
    recognizer.answer({line_of("Total", {{"Total", 1, 2, 3, 4}}), line_of("42 EUR", {{"42", 5, 6, 7, 8}, {"EUR", 9, 9, 9, 9}})});
    host.answer("pictureText", nullptr);
    auto r = scan("pic-1");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().at("width"), 20);
    EXPECT_EQ(r.value().at("lines").size(), 2u);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].method, "pictureText");
    EXPECT_EQ(host.calls()[0].params, Json({{"id", "pic-1"}, {"text", "Total\n42 EUR"}}));

    // No text: an empty text is still sent; a host that fails changes nothing.
    host.fail("pictureText", "The host process stopped");
    // The first scan used up the scripted lines, so this one recognises nothing and still
    // succeeds.
    r = scan("pic-1");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json({{"faces", Json::array()}, {"height", 10}, {"lines", Json::array()}, {"width", 20}}));
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[1].params.at("text"), "");

    // Failures answer their word and send nothing; only Failed is logged.
    LogCapture log;
    recognizer.fail("the engine's reason");
    EXPECT_EQ(scan("pic-1").value(), Json({{"failure", "failed"}}));
    EXPECT_EQ(scan("nothing-here").value(), Json({{"failure", "unreadable"}}));
    recognizer.set_missing(true);
    EXPECT_EQ(scan("pic-1").value(), Json({{"failure", "missing"}}));
    EXPECT_EQ(host.calls().size(), 2u);
    // The whole log is compared, so the unreadable and missing scans must add no line. The capture
    // began after the scan whose host call failed, so that one does not count here.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[ocr] the engine's reason"});
}

TEST_F(OcrTest, ScanRefusesABadIdBeforeTouchingAnything) {
    // The ids cover an empty one, a dot, a way out of the folder, a separator and a letter outside
    // ASCII. They all get the same error text.
    for (const char* id : {"", "a.b", "../x", "a/b", "caf\xC3\xA9"}) {
        SCOPED_TRACE(id);
        auto r = scan(id);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "No such picture");
    }
    // Counting engines made, not pictures read, shows that the id is checked before a recogniser
    // is even created.
    EXPECT_EQ(recognizer.engines_made(), 0);
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
}  // namespace qf
