// SPDX-License-Identifier: MIT
// quillfern-codes.so's entry: the barcode reader (see app_layers.h).
#include "platform/linux/codes/zxing_barcode_reader.h"
#include "platform/linux/posix/app_layers.h"

extern "C" qf::BarcodeReader* quillfern_codes_layer(int version) {
    if (version != qf::kAppLayersVersion) return nullptr;
    // Never destroyed: a scan may still run while the process ends.
    static auto* reader = new qf::ZxingBarcodeReader;
    return reader;
}
