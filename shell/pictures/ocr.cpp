// SPDX-License-Identifier: MIT
#include "pictures/ocr.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/log.h"
#include "common/picture_codec.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

// The face detector's picture: the luminance of each (already opaque) pixel.
GreyPicture grey_of(const RgbaPicture& picture) {
    GreyPicture grey{picture.width, picture.height, {}};
    const size_t count = picture.rgba.size() / 4;
    grey.pixels.resize(count);
    const uint8_t* p = picture.rgba.data();
    for (size_t i = 0; i < count; ++i, p += 4) grey.pixels[i] = uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
    return grey;
}

// The face detector's picture: the working picture's grey, shrunk to
// kFaceWorkingPixels when larger (its longer side cut by the square root of
// the excess, rounded down), and the factor from its pixels to the stored
// picture's (the widths' ratio, as for the words).
struct FacePicture {
    GreyPicture grey;
    float scale = 1.0f;
};

std::optional<FacePicture> face_picture(FaceDetector* detector, const RgbaPicture& working, uint32_t stored_width) {
    if (!detector || !detector->is_supported()) return std::nullopt;
    FacePicture face;
    const uint64_t pixels = uint64_t{working.width} * working.height;
    if (pixels > kFaceWorkingPixels) {
        const double factor = std::sqrt(double(kFaceWorkingPixels) / double(pixels));
        const auto limit = uint32_t(std::floor(double(std::max(working.width, working.height)) * factor));
        face.grey = grey_of(shrink_rgba(working.width, working.height, working.rgba, std::max(limit, 1u)));
    } else {
        face.grey = grey_of(working);
    }
    face.scale = face.grey.width == 0 ? 1.0f : float(stored_width) / float(face.grey.width);
    return face;
}

std::vector<FaceBox> find_faces(FaceDetector* detector, const std::optional<FacePicture>& picture) {
    std::vector<FaceBox> faces;
    if (!detector || !picture) return faces;
    auto found = detector->detect_faces(picture->grey);
    if (!found) return faces;
    const float scale = picture->scale;
    for (const DetectedFaceBox& box : found.value()) {
        faces.push_back({float(box.x) * scale, float(box.y) * scale, float(box.w) * scale, float(box.h) * scale});
    }
    return faces;
}

// A box value as the pages get it: the float widened exactly; null when it
// is not a finite number.
Json box_value(float value) { return std::isfinite(value) ? Json(double(value)) : Json(nullptr); }

Json box_json(float x, float y, float w, float h) {
    return Json{{"h", box_value(h)}, {"w", box_value(w)}, {"x", box_value(x)}, {"y", box_value(y)}};
}

}  // namespace

uint32_t recognizer_limit(std::optional<uint32_t> named) {
    const uint32_t limit = named.value_or(kDefaultRecognizerLimitPx);
    return limit > kLeastRecognizerLimitPx ? limit : kLeastRecognizerLimitPx;
}

void lay_over_white(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        const uint32_t alpha = rgba[i + 3];
        const uint32_t white = 255u * (255u - alpha);
        for (size_t c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * alpha + white) / 255u);
        rgba[i + 3] = 255;
    }
}

RecognizeOutcome recognize_picture(TextRecognizer* recognizer, FaceDetector* detector, const std::string& path) {
    // Shrunk to the recogniser's working size as it decodes: a small file
    // can hold a picture of 8192 x 8192, a quarter of a gigabyte widened.
    const uint32_t limit =
        recognizer ? recognizer_limit(recognizer->max_image_dimension()) : kDefaultRecognizerLimitPx;
    PictureSize full;
    auto loaded = load_picture_rgba_within(path, limit, &full);
    if (!loaded) return ScanFailure{ScanFailure::Kind::Unreadable, {}};
    if (!recognizer) return ScanFailure{ScanFailure::Kind::Missing, {}};
    auto engine = recognizer->open_engine();
    if (!engine || !engine.value()) return ScanFailure{ScanFailure::Kind::Missing, {}};

    const uint32_t width = full.width;
    const uint32_t height = full.height;
    RgbaPicture working = std::move(*loaded);
    loaded.reset();
    lay_over_white(working.rgba);
    // The widths' ratio alone scales x, y, w and h; exactly 1 when nothing shrank.
    const float scale = working.width == 0 ? 1.0f : float(width) / float(working.width);
    // Made before the engine takes the working picture, which it may drop
    // once it holds its own copy.
    const std::optional<FacePicture> face = face_picture(detector, working, width);

    auto lines = engine.value()->recognize(std::move(working));
    if (!lines) return ScanFailure{ScanFailure::Kind::Failed, lines.error()};
    RecognizedPicture result;
    result.width = width;
    result.height = height;
    for (EngineLine& line : lines.value()) {
        RecognizedLine kept{std::move(line.text), {}};
        for (EngineWord& word : line.words) {
            kept.words.push_back(
                {std::move(word.text), word.x * scale, word.y * scale, word.w * scale, word.h * scale});
        }
        result.lines.push_back(std::move(kept));
    }
    result.faces = find_faces(detector, face);
    return result;
}

std::string join_line_texts(const std::vector<RecognizedLine>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i].text;
    }
    return joined;
}

Json picture_scan_json(const RecognizeOutcome& outcome) {
    if (const auto* failure = std::get_if<ScanFailure>(&outcome)) {
        switch (failure->kind) {
            case ScanFailure::Kind::Unreadable: return Json{{"failure", "unreadable"}};
            case ScanFailure::Kind::Missing: return Json{{"failure", "missing"}};
            case ScanFailure::Kind::Failed: break;
        }
        return Json{{"failure", "failed"}};
    }
    const auto& picture = std::get<RecognizedPicture>(outcome);
    Json lines = Json::array();
    for (const RecognizedLine& line : picture.lines) {
        Json words = Json::array();
        for (const RecognizedWord& word : line.words) {
            Json box = box_json(word.x, word.y, word.w, word.h);
            box["text"] = word.text;
            words.push_back(std::move(box));
        }
        lines.push_back(Json{{"text", line.text}, {"words", std::move(words)}});
    }
    Json faces = Json::array();
    for (const FaceBox& face : picture.faces) faces.push_back(box_json(face.x, face.y, face.w, face.h));
    return Json{{"faces", std::move(faces)}, {"height", picture.height}, {"lines", std::move(lines)}, {"width", picture.width}};
}

Json scan_picture_text(const AppHandle& app, const std::string& id, const std::string& path) {
    const RecognizeOutcome outcome = recognize_picture(app->platform.text_recognizer, app->platform.face_detector, path);
    if (const auto* picture = std::get_if<RecognizedPicture>(&outcome)) {
        // The host has the text at once instead of waiting for the
        // background reader; its answer, or its failure, changes nothing here.
        if (app->host) (void)app->host->call("pictureText", Json{{"id", id}, {"text", join_line_texts(picture->lines)}});
    } else if (const auto& failure = std::get<ScanFailure>(outcome); failure.kind == ScanFailure::Kind::Failed) {
        log_line("ocr", failure.message);
    }
    return picture_scan_json(outcome);
}

Result<Json> command_scan_picture(const AppHandle& app, const CommandCaller&, const Json& args) {
    const std::string id = args.at("id").get<std::string>();
    auto path = picture_path(*app, id);
    if (!path) return Error{path.error()};
    try {
        return scan_picture_text(app, id, path.value());
    } catch (const std::exception& e) {
        return Error{std::string("The scan ended abnormally: ") + e.what()};
    }
}

}  // namespace qf
