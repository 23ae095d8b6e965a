// SPDX-License-Identifier: MIT
#include "app/linux/linux_entry.h"

#include <time.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/client.h"
#include "config/data_folder.h"
#include "common/log.h"
#include "app/entry.h"
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/posix/linux_environment.h"
#include "platform/linux/posix/linux_network.h"
#include "platform/linux/posix/posix_console.h"
#include "platform/linux/posix/posix_process.h"

namespace qf {
namespace {

// The host's help is a few kilobytes; anything past this is not it.
constexpr size_t kHelpMaxBytes = 256 * 1024;
constexpr int kHelpWaitStepMs = 5;
constexpr int kHelpWaitLimitMs = 5000;

// Asks the host program beside this one for the verbs' list, as the running
// app would answer it. It opens no store for that.
std::optional<std::string> host_help(const Environment& env) {
    auto folder = env.executable_dir();
    if (!folder) return std::nullopt;
    PosixProcess process;
    auto spawned = process.spawn({folder.value() + "/quillfern-host", "--cli-help"});
    if (!spawned) return std::nullopt;
    spawned.value().input.reset();
    std::string text;
    char buffer[4096];
    while (text.size() < kHelpMaxBytes) {
        auto got = spawned.value().output->read(buffer);
        if (!got || got.value() == 0) break;
        text.append(buffer, got.value());
    }
    auto& child = *spawned.value().process;
    std::optional<ChildExit> ended;
    for (int waited = 0; !(ended = child.try_wait()) && waited < kHelpWaitLimitMs; waited += kHelpWaitStepMs) {
        struct timespec step{0, kHelpWaitStepMs * 1'000'000L};
        nanosleep(&step, nullptr);
    }
    if (!ended) {
        child.kill();
        child.try_wait();
        return std::nullopt;
    }
    if (ended->code != 0 || ended->signal != 0 || text.empty()) return std::nullopt;
    return text;
}

// Why the app data folder cannot take the app's files, made first when it
// is missing: the app's own words, with the system's reason last.
std::optional<std::string> data_folder_problem(const Environment& env) {
    const auto dir = app_data_dir(env);
    if (!dir) return "it has no data folder: neither XDG_DATA_HOME nor HOME is set";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*dir).parent_path(), ec);
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
        return "its data folder " + *dir + " cannot be made (" + std::strerror(errno) + ")";
    if (::access(dir->c_str(), W_OK | X_OK) != 0)
        return "its data folder " + *dir + " cannot be written (" + std::strerror(errno) + ")";
    return std::nullopt;
}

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
    deps.clock = &system_clock();
    deps.cli_request = [](const std::vector<std::string>& request, const std::string& input) -> std::optional<int> {
        auto code = cli_request(network, env, console, request, input);
        if (!code) return std::nullopt;
        return cli_exit_status(*code);
    };
    deps.run_app = run_app;
    deps.offline_help = [] { return host_help(env); };
    deps.data_folder_problem = [] { return data_folder_problem(env); };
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
