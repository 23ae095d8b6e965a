// SPDX-License-Identifier: MIT
// Runs the real quillfern-host on a data folder, talks to it through its
// pipes, and keeps the events it wrote so tests can check them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qf::host::test {

using Json = nlohmann::json;

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct Reply {
    Json result;
    std::optional<std::string> error;
};

class HostProcess {
public:
    // Starts build/bin/quillfern-host with these arguments.
    explicit HostProcess(std::vector<std::string> args);
    // Starts it the way the shell does, on `data_dir`.
    static std::vector<std::string> standard_args(const std::string& data_dir);
    ~HostProcess();

    // Sends one request and waits for the reply with its id; events that
    // arrive meanwhile (and right after, within a short wait) are kept.
    Reply call(const std::string& method, const Json& params = Json::object());
    // Writes a raw line (a newline is added).
    void send_raw(const std::string& line);
    // The next output line, or nothing after the timeout.
    std::optional<std::string> read_line(int timeout_ms);

    // Events received so far, taken out.
    std::vector<Json> take_events();
    // Names of the events, taken out.
    std::vector<std::string> take_event_names();

    // Closes standard input and waits for the exit code.
    int close_and_wait();
    void kill_hard();
    std::string stderr_text();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_next_id = 1;
    std::string m_buffer;
    std::vector<Json> m_events;
    bool m_exited = false;
    int m_status = 0;
};

// Whether the process maps a file whose path holds `library` (its
// /proc/<pid>/maps).
bool maps_library(int pid, const std::string& library);

}  // namespace qf::host::test
