// SPDX-License-Identifier: MIT
#include "platform/linux/codes/zxing_barcode_reader.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <exception>

namespace qf {

Result<std::vector<std::string>> ZxingBarcodeReader::read_codes(const GreyPicture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        uint64_t(picture.width) * picture.height != picture.pixels.size())
        return Error{"the picture has no pixels or the wrong number of them"};
    try {
        ZXing::DecodeHints hints;
        hints.setTryHarder(true);  // no formats named: every symbology is sought
        const ZXing::ImageView view(picture.pixels.data(), int(picture.width), int(picture.height),
                                    ZXing::ImageFormat::Lum);
        std::vector<std::string> texts;
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints))
            if (result.isValid()) texts.push_back(result.text());
        if (texts.empty()) return Error{"no code found"};
        return texts;
    } catch (const std::exception& e) {
        return Error{std::string("the barcode reader failed: ") + e.what()};
    }
}

}  // namespace qf
