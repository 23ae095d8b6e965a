// SPDX-License-Identifier: MIT
// The app handle: what module functions take as their first argument. It
// carries the platform and the shell's managed state; copies of the shared
// pointer keep it alive on threads that outlive their caller.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace qf {

struct App {
    Platform platform;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace qf
