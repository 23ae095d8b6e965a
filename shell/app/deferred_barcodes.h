// SPDX-License-Identifier: MIT
// The app's barcode reader, standing in for that of the barcode library
// until the first scan loads it: on Linux, quillfern-codes.so, whose ZXing
// only a scan for codes uses. The first scan runs the loader (once, whichever
// thread asks; the others wait for it). When it fails, that is said once in
// the log and every scan fails with the reason.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/barcode_reader.h"

namespace qf {

class DeferredBarcodeReader final : public BarcodeReader {
public:
    // Answers the library's reader, alive until the process ends.
    using Load = std::function<Result<BarcodeReader*>()>;

    // `load` loads the library; it runs at most once, on the thread of the
    // first scan.
    explicit DeferredBarcodeReader(Load load);
    DeferredBarcodeReader(const DeferredBarcodeReader&) = delete;
    DeferredBarcodeReader& operator=(const DeferredBarcodeReader&) = delete;

    Result<std::vector<std::string>> read_codes(const GreyPicture& picture) override;

private:
    Load m_load;
    std::once_flag m_once;
    BarcodeReader* m_loaded = nullptr;
};

}  // namespace qf
