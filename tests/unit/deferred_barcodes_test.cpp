// SPDX-License-Identifier: MIT
// The stand-in for the barcode library: nothing loads it before the first
// scan, it loads once whichever thread asks first, and a library that cannot
// be loaded is said once and fails every scan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/deferred_barcodes.h"
#include "fakes/fake_barcode_reader.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

TEST(DeferredBarcodeReader, LoadsOnTheFirstScanOnceAndReachesTheRealReader) {
    FakeBarcodeReader real;
    for (int i = 0; i < 4; ++i) real.answer({"HELLO WORLD"});
    std::atomic<int> loads{0};
    DeferredBarcodeReader reader([&]() -> Result<BarcodeReader*> {
        ++loads;
        return &real;
    });
    EXPECT_EQ(loads, 0);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] {
        auto codes = reader.read_codes(GreyPicture{});
        ASSERT_TRUE(codes.ok()) << codes.error();
        EXPECT_EQ(codes.value(), std::vector<std::string>{"HELLO WORLD"});
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(real.pictures().size(), 4u);
    // The real reader's own failure comes through as it is.
    auto none = reader.read_codes(GreyPicture{});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no code found");
    EXPECT_EQ(loads, 1);
}

TEST(DeferredBarcodeReader, ALibraryThatCannotBeLoadedIsSaidOnceAndEveryScanFails) {
    LogCapture log;
    std::atomic<int> loads{0};
    DeferredBarcodeReader reader([&]() -> Result<BarcodeReader*> {
        ++loads;
        return Error{"quillfern-codes.so: cannot open shared object file"};
    });
    for (int i = 0; i < 2; ++i) {
        auto codes = reader.read_codes(GreyPicture{});
        ASSERT_FALSE(codes.ok());
        EXPECT_EQ(codes.error(), "the barcode library is not loaded");
    }
    EXPECT_EQ(loads, 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot open shared object file; codes in pictures are not read"), std::string::npos);
}

}  // namespace
}  // namespace qf
