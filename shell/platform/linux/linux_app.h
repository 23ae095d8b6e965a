// SPDX-License-Identifier: MIT
// The shell's process on Linux: builds the real platform objects and runs
// the entry with them. As a client it needs only the console, the
// environment and the network; as the app it builds the configuration on
// its own 8 MiB thread, opens the GTK web shell, registers the picture scheme
// and the command table, makes the drawer window, runs set-up and then the
// event loop until the app quits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/embedded_assets.h"
#include "core/app.h"
#include "platform/web_shell.h"

namespace qf {

// The stack of the thread that builds the app configuration.
inline constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

// Changes only tests make: the app's own program, with other pages and a
// first look at each page command.
struct LinuxAppOptions {
    // Served in place of the app's pages.
    std::optional<EmbeddedAssetTable> pages;
    // Sees each page command before the command table; answers true when it
    // took the call (and answered `reply`). Main thread.
    std::function<bool(const AppHandle& app, const std::string& label, const std::string& name, const Json& args,
                       const CommandReply& reply)>
        intercept;
};

// Runs the entry with `args` (the arguments after the program's name) and
// answers the process's exit code. Returns only once the app's loop ended or
// the client got its answer; threads the app started may still run, so the
// caller ends the process without running static destructors.
int linux_main(std::vector<std::string> args, const LinuxAppOptions& options = {});

}  // namespace qf
