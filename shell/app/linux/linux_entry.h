// SPDX-License-Identifier: MIT
// The process entry on Linux: the entry's choice between client and app with
// the real console, environment and network. The client path needs nothing
// more; the app is built by `run_app`, which the quillfern program takes from
// quillfern-app.so (app_layers.h), so a client call loads no desktop library.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qf {

using RunApp = std::function<int(std::optional<std::vector<std::string>> start_action)>;

// Runs the entry with `args` (the arguments after the program's name) and
// answers the process's exit code.
int linux_entry(std::vector<std::string> args, const RunApp& run_app);

// Loads the app's library from the program's own folder and runs the app in
// it; a library that cannot be loaded ends the start with "error while
// running Quillfern: " and the reason, exit code 101.
int run_app_library(std::optional<std::vector<std::string>> start_action);

}  // namespace qf
