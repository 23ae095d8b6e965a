// SPDX-License-Identifier: MIT
#include "platform/linux/ocr/tesseract_text_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace qf {
namespace {

constexpr std::string_view kTrainedDataSuffix = ".traineddata";
constexpr std::string_view kFallbackLanguage = "eng";
// Tesseract guesses a resolution (and says so on standard error) for a
// picture without one; pictures here are screen pictures.
constexpr int kScreenDpi = 96;

// ISO 639-1 codes to tesseract's trained-data names, for the languages
// Debian packages trained data for under a different name.
const std::map<std::string, std::string, std::less<>>& tesseract_names() {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"}, {"cs", "ces"},
        {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},
        {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"},
        {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"},
        {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"},
        {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
        {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"},
        {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "chi_sim"},
    };
    return names;
}

// "de_DE.UTF-8" -> "deu"; "zh_TW" -> "chi_tra"; empty when unknown.
std::string tesseract_name(std::string_view locale) {
    const size_t end = locale.find_first_of("_.@");
    const std::string_view language = locale.substr(0, end);
    if (language == "zh" && (locale.find("_TW") != std::string_view::npos || locale.find("_HK") != std::string_view::npos))
        return "chi_tra";
    auto it = tesseract_names().find(language);
    return it == tesseract_names().end() ? std::string() : it->second;
}

std::string without_line_end(const char* text) {
    std::string kept = text ? text : "";
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ')) kept.pop_back();
    return kept;
}

class TesseractEngine final : public TextEngine {
public:
    explicit TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : m_api(std::move(api)) {}
    ~TesseractEngine() override { m_api->End(); }

    Result<std::vector<EngineLine>> recognize(RgbaPicture picture) override {
        std::vector<EngineLine> lines;
        if (picture.width == 0 || picture.height == 0) return lines;
        m_api->SetImage(picture.rgba.data(), int(picture.width), int(picture.height), 4, int(picture.width) * 4);
        // Tesseract copied the pixels: ours need not stay beside its copy.
        picture = RgbaPicture{};
        m_api->SetSourceResolution(kScreenDpi);
        if (m_api->Recognize(nullptr) != 0) return Error{"tesseract could not read the picture"};
        std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
        if (!it) return lines;
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                lines.push_back({without_line_end(text.get()), {}});
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            lines.back().words.push_back(
                {text.get(), float(left), float(top), float(right - left), float(bottom - top)});
        } while (it->Next(tesseract::RIL_WORD));
        // A line tesseract found but gave no word of is no line.
        std::erase_if(lines, [](const EngineLine& line) { return line.words.empty(); });
        return lines;
    }

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};

}  // namespace

std::string tesseract_languages(const std::vector<std::string>& locale_values,
                                const std::vector<std::string>& installed) {
    const auto is_installed = [&](std::string_view name) {
        return std::find(installed.begin(), installed.end(), name) != installed.end();
    };
    std::vector<std::string> chosen;
    for (const std::string& value : locale_values) {
        size_t at = 0;
        while (at <= value.size()) {
            const size_t colon = std::min(value.find(':', at), value.size());
            const std::string name = tesseract_name(std::string_view(value).substr(at, colon - at));
            if (!name.empty() && is_installed(name) && std::find(chosen.begin(), chosen.end(), name) == chosen.end())
                chosen.push_back(name);
            at = colon + 1;
        }
    }
    if (chosen.empty() && is_installed(kFallbackLanguage)) chosen.emplace_back(kFallbackLanguage);
    std::string joined;
    for (const std::string& name : chosen) joined += (joined.empty() ? "" : "+") + name;
    return joined;
}

TesseractTextRecognizer::TesseractTextRecognizer(std::string tessdata, std::string languages)
    : m_tessdata(std::move(tessdata)), m_languages(std::move(languages)) {}

TesseractTextRecognizer TesseractTextRecognizer::for_this_user() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    const std::string folder = prefix && *prefix ? prefix : std::string(kTessdataFolder);
    std::vector<std::string> installed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(kTrainedDataSuffix)) installed.push_back(name.substr(0, name.size() - kTrainedDataSuffix.size()));
    }
    std::vector<std::string> locales;
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) locales.emplace_back(value);
    }
    return TesseractTextRecognizer(folder, tesseract_languages(locales, installed));
}

Result<std::unique_ptr<TextEngine>> TesseractTextRecognizer::open_engine() {
    if (m_languages.empty()) return Error{"no trained data of the user's languages or English in " + m_tessdata};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's own notes would go to standard error on every picture.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(m_tessdata.c_str(), m_languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
        return Error{"tesseract cannot load " + m_languages + " from " + m_tessdata};
    }
    api->SetVariable("debug_file", "/dev/null");
    return std::unique_ptr<TextEngine>(std::make_unique<TesseractEngine>(std::move(api)));
}

}  // namespace qf
