// SPDX-License-Identifier: MIT
// A barcode reader: every code it can find in an 8-bit grey picture, with
// the text each carries. The reader seeks every symbology it knows, favours
// accuracy over speed and reports all codes, not only the first. It reads
// dark codes on a light ground only: the caller makes the pass with light
// and dark swapped (pictures/barcodes.h). The Linux class is zxing-cpp's;
// FakeBarcodeReader (tests/fakes/) answers from a script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/grey_picture.h"
#include "common/result.h"

namespace qf {

class BarcodeReader {
public:
    virtual ~BarcodeReader() = default;

    // The texts of the codes found, in the order found; a code found twice
    // may be reported twice. Fails when the reader finds nothing or refuses
    // the picture (a side of 0, a pixel count that is not width x height).
    // Blocks; any thread, several at once.
    virtual Result<std::vector<std::string>> read_codes(const GreyPicture& picture) = 0;
};

}  // namespace qf
