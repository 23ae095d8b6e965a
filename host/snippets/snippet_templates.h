// SPDX-License-Identifier: MIT
// The template library: ready-made snippets by category, each added as a
// snippet of the user's own.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_snippet_template_methods(MethodTable& table);

}  // namespace qf::host
