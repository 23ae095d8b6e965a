// SPDX-License-Identifier: MIT
#include "app/linux/deferred_recognition.h"

#include "common/log.h"

namespace qf {

std::optional<std::string> recognition_thread_limit(const Environment& env) {
    // Tesseract's OpenMP threads spin while they wait for each other: on a
    // busy machine a screenshot then takes minutes instead of seconds
    // (measured: over 4 minutes against 35 s at a load of 30 on 8 cores).
    if (env.get(kRecognitionThreadsVariable)) return std::nullopt;
    return "1";
}

DeferredRecognition::DeferredRecognition(std::string folder) : m_folder(std::move(folder)) {}

OcrLayer* DeferredRecognition::layer() {
    std::call_once(m_once, [this] {
        auto entry = load_layer(m_folder, kOcrLayerFile, kOcrLayerSymbol);
        if (entry) m_layer = reinterpret_cast<OcrLayerEntry>(entry.value())(kAppLayersVersion);
        if (!m_layer) {
            const std::string reason = entry ? std::string(kOcrLayerFile) + " belongs to another build" : entry.error();
            log_line("ocr", reason + "; text in pictures is not read");
        }
    });
    return m_layer;
}

Result<std::unique_ptr<TextEngine>> DeferredRecognition::Text::open_engine() {
    OcrLayer* layer = m_owner.layer();
    if (!layer) return Error{"the recognition library is not loaded"};
    return layer->text_recognizer().open_engine();
}

std::optional<uint32_t> DeferredRecognition::Text::max_image_dimension() {
    OcrLayer* layer = m_owner.layer();
    return layer ? layer->text_recognizer().max_image_dimension() : std::nullopt;
}

bool DeferredRecognition::Faces::is_supported() {
    OcrLayer* layer = m_owner.layer();
    return layer && layer->face_detector().is_supported();
}

Result<std::vector<DetectedFaceBox>> DeferredRecognition::Faces::detect_faces(const GreyPicture& picture) {
    OcrLayer* layer = m_owner.layer();
    if (!layer) return Error{"the recognition library is not loaded"};
    return layer->face_detector().detect_faces(picture);
}

}  // namespace qf
