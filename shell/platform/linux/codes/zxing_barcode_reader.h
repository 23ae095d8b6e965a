// SPDX-License-Identifier: MIT
// Barcodes through zxing-cpp (Debian's 1.4): every symbology it has, with
// "try harder" on and its multiple-symbol reading, every other option at
// its default. It has no inverted pass (the caller makes one) and knows
// neither rMQR nor Telepen. Stateless: each call builds its own reader
// settings; any thread, several at once.
#pragma once

#include "platform/barcode_reader.h"

namespace qf {

class ZxingBarcodeReader final : public BarcodeReader {
public:
    Result<std::vector<std::string>> read_codes(const GreyPicture& picture) override;
};

}  // namespace qf
