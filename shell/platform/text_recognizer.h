// SPDX-License-Identifier: MIT
// The text recogniser: reads the lines and words in a picture, with each
// word's box. Neutral code (pictures/ocr.h) asks for an engine for the
// user's languages on every recognition, learns the largest side the
// recogniser takes, shrinks the picture to it and scales the boxes back.
// The Linux class is tesseract's (platform/linux/ocr/tesseract_text_recognizer.h),
// loaded with the recognition library on first use; FakeTextRecognizer
// (tests/fakes/) answers from a script.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/rgba_picture.h"

namespace qf {

// A word as the engine found it: its text (UTF-8) and its box (left, top,
// width, height) in pixels of the picture the engine was given.
struct EngineWord {
    std::string text;
    float x = 0, y = 0, w = 0, h = 0;
};

// A line: the engine's own text of it, and its words in the engine's order.
struct EngineLine {
    std::string text;
    std::vector<EngineWord> words;
};

// One engine, made for one recognition; used by one thread at a time.
class TextEngine {
public:
    virtual ~TextEngine() = default;
    // The lines found, in the engine's order; none for a picture without
    // text. The picture is opaque (the caller laid it over white); the engine
    // owns it, and drops it as soon as it holds its own copy, so the two are
    // not kept side by side while it reads. Fails with the engine's reason.
    // Blocks.
    virtual Result<std::vector<EngineLine>> recognize(RgbaPicture picture) = 0;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // An engine for the user's languages; fails when the system has none of
    // them (nor the fallback language), or the engine cannot be made. Any
    // thread, several at once.
    virtual Result<std::unique_ptr<TextEngine>> open_engine() = 0;
    // The largest side the engine takes, or nothing when the recogniser names
    // no limit (the caller then uses its default).
    virtual std::optional<uint32_t> max_image_dimension() = 0;
};

}  // namespace qf
