// SPDX-License-Identifier: MIT
// The recogniser and the face detector of the app, standing in for those of
// the recognition library until the first recognition loads it: on Linux,
// quillfern-ocr.so, whose tesseract and OpenCV bring some eighty libraries
// that neither the command line nor the app's start should wait for. The
// first call of either runs the loader (once, whichever thread asks; the
// others wait for it). When it fails, that is said once in the log and the
// recogniser has no engine (pictures are "missing" their recogniser) and no
// face is found.
#pragma once

#include <functional>
#include <mutex>

#include "common/result.h"
#include "platform/face_detector.h"
#include "platform/text_recognizer.h"

namespace qf {

// The loaded library's pieces, alive until the process ends.
struct Recognition {
    TextRecognizer* text = nullptr;
    FaceDetector* faces = nullptr;
};

class DeferredRecognition {
public:
    using Load = std::function<Result<Recognition>()>;

    // `load` loads the library; it runs at most once, on the thread of the
    // first call.
    explicit DeferredRecognition(Load load);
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

    // The loaded pieces; none when the library cannot be loaded.
    const Recognition& loaded();

    Load m_load;
    std::once_flag m_once;
    Recognition m_loaded;
    Text m_text{*this};
    Faces m_faces{*this};
};

}  // namespace qf
