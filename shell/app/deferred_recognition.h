// SPDX-License-Identifier: MIT
// The recogniser and the face detector of the app, standing in for those of
// the recognition library until the first recognition loads it: on Linux,
// quillfern-ocr.so, whose tesseract and OpenCV bring some eighty libraries
// that neither the command line nor the app's start should wait for. The
// first call of either runs the loader (once, whichever thread asks; the
// others wait for it). When it fails, that is said once in the log and the
// recogniser has no engine (pictures are "missing" their recogniser) and no
// face is found. Loading changes nothing in the process's environment: other
// threads read it all the while (see recognition_thread_limit).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/face_detector.h"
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
