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
#include "platform/platform.h"

namespace qf {

struct AppState;  // core/host.h

struct App {
    Platform platform;
    // The host link once set-up has started the host; null before.
    HostCaller* host = nullptr;
    Operations ops;
    // Blocking work of the pool commands.
    std::shared_ptr<BlockingPool> pool;
    // The host link (core/host.h); `host` points at it once set-up has made it.
    std::shared_ptr<AppState> state;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace qf
