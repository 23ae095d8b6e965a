// SPDX-License-Identifier: MIT
// Faces through OpenCV's cascade classifier with its frontal-face cascade
// (Debian's opencv-data). Supported while the cascade file is there; each
// detection loads its own classifier (they share nothing), so calls may run
// at once. Lives in the recognition library (quillfern-ocr.so).
#pragma once

#include <string>
#include <string_view>

#include "platform/face_detector.h"

namespace qf {

inline constexpr std::string_view kFrontalFaceCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

class OpencvFaceDetector final : public FaceDetector {
public:
    explicit OpencvFaceDetector(std::string cascade = std::string(kFrontalFaceCascade)) : m_cascade(std::move(cascade)) {}

    bool is_supported() override;
    Result<std::vector<DetectedFaceBox>> detect_faces(const GreyPicture& picture) override;

private:
    std::string m_cascade;
};

}  // namespace qf
