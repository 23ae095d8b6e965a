// SPDX-License-Identifier: MIT
#include "pictures/barcodes.h"

#include <algorithm>
#include <exception>

#include "common/utf8.h"
#include "common/picture_codec.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

// The reader's grey picture made row by row as the file decodes, so the
// whole picture is never held as RGBA beside it.
class GreyRows final : public PictureRows {
public:
    void begin(uint32_t width, uint32_t height) override {
        // Must run before the first row, which takes its pixel count from this width. Widening to
        // size_t before multiplying keeps the product from wrapping at 32 bits.
        grey = {width, height, {}};
        grey.pixels.reserve(size_t{width} * height);
    }
    void row(const uint8_t* rgba) override {
        for (uint32_t x = 0; x < grey.width; ++x, rgba += 4) grey.pixels.push_back(reader_grey(rgba[0], rgba[1], rgba[2], rgba[3]));
    }
    GreyPicture grey;
};

// The second pass runs when the first fails or finds nothing, and its result is the one returned,
// so a first failure is not reported. The swap is done in place to avoid a second buffer:
// afterwards `grey` holds the inverted picture.
Result<std::vector<std::string>> read_both_ways(BarcodeReader& reader, GreyPicture& grey) {
    auto found = reader.read_codes(grey);
    if (found && !found->empty()) return found;
    for (uint8_t& pixel : grey.pixels) pixel = uint8_t(255 - pixel);
    return reader.read_codes(grey);
}

}  // namespace

uint8_t reader_grey(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The weights add up to 1000, so the result stays within 0 to 255; pure red gives 76245 / 1000
    // = 76.
    const uint32_t luminance = (299u * r + 587u * g + 114u * b) / 1000u;
    // A fully transparent pixel comes out white whatever its colour. Red (76) at alpha 128 gives
    // (9728 + 32385) / 255 = 165.
    return uint8_t((luminance * a + (255u - a) * 255u) / 255u);
}

GreyPicture grey_for_reader(const RgbaPicture& picture) {
    GreyPicture grey{picture.width, picture.height, {}};
    // Counted from the buffer, not from width times height, so the loop cannot read past its end;
    // one to three stray bytes are ignored.
    const size_t count = picture.rgba.size() / 4;
    grey.pixels.resize(count);
    const uint8_t* p = picture.rgba.data();
    for (size_t i = 0; i < count; ++i, p += 4) grey.pixels[i] = reader_grey(p[0], p[1], p[2], p[3]);
    return grey;
}

std::vector<std::string> keep_code_texts(const std::vector<std::string>& found) {
    std::vector<std::string> kept;
    for (const std::string& text : found) {
        if (trim_white_space(text).empty()) continue;
        // Compares the untrimmed text, so "a" and "a " are both kept.
        if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(text);
    }
    return kept;
}

std::optional<std::vector<std::string>> decode_codes_in_picture(BarcodeReader& reader, const std::string& path) {
    GreyRows rows;
    if (!read_picture_rows(path, rows)) return std::nullopt;
    GreyPicture& grey = rows.grey;
    if (grey.width == 0 || grey.height == 0) return std::vector<std::string>{};
    auto found = read_both_ways(reader, grey);
    // A reader failure looks like a picture without codes; nullopt is left for a file that cannot
    // be decoded.
    if (!found) return std::vector<std::string>{};
    return keep_code_texts(found.value());
}

Result<Json> command_scan_codes(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto path = picture_path(*app, args.at("id").get<std::string>());
    if (!path) return Error{path.error()};
    BarcodeReader* reader = app->platform.barcode_reader;
    // Tested after the id, so a refused id is an error even without a reader.
    if (!reader) return Json::array();  // no reader in this build finds nothing
    try {
        auto texts = decode_codes_in_picture(*reader, path.value());
        if (!texts) return Json(nullptr);
        return Json(*texts);
    } catch (const std::exception& e) {
        return Error{std::string("The scan ended abnormally: ") + e.what()};
    }
}

}  // namespace qf
