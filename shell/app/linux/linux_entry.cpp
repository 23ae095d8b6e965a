// SPDX-License-Identifier: MIT
#include "app/linux/linux_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/client/client.h"
#include "config/data_folder.h"
#include "common/log.h"
#include "app/entry.h"
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/posix/linux_environment.h"
#include "platform/linux/posix/linux_network.h"
#include "platform/linux/posix/posix_console.h"

namespace qf {
namespace {

// The file whose lock the app holds on its store, beside the store.
constexpr const char* kInstanceLockFileName = "instance.lock";

// Takes the store's lock without waiting. The descriptor stays open, and the
// lock held, for the rest of a process that took it; it is closed on exec,
// so the host and other programs the app starts never hold it.
Result<InstanceLock> lock_instance(const Environment& env) {
    const auto dir = app_data_dir(env);
    if (!dir) return Error{"no app data folder"};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*dir).parent_path(), ec);
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
        return Error{"cannot make " + *dir + ": " + std::strerror(errno)};
    const std::string path = *dir + "/" + kInstanceLockFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::Taken;  // fd kept: see above
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::HeldElsewhere;
    return Error{"cannot lock " + path + ": " + std::strerror(err)};
}

}  // namespace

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
    deps.lock_instance = [] { return lock_instance(env); };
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
