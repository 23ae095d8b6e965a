// SPDX-License-Identifier: MIT
// Text recognition through tesseract (Debian's 5.3, LSTM engine), with the
// trained data of the user's languages that are installed: the languages of
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order, each mapped to its
// tesseract name; when none of them is installed, English. With neither,
// open_engine fails and the caller answers "missing". Each engine is a
// TessBaseAPI of its own (they share nothing), made for one recognition.
// Tesseract names no largest side: max_image_dimension answers nothing.
// Lives in the recognition library (quillfern-ocr.so).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_recognizer.h"

namespace qf {

// Debian's folder of tesseract's trained data; TESSDATA_PREFIX replaces it.
inline constexpr std::string_view kTessdataFolder = "/usr/share/tesseract-ocr/5/tessdata";

// The tesseract language list ("deu+eng") for the locale values given (in
// order of preference, as "de_DE.UTF-8" or a colon-separated LANGUAGE list)
// among the `installed` trained-data names; "eng" when none of them is
// installed but English is; empty when neither.
std::string tesseract_languages(const std::vector<std::string>& locale_values,
                                const std::vector<std::string>& installed);

class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `tessdata`: the trained-data folder; `languages`: as tesseract_languages
    // gives them (empty: none, every engine fails).
    TesseractTextRecognizer(std::string tessdata, std::string languages);
    // The folder and the languages of this process's environment.
    static TesseractTextRecognizer for_this_user();

    Result<std::unique_ptr<TextEngine>> open_engine() override;
    std::optional<uint32_t> max_image_dimension() override { return std::nullopt; }

private:
    std::string m_tessdata;
    std::string m_languages;
};

}  // namespace qf
