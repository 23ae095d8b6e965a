// SPDX-License-Identifier: MIT
// Thread helpers: a thread's name and priority, and a thread with a chosen
// stack size (the configuration is built on an 8 MiB stack). The threads the
// modules start go through the platform's task runner (platform/threads.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

// Names the calling thread for the system's tools (top, /proc/<pid>/task/*/comm);
// names longer than 15 bytes are cut. Nothing happens when the system refuses.
void name_this_thread(std::string_view name);

// Puts the calling thread in the system's idle class (and the lowest nice
// value), for background work that must not slow the rest of the app; the
// threads it makes later inherit that. Nothing happens when the system refuses.
void lower_this_thread_priority();

// Runs `fn` on a new thread whose stack is `stack_bytes` and waits for it to
// end. Fails when the thread cannot be made; `fn` is then not run.
Result<void> run_with_stack(size_t stack_bytes, std::function<void()> fn);

}  // namespace qf
