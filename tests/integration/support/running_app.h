// SPDX-License-Identifier: MIT
// The real app (build/bin/quillfern with the real quillfern-host) running in
// an XSession, for end-to-end tests. The program is copied into a folder of
// the session's home with a small script in the host's place that runs the
// real host and copies each line between the two into files, so a test can
// see what the app asked the host and what the host said, exactly as sent.
// The app is stopped (TERM, then KILL) when the object goes; the test then
// fails if the app (or its host) wrote a fault line to standard error that
// the test did not declare with expect_log_line().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

namespace qf::test {

// Copies the quillfern program with the libraries it loads from its own
// folder (every quillfern-*.so) into `folder`, which must exist.
Result<void> copy_program(const std::string& folder);

// Runs the host alone on the store an app started in `session` will use and
// sends it `requests` (ids are given here), before the app starts.
Result<void> seed_store(const XSession& session, const std::vector<Json>& requests);
// The same for an app started in `home` with RunningApp::start_in.
Result<void> seed_store(const std::string& home, const std::vector<Json>& requests);
// The same, answering the host's output lines (while no app uses that store).
Result<std::string> ask_store(const XSession& session, const std::vector<Json>& requests);
Result<std::string> ask_store(const std::string& home, const std::vector<Json>& requests);

// Marks the welcome seen in that store. A first start opens the drawer by
// itself, with the focus, a while after the app starts: tests of anything
// else must not meet it at a moment that depends on the machine's load.
Result<void> seed_welcome_seen(const XSession& session);
// The request that marks it seen, for a seeding of several requests.
Json welcome_seen_request();

// Whether a line of the app's standard error reports a fault: any tagged line
// ("[clipboard] ...": the app and its host log only what went wrong or was
// refused) but the start timeline's "[start] ", a failed start, an uncaught
// exception, a sanitizer's report, or a GLib/GTK CRITICAL, WARNING or ERROR.
// A line saying work was cut short because the shell has stopped is not one,
// nor one saying a notice's page loaded slower than the app waits for it.
bool is_fault_line(const std::string& line);

// How often `what` stands in `text`, counted without overlaps (a request's
// text in what the app sent the host, say).
size_t occurrences(const std::string& text, const std::string& what);

// The resident memory of a process in KiB (VmRSS); 0 when it cannot be read.
long resident_kib(pid_t pid);
// The most resident memory the process has held so far, in KiB (VmHWM); 0
// when it cannot be read.
long peak_resident_kib(pid_t pid);

class RunningApp {
public:
    // Starts the app with `args`, and `extra_env` ("NAME=value") beside the
    // session's environment; does not wait for it to be ready. `program`
    // names another build of the app (a probe) to run in its place.
    static Result<std::unique_ptr<RunningApp>> start(const XSession& session, const std::vector<std::string>& args = {},
                                                     const std::string& program = {},
                                                     const std::vector<std::string>& extra_env = {});
    // The same in a session of another kind: `home` holds the app's folder
    // and data, `env` ("NAME=value") is its whole environment.
    static Result<std::unique_ptr<RunningApp>> start_in(const std::string& home, const std::vector<std::string>& env,
                                                        const std::vector<std::string>& args = {},
                                                        const std::string& program = {});
    // The data folder an app started in `session` uses, known before it starts.
    static std::string data_dir_of(const XSession& session);
    static std::string data_dir_of(const std::string& home);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t pid() const { return m_pid; }
    // The app's data folder (cli.json, the host's store).
    const std::string& data_dir() const { return m_data_dir; }

    // Waits (bounded) for the control endpoint the app writes once it serves.
    bool wait_until_serving(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Runs the real program as a client of this app.
    RunOutcome client(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Every line the app sent the host so far, and every line the host sent back.
    std::string to_host() const;
    std::string from_host() const;
    // What the app wrote to its standard output and standard error.
    std::string out() const;
    std::string err() const;
    // Whether the drawer's window is mapped and viewable.
    bool drawer_visible() const;
    // Whether the drawer's window exists, shown or not: the app has its
    // desktop libraries up (it serves the command line before that).
    bool drawer_made() const;
    // The exit code once the app ended within `limit` (-1: by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    // Declares fault lines this test brings about on purpose: a line matching
    // `pattern` (an ECMAScript regular expression, searched in the line) does
    // not fail the test when the app stops.
    void expect_log_line(const std::string& pattern);

private:
    // Fails the running test for each fault line no pattern declares.
    void check_log() const;

    RunningApp() = default;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    std::string m_folder;
    std::string m_data_dir;
    std::vector<std::string> m_expected_lines;
};

// The app's resident memory in KiB once it is whole (GTK and WebKit loaded)
// and its size has settled (two readings 300 ms apart within 2 MiB); 0 when
// it did not within generous limits.
long settled_resident_kib(const RunningApp& app);

}  // namespace qf::test
