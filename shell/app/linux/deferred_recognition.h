// SPDX-License-Identifier: MIT
// The recogniser and the face detector of the app, standing in for those of
// quillfern-ocr.so until the first recognition loads it: tesseract and
// OpenCV bring some eighty libraries, which neither the command line nor the
// app's start should wait for. The first call of either loads the library
// (once, whichever thread asks; the others wait for it). When it cannot be
// loaded, that is said once on standard error and the recogniser has no
// engine (pictures are "missing" their recogniser) and no face is found.
// Loading changes nothing in the process's environment: other threads read
// it all the while (see recognition_thread_limit).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/face_detector.h"
#include "platform/linux/posix/app_layers.h"
#include "platform/text_recognizer.h"

namespace qf {

// The variable through which the recogniser's OpenMP runtime takes its
// number of threads; libgomp reads it once, as the library loads.
inline constexpr std::string_view kRecognitionThreadsVariable = "OMP_THREAD_LIMIT";

// The value the app sets kRecognitionThreadsVariable to, or nothing when the
// user set it (to anything): each recognition then runs on its own thread
// alone. The app sets it in its environment at its start, before any thread
// runs: setenv while another thread reads the environment is undefined.
std::optional<std::string> recognition_thread_limit(const Environment& env);

class DeferredRecognition {
public:
    // `folder`: where quillfern-ocr.so lies (the program's own).
    explicit DeferredRecognition(std::string folder);
    DeferredRecognition(const DeferredRecognition&) = delete;
    DeferredRecognition& operator=(const DeferredRecognition&) = delete;

    TextRecognizer& text_recognizer() { return m_text; }
    FaceDetector& face_detector() { return m_faces; }

private:
    class Text final : public TextRecognizer {
    public:
        explicit Text(DeferredRecognition& owner) : m_owner(owner) {}
        Result<std::unique_ptr<TextEngine>> open_engine() override;
        std::optional<uint32_t> max_image_dimension() override;

    private:
        DeferredRecognition& m_owner;
    };
    class Faces final : public FaceDetector {
    public:
        explicit Faces(DeferredRecognition& owner) : m_owner(owner) {}
        bool is_supported() override;
        Result<std::vector<DetectedFaceBox>> detect_faces(const GreyPicture& picture) override;

    private:
        DeferredRecognition& m_owner;
    };

    // The loaded layer, or null when it cannot be loaded.
    OcrLayer* layer();

    std::string m_folder;
    std::once_flag m_once;
    OcrLayer* m_layer = nullptr;
    Text m_text{*this};
    Faces m_faces{*this};
};

}  // namespace qf
