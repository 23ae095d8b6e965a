// SPDX-License-Identifier: MIT
// The process entry's choice between command-line client and app. One
// executable serves both: with arguments it asks the running instance and
// exits with its answer; with none, or with a deep link or view verb while no
// instance runs, it becomes the app. One app at a time holds its store: a
// start that finds the store's lock taken hands itself to the app holding it,
// waiting for that app to answer while it starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "common/clock.h"
#include "common/result.h"
#include "platform/console.h"

namespace qf {

constexpr int kExitNotRunning = 3;
constexpr int kExitAppFailed = 101;

// How long a start that found the store's lock taken waits for the app that
// holds it to answer, and how often it asks. That app may have only begun
// to start; on a loaded machine its command line can take seconds.
inline constexpr Clock::Duration kStartingAppWait{30'000};
inline constexpr Clock::Duration kStartingAppPoll{100};

// What taking the store's lock found.
enum class InstanceLock { Taken, HeldElsewhere };

// What the entry needs from the rest of the shell.
struct EntryDeps {
    Console* console = nullptr;
    // Sends the arguments and input to the running instance; answers its exit
    // code, or nothing when no instance answered. Prints the reply itself.
    std::function<std::optional<int>(const std::vector<std::string>& args, const std::string& input)> cli_request;
    // Builds and runs the app with the start action (or none); answers the
    // process's exit code.
    std::function<int(std::optional<std::vector<std::string>> start_action)> run_app;
    // The verbs' list as the running app answers `help`, for when none runs;
    // nothing when it cannot be had.
    std::function<std::optional<std::string>()> offline_help;
    // Why the app's data folder cannot hold the app's files: it cannot be
    // made, or cannot be written (a read-only file system, no permission);
    // nothing when it can. Asked before the lock is taken: an app without
    // its data folder could keep no copy at all, so the start ends, saying
    // why. Unset: it can.
    std::function<std::optional<std::string>()> data_folder_problem;
    // Takes the lock that makes this process the one app on its store, held
    // for the rest of the process: Taken, HeldElsewhere (another process is
    // the app or is becoming it), or a failure text, after which the start
    // goes on without it. Unset: always Taken.
    std::function<Result<InstanceLock>()> lock_instance;
    // The clock the wait for a starting app runs on; set by whoever fills these.
    Clock* clock = nullptr;
};

// `--version`, `-v` and `version`: answered by the program itself.
bool asks_version(const std::vector<std::string>& args);
// `help`, `--help` and `-h`.
bool asks_help(const std::vector<std::string>& args);

// True when the client sends standard input with these arguments: `save`
// alone, or `format`/`recipe` with at most one further argument.
bool takes_client_input(const std::vector<std::string>& args);

// Reads standard input under the client's rules: at most the cap, the whole
// of it valid UTF-8 (else empty), line feeds and carriage returns at the end
// removed; a read error keeps what was read before it.
std::string read_client_input(Console& console, size_t cap = kClientInputCapBytes);

// True for the arguments that start the app when no instance answers.
bool starts_app_when_alone(const std::vector<std::string>& args);

// The whole entry: answers the process's exit code.
int shell_main(std::vector<std::string> args, const EntryDeps& deps);

}  // namespace qf
