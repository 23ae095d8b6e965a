// SPDX-License-Identifier: MIT
// The real app (build/bin/quillfern) in a benchmark's private X session,
// started with QUILLFERN_PAGE_CONSOLE=1, under which the pages' console goes
// to its standard output, where pages note their timings. That output is
// read through `script` (util-linux), which gives the app a terminal: the web
// process buffers its output to a file or a pipe until it ends, but writes a
// terminal line by line. The app gets SIGTERM (then SIGKILL) at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

namespace qf::bench {

class ConsoleApp {
public:
    // Starts `program` in `session`, with `extra_env` ("NAME=value") added;
    // its standard error goes to `folder`/app.err.
    ConsoleApp(const qf::test::XSession& session, const std::string& program, const std::string& folder,
               const std::vector<std::string>& extra_env = {})
        : m_session(session) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        m_output = pipe_ends[0];
        std::vector<std::string> env = session.environment();
        env.push_back("QUILLFERN_PAGE_CONSOLE=1");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> c_env;
        for (auto& e : env) c_env.push_back(e.data());
        c_env.push_back(nullptr);
        std::string script = "script", flags = "-qfec", command = program, log = "/dev/null";
        char* argv[] = {script.data(), flags.data(), command.data(), log.data(), nullptr};
        const std::string err = folder + "/app.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv, c_env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        // Drained all along, so the app never blocks on a full terminal.
        m_reader = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(m_output, buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(m_mutex);
                m_out.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~ConsoleApp() {
        using namespace std::chrono_literals;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            if (!qf::test::eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10s)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        // The read ends once `script` and the app are gone.
        if (m_reader.joinable()) m_reader.join();
        if (m_output >= 0) ::close(m_output);
    }
    ConsoleApp(const ConsoleApp&) = delete;
    ConsoleApp& operator=(const ConsoleApp&) = delete;

    bool started() const { return m_pid > 0; }
    // What the app wrote to its standard output so far.
    std::string out() const {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    // Runs a program (xdotool, the app's own client) in the session.
    qf::test::RunOutcome run(const std::vector<std::string>& argv) const {
        using namespace std::chrono_literals;
        qf::test::RunOptions options;
        options.env = m_session.environment();
        options.limit = 30s;
        return qf::test::run_program(argv, options);
    }
    bool key(const std::string& combo) const { return run({"xdotool", "key", "--clearmodifiers", combo}).exit_code == 0; }

private:
    const qf::test::XSession& m_session;
    int m_output = -1;
    pid_t m_pid = -1;
    mutable std::mutex m_mutex;
    std::string m_out;
    std::thread m_reader;
};

}  // namespace qf::bench
