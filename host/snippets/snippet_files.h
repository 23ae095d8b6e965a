// SPDX-License-Identifier: MIT
// Snippet files: other applications' exports and this app's own file, read
// in; this app's file written out.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_snippet_file_methods(MethodTable& table);

}  // namespace qf::host
