// SPDX-License-Identifier: MIT
// The `cli` method: the verbs a second start of the program sends through the
// running shell.
#pragma once

#include <string>

#include "protocol/host.h"

namespace qf::host {

// What `quillfern help` prints: the verbs, the transform names and the links.
// The client prints it too when no app runs (through `--cli-help`).
std::string cli_help_text();

void register_cli_methods(MethodTable& table);

}  // namespace qf::host
