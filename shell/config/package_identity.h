// SPDX-License-Identifier: MIT
// Whether the app runs as a sandboxed package, which announces its link
// handler and its start at login through the package instead.
#pragma once

#include "platform/environment.h"

namespace qf {

// True when the process runs as a sandboxed package (Flatpak or Snap), which
// announces its link handler through its own package instead.
bool has_package_identity(const Environment& env);

}  // namespace qf
