// SPDX-License-Identifier: MIT
// The stand-ins for the recognition library: nothing loads it before the
// first recognition, it loads once whichever thread asks first, and a
// library that cannot be loaded is said once and leaves no engine and no face.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/fake_face_detector.h"
#include "fakes/fake_text_recognizer.h"
#include "fakes/log_capture.h"
#include "app/deferred_recognition.h"

namespace qf {
namespace {

TEST(DeferredRecognition, LoadsOnTheFirstRecognitionOnceAndReachesTheRealPieces) {
    FakeTextRecognizer text;
    FakeFaceDetector faces;
    text.set_limit(4000);
    faces.set_supported(true);
    // Atomic because the loader runs on whichever of the four threads asks first.
    std::atomic<int> loads{0};
    DeferredRecognition recognition([&]() -> Result<Recognition> {
        ++loads;
        return Recognition{&text, &faces};
    });
    EXPECT_EQ(loads, 0);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(recognition.text_recognizer().open_engine().ok()); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(loads, 1);
    // Only the load is shared: four threads give one load but four engines, since every
    // open_engine call reaches the fake.
    EXPECT_EQ(text.engines_made(), 4);
    EXPECT_EQ(recognition.text_recognizer().max_image_dimension(), std::optional<uint32_t>(4000));
    EXPECT_TRUE(recognition.face_detector().is_supported());
    EXPECT_TRUE(recognition.face_detector().detect_faces(GreyPicture{}).ok());
    EXPECT_EQ(faces.pictures().size(), 1u);
    // The face calls came after the text ones and still add no load, so both halves come from the
    // same one.
    EXPECT_EQ(loads, 1);
}

TEST(DeferredRecognition, ALibraryThatCannotBeLoadedIsSaidOnceAndFindsNothing) {
    LogCapture log;
    std::atomic<int> loads{0};
    DeferredRecognition recognition([&]() -> Result<Recognition> {
        ++loads;
        return Error{"quillfern-ocr.so: cannot open shared object file"};
    });
    auto engine = recognition.text_recognizer().open_engine();
    ASSERT_FALSE(engine.ok());
    // The caller gets this fixed text, while the loader's own error goes to the log line checked
    // below.
    EXPECT_EQ(engine.error(), "the recognition library is not loaded");
    EXPECT_EQ(recognition.text_recognizer().max_image_dimension(), std::nullopt);
    EXPECT_FALSE(recognition.face_detector().is_supported());
    EXPECT_FALSE(recognition.face_detector().detect_faces(GreyPicture{}).ok());
    // Four calls were made by now, two on each half, so a failed load is remembered and not tried
    // again.
    EXPECT_EQ(loads, 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The loader's error comes first and the consequence follows after a semicolon.
    EXPECT_NE(lines[0].find("cannot open shared object file; text in pictures is not read"), std::string::npos);
}

}  // namespace
}  // namespace qf
