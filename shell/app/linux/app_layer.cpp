// SPDX-License-Identifier: MIT
// quillfern-app.so's entry: the app (see app_layers.h).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/linux/posix/app_layers.h"
#include "app/linux/linux_app.h"

// Checks the caller's version before touching the argument array, then copies that into C++
// strings and runs the app, returning its exit code.
extern "C" int quillfern_app_main(int version, const char* const* action, int count) {
    if (version != qf::kAppLayersVersion) {
        std::fputs("error while running Quillfern: quillfern-app.so belongs to another build\n", stderr);
        return qf::kExitAppFailed;
    }
    std::optional<std::vector<std::string>> start_action;
    // A count of -1 leaves no start action; 0 gives a present but empty list.
    if (count >= 0) start_action = std::vector<std::string>(action, action + count);
    return qf::run_linux_app(std::move(start_action));
}
