// SPDX-License-Identifier: MIT
#include "app/deferred_recognition.h"

#include "common/log.h"

namespace qf {

std::optional<std::string> recognition_thread_limit(const Environment& env) {
    // Tesseract's OpenMP threads spin while they wait for each other: on a
    // busy machine a screenshot then takes minutes instead of seconds
    // (measured: over 4 minutes against 35 s at a load of 30 on 8 cores).
    if (env.get(kRecognitionThreadsVariable)) return std::nullopt;
    return "1";
}

DeferredRecognition::DeferredRecognition(Load load) : m_load(std::move(load)) {}

const Recognition& DeferredRecognition::loaded() {
    std::call_once(m_once, [this] {
        auto made = m_load ? m_load() : Result<Recognition>(Error{"no recognition library"});
        if (made && made.value().text && made.value().faces) {
            m_loaded = made.value();
            return;
        }
        const std::string reason = made ? std::string("the recognition library is incomplete") : made.error();
        log_line("ocr", reason + "; text in pictures is not read");
    });
    return m_loaded;
}

Result<std::unique_ptr<TextEngine>> DeferredRecognition::Text::open_engine() {
    TextRecognizer* text = m_owner.loaded().text;
    if (!text) return Error{"the recognition library is not loaded"};
    return text->open_engine();
}

std::optional<uint32_t> DeferredRecognition::Text::max_image_dimension() {
    TextRecognizer* text = m_owner.loaded().text;
    return text ? text->max_image_dimension() : std::nullopt;
}

bool DeferredRecognition::Faces::is_supported() {
    FaceDetector* faces = m_owner.loaded().faces;
    return faces && faces->is_supported();
}

Result<std::vector<DetectedFaceBox>> DeferredRecognition::Faces::detect_faces(const GreyPicture& picture) {
    FaceDetector* faces = m_owner.loaded().faces;
    if (!faces) return Error{"the recognition library is not loaded"};
    return faces->detect_faces(picture);
}

}  // namespace qf
