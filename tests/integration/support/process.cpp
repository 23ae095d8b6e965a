// SPDX-License-Identifier: MIT
#include "integration/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Starts a child program with its standard streams on pipes, feeds it input while collecting both
// outputs in one poll loop, then reaps it and turns its wait status into an exit code. Errors of
// the set-up itself land in the same error text the child's own standard error would fill, with
// the exit code left at -1. A separate helper copies sanitizer variables from the test's
// environment into a list meant for a child.
extern char** environ;

namespace qf::test {
namespace {

// The pointers lead into the strings of `v`, so `v` must outlive the result and stay unchanged
// while it is used. The closing null is what exec expects at the end of both lists.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

RunOutcome run_program(const std::vector<std::string>& argv_in, const RunOptions& options) {
    RunOutcome outcome;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipes' other ends out of the child. Holding the write end of its own
    // input, it would never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        outcome.err = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = options.env;
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    pid_t pid;
    int rc = posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(),
                          options.env.empty() ? environ : c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end itself, reading an output
    // would never report the end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        outcome.err = std::string("spawn: ") + std::strerror(rc);
        return outcome;
    }

    // Feed the input and drain both outputs together, so neither side blocks.
    signal(SIGPIPE, SIG_IGN);
    std::string input = options.input.value_or("");
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (!options.input || input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    int open_outputs = 2;
    bool out_open = true, err_open = true;
    // Until the input is all written too: a child whose outputs go elsewhere
    // (`>/dev/null`) closes them at once, long before it has read its input.
    while (open_outputs > 0 || in_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        // At most 100 ms per wait: with 30000 ms left it waits 100, with 40 left it waits 40.
        // After EINTR each revents is still 0, so the pass below does nothing.
        if (poll(fds, n, int(std::min<long>(left.count(), 100))) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // A child that stopped reading (EPIPE, as SIGPIPE is ignored) is no failure: the
                // rest of the input counts as written, which closes the pipe below.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out_pipe[0] ? outcome.out : outcome.err).append(buf, size_t(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
                --open_outputs;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

void add_sanitizer_options(std::vector<std::string>& env) {
    // A variable that is unset is left out; one set to nothing is passed on as "NAME=".
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

}  // namespace qf::test
