// SPDX-License-Identifier: MIT
// FakeFaceDetector: answers each detection from a queue of scripted outcomes
// (boxes, or a failure text), and no faces once the queue is empty; can be
// made unsupported. Keeps every grey picture it was handed. Touches no
// system; thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/face_detector.h"

namespace qf {

class FakeFaceDetector final : public FaceDetector {
public:
    void set_supported(bool supported) {
        std::lock_guard lock(m_mutex);
        m_supported = supported;
    }
    void answer(std::vector<DetectedFaceBox> faces) { push(std::move(faces)); }
    void fail(std::string text) { push(Error{std::move(text)}); }

    std::vector<GreyPicture> pictures() const {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }

    bool is_supported() override {
        std::lock_guard lock(m_mutex);
        return m_supported;
    }
    Result<std::vector<DetectedFaceBox>> detect_faces(const GreyPicture& picture) override {
        std::lock_guard lock(m_mutex);
        m_pictures.push_back(picture);
        if (m_outcomes.empty()) return std::vector<DetectedFaceBox>{};
        auto outcome = std::move(m_outcomes.front());
        m_outcomes.pop_front();
        return outcome;
    }

private:
    void push(Result<std::vector<DetectedFaceBox>> outcome) {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(std::move(outcome));
    }

    mutable std::mutex m_mutex;
    bool m_supported = true;
    std::deque<Result<std::vector<DetectedFaceBox>>> m_outcomes;
    std::vector<GreyPicture> m_pictures;
};

}  // namespace qf
