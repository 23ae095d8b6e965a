// SPDX-License-Identifier: MIT
// quillfern-ocr.so's entry: text and face recognition (see app_layers.h).
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/ocr/opencv_face_detector.h"
#include "platform/linux/ocr/tesseract_text_recognizer.h"

namespace qf {
namespace {

class Layer final : public OcrLayer {
public:
    TextRecognizer& text_recognizer() override { return m_text; }
    FaceDetector& face_detector() override { return m_faces; }

private:
    TesseractTextRecognizer m_text = TesseractTextRecognizer::for_this_user();
    OpencvFaceDetector m_faces;
};

}  // namespace
}  // namespace qf

extern "C" qf::OcrLayer* quillfern_ocr_layer(int version) {
    if (version != qf::kAppLayersVersion) return nullptr;
    // Never destroyed: recognitions may still run while the process ends.
    static auto* layer = new qf::Layer;
    return layer;
}
