// SPDX-License-Identifier: MIT
#include "platform/linux/ocr/opencv_face_detector.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace qf {
namespace {

// Each step shrinks the search window's scale by 10 %; a face must be found
// by 5 neighbouring windows, which keeps letters and icons in screenshots
// from passing for faces; and it must be at least 24 pixels across.
constexpr double kScaleStep = 1.1;
constexpr int kMinNeighbours = 5;
constexpr int kMinFacePx = 24;

}  // namespace

bool OpencvFaceDetector::is_supported() {
    std::error_code ec;
    return std::filesystem::is_regular_file(m_cascade, ec);
}

Result<std::vector<DetectedFaceBox>> OpencvFaceDetector::detect_faces(const GreyPicture& picture) {
    std::vector<DetectedFaceBox> faces;
    if (picture.width == 0 || picture.height == 0) return faces;
    if (picture.pixels.size() != size_t(picture.width) * picture.height) return Error{"the grey picture is not whole"};
    try {
        cv::CascadeClassifier classifier;
        if (!classifier.load(m_cascade)) return Error{"cannot load the face cascade " + m_cascade};
        // OpenCV only reads the pixels: the cast lends them without a copy.
        const cv::Mat grey(int(picture.height), int(picture.width), CV_8UC1,
                           const_cast<uint8_t*>(picture.pixels.data()));
        cv::Mat equalized;
        cv::equalizeHist(grey, equalized);
        std::vector<cv::Rect> found;
        classifier.detectMultiScale(equalized, found, kScaleStep, kMinNeighbours, 0, cv::Size(kMinFacePx, kMinFacePx));
        for (const cv::Rect& r : found) {
            if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0) continue;
            faces.push_back({uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)});
        }
    } catch (const cv::Exception& e) {
        return Error{std::string("OpenCV: ") + e.what()};
    }
    return faces;
}

}  // namespace qf
