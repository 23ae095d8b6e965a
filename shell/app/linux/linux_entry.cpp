// SPDX-License-Identifier: MIT
#include "app/linux/linux_entry.h"

#include "cli/client/client.h"
#include "common/log.h"
#include "app/entry.h"
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/posix/linux_environment.h"
#include "platform/linux/posix/linux_network.h"
#include "platform/linux/posix/posix_console.h"

namespace qf {

int linux_entry(std::vector<std::string> args, const RunApp& run_app) {
    // Kept for the life of the process.
    static LinuxEnvironment env;
    static PosixConsole console;
    static LinuxNetwork network;
    EntryDeps deps;
    deps.console = &console;
    deps.cli_request = [](const std::vector<std::string>& request, const std::string& input) -> std::optional<int> {
        auto code = cli_request(network, env, console, request, input);
        if (!code) return std::nullopt;
        return cli_exit_status(*code);
    };
    deps.run_app = run_app;
    return shell_main(std::move(args), deps);
}

int run_app_library(std::optional<std::vector<std::string>> start_action) {
    LinuxEnvironment env;
    PosixConsole console;
    const auto fail = [&](const std::string& reason) {
        console.write_stderr("error while running Quillfern: " + reason + "\n");
        return kExitAppFailed;
    };
    auto folder = env.executable_dir();
    if (!folder) return fail(folder.error());
    start_mark("loading the app library");
    auto entry = load_layer(folder.value(), kAppLayerFile, kAppLayerSymbol);
    if (!entry) return fail(entry.error());
    start_mark("app library loaded");
    std::vector<const char*> action;
    if (start_action) {
        for (const auto& arg : *start_action) action.push_back(arg.c_str());
    }
    return reinterpret_cast<AppLayerEntry>(entry.value())(kAppLayersVersion, action.data(),
                                                          start_action ? static_cast<int>(action.size()) : -1);
}

}  // namespace qf
