// SPDX-License-Identifier: MIT
// Dragging a file out of one of the app's windows into another application.
// The Linux class runs a GTK drag offering the file as text/uri-list;
// FakeFileDrag (tests/fakes/) records the drags and answers from a script.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

class FileDrag {
public:
    virtual ~FileDrag() = default;

    // Drags the file at `path` (absolute) from the window `window_label`,
    // with the pointer's first button, offering a copy only. Returns when
    // the user drops or cancels (both succeed); while the drag lasts the
    // window's events keep being handled. Fails with the window layer's text
    // when there is no such window, or the system's reason when the drag
    // cannot start. Main thread.
    virtual Result<void> drag(std::string_view window_label, const std::string& path) = 0;
};

}  // namespace qf
