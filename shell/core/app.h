// SPDX-License-Identifier: MIT
// The app handle: what module functions take as their first argument. It
// carries the platform, the door to the host, the operations modules offer
// each other, and the shell's managed state. Threads that outlive their
// caller hold their own copy of the shared pointer.
#pragma once

#include <memory>

#include "common/threads.h"
#include "core/host_caller.h"
#include "core/operations.h"
#include "keys/hotkeys_state.h"
#include "platform/platform.h"

namespace qf {

struct App {
    Platform platform;
    // The host link once set-up has started the host; null before.
    HostCaller* host = nullptr;
    Operations ops;
    // Blocking work of the pool commands.
    std::shared_ptr<BlockingPool> pool;
    // The named global shortcuts: what the last run registered, the tray's
    // accelerator texts and the paused flag (keys/hotkeys.h).
    HotkeysState hotkeys;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace qf
