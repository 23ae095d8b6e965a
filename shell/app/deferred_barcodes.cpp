// SPDX-License-Identifier: MIT
#include "app/deferred_barcodes.h"

#include "common/log.h"

namespace qf {

// Passes each scan to a reader obtained on the first one, with m_loaded left null when that
// attempt gives none.
DeferredBarcodeReader::DeferredBarcodeReader(Load load) : m_load(std::move(load)) {}

Result<std::vector<std::string>> DeferredBarcodeReader::read_codes(const GreyPicture& picture) {
    std::call_once(m_once, [this] {
        // An empty loader or a null reader counts as a failed load.
        auto made = m_load ? m_load() : Result<BarcodeReader*>(Error{"no barcode library"});
        if (made && made.value()) {
            m_loaded = made.value();
            return;
        }
        log_line("codes", (made ? std::string("the barcode library has no reader") : made.error()) +
                              "; codes in pictures are not read");
    });
    // A returned error still uses up m_once, so later scans end here.
    if (!m_loaded) return Error{"the barcode library is not loaded"};
    return m_loaded->read_codes(picture);
}

}  // namespace qf
