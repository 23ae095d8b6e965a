// SPDX-License-Identifier: MIT
// Reading a stored picture: its text, line by line and word by word with the
// box of each word, and the faces in it (`recognize_picture`); and the page
// command `scan_picture`, which answers that reading to the pages' Copy
// Text, Smart actions and Redact tools and hands the text to the host.
//
// Every box is in pixels of the stored picture, whatever size the recogniser
// worked on: the pages and the redaction paint over the stored picture with
// the boxes as they are. A picture larger than the recogniser takes is
// shrunk with the box filter of picture_codec.h, and the boxes are scaled
// back by the ratio of the widths alone.
//
// A transparent picture is laid over white before it is read, so dark text
// on a transparent ground reads as dark on white, not as black on black.
//
// Memory: the stored picture is shrunk to the recogniser's limit as it
// decodes, never held whole; the face detector gets that picture's grey at
// kFaceWorkingPixels at most, made before the recogniser takes the working
// picture (which it may drop once it holds its own copy). A small file that
// decodes to 8192 x 8192 costs one working picture at a time, not a full-size
// copy.
//
// Nothing outlives a call: each recognition makes its own engine. Calls
// block and may run on several threads at once, never the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/rgba_picture.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/face_detector.h"
#include "platform/text_recognizer.h"

namespace qf {

// The largest side a picture is recognised at when the recogniser names no
// limit, and the least limit taken from it.
inline constexpr uint32_t kDefaultRecognizerLimitPx = 4096;
inline constexpr uint32_t kLeastRecognizerLimitPx = 256;
// The most pixels the face detector works on: the recogniser's working
// picture shrunk once more when larger. The detector's memory grows with the
// area it searches (OpenCV's cascade held some 900 MiB for 4096 x 4096, 240
// MiB for 2048 x 2048), while a screenshot of a full-HD screen keeps its own
// pixels, so a face as small as an avatar is still seen there.
inline constexpr uint64_t kFaceWorkingPixels = 1920 * 1080;

struct RecognizedWord {
    std::string text;
    float x = 0, y = 0, w = 0, h = 0;  // in pixels of the stored picture
};

struct RecognizedLine {
    std::string text;  // the recogniser's own text of the line
    std::vector<RecognizedWord> words;
};

struct FaceBox {
    float x = 0, y = 0, w = 0, h = 0;  // in pixels of the stored picture
};

struct RecognizedPicture {
    std::vector<RecognizedLine> lines;
    std::vector<FaceBox> faces;  // empty when none found or detection is not possible
    uint32_t width = 0;          // the stored picture's size as decoded
    uint32_t height = 0;
};

// Why no reading could be given.
struct ScanFailure {
    enum class Kind {
        Unreadable,  // the stored picture could not be loaded and decoded
        Missing,     // no text recogniser for the user's languages
        Failed,      // the recogniser failed; `message` says why
    };
    Kind kind = Kind::Failed;
    std::string message;
};

using RecognizeOutcome = std::variant<RecognizedPicture, ScanFailure>;

// The limit a recognition shrinks to: the recogniser's own, else
// kDefaultRecognizerLimitPx; never below kLeastRecognizerLimitPx.
uint32_t recognizer_limit(std::optional<uint32_t> named);

// Lays straight-alpha RGBA pixels over white, in place; every alpha becomes 255.
void lay_over_white(std::vector<uint8_t>& rgba);

// Reads the picture file at `path`. `recognizer` and `detector` may be null
// (none in this build): no recogniser gives Missing, no detector no faces.
RecognizeOutcome recognize_picture(TextRecognizer* recognizer, FaceDetector* detector, const std::string& path);

// The lines' texts, in order, with "\n" between two lines and nothing after
// the last; the empty text for no lines.
std::string join_line_texts(const std::vector<RecognizedLine>& lines);

// The page's answer for a reading: {faces, height, lines, width} with each
// box value as a number (null when not finite), or {failure: "unreadable" |
// "missing" | "failed"}. Keys in ascending byte order.
Json picture_scan_json(const RecognizeOutcome& outcome);

// The blocking work of `scan_picture`: recognises the picture at `path`;
// after a success sends the host `pictureText` {id, text} and waits for its
// answer, which is dropped; a Failed reading is logged with the tag "ocr".
Json scan_picture_text(const AppHandle& app, const std::string& id, const std::string& path);

// Page command (pool): "No such picture" for a refused id, else the answer
// of scan_picture_text.
Result<Json> command_scan_picture(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
