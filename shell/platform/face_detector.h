// SPDX-License-Identifier: MIT
// The face detector: the boxes of the faces in a grey picture. Face
// detection never makes a recognition fail (pictures/ocr.h): a detector that
// is missing, unsupported or failing only means no faces. The Linux class is
// OpenCV's frontal-face cascade (platform/linux/ocr/opencv_face_detector.h),
// loaded with the recognition library on first use; FakeFaceDetector
// (tests/fakes/) answers from a script.
#pragma once

#include <cstdint>
#include <vector>

#include "common/grey_picture.h"
#include "common/result.h"

namespace qf {

// A face's box in pixels of the picture the detector was given.
struct DetectedFaceBox {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    // Whether this system can detect faces at all (the cascade is there).
    virtual bool is_supported() = 0;
    // The faces found, in the detector's order; fails with its reason. Blocks;
    // any thread, several at once.
    virtual Result<std::vector<DetectedFaceBox>> detect_faces(const GreyPicture& picture) = 0;
};

}  // namespace qf
