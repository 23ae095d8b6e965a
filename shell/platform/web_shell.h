// SPDX-License-Identifier: MIT
// The web-view application shell: windows with web views, the main thread's
// event loop, and events from native code to the pages. The GTK/WebKitGTK
// implementation lives in platform/linux/; FakeWebShell (tests/fakes/) records
// calls. Operations marked "any thread" may be called from any thread; the
// shell posts the work to the main thread itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qf {

class WebShell {
public:
    virtual ~WebShell() = default;

    // Runs `fn` on the main thread later, in posting order. Any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Emits the shell event `event` with `payload` to the window `label`, or to
    // every window. Fails when the shell cannot deliver it (no such window,
    // the shell is gone). Any thread.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    virtual Result<void> emit_all(std::string_view event, const Json& payload) = 0;

    // Whether the desktop composites windows (transparency works). Any thread.
    virtual bool is_composited() const = 0;
};

}  // namespace qf
