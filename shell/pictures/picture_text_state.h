// SPDX-License-Identifier: MIT
// PicturesWaiting, the picture-text worker's record in the App: the flag
// through which the host reader tells the picture-text worker
// (pictures/picture_text.h) that the host announced new pictures. Set and woken by the reader, waited on and cleared by the worker,
// its only waiter. A set flag stays set until the worker takes it, so an
// announcement made while the worker is busy is not lost, and several before
// it looks count as one.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qf {

struct PicturesWaiting {
    std::mutex mutex;
    std::condition_variable wake;
    bool waiting = false;  // guarded by `mutex`
};

}  // namespace qf
