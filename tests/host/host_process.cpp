// SPDX-License-Identifier: MIT
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qf::host::test {

namespace {

// Generous: a 50 MB text stored or read back on a loaded machine takes
// seconds; only a host that hangs runs into it.
constexpr int kReplyTimeoutMs = 60000;
// After a reply, events of the same request follow at once.
constexpr int kEventGraceMs = 50;

}  // namespace

// mkdtemp replaces the six X characters in place, so it gets the string's own writable buffer, and
// `pattern` holds the real folder name only after the call.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qfhost-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, as nothing may throw out
    // of a destructor; the result is ignored.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> HostProcess::standard_args(const std::string& data_dir) {
    return {"--data-dir", data_dir, "--app-version", "1.0.2"};
}

HostProcess::HostProcess(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::string program = std::string(QF_BIN_DIR) + "/quillfern-host";
    // The host's daily update check asks a port where nothing listens, unless a test names its own server.
    setenv("QUILLFERN_UPDATE_URL", "http://127.0.0.1:9/latest-version", 0);
    // The environment is changed before the fork because execv hands the child this process's
    // copy. The last argument 0 keeps a value that is already set.
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The dup2 copies on 0, 1 and 2 stay open. The child must drop in[1] above all: while it
        // held that end itself, its input would never reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit leaves without running the test process's exit handlers or flushing its copied
        // buffers; a failed execv shows as exit code 127.
        _exit(127);
    }
    // With out[1] or err[1] left open here, reads would never see end of file after the host
    // exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    // Holds for the whole test process: a write to a host that is gone then fails and send_raw
    // throws, where the signal would end the test run.
    signal(SIGPIPE, SIG_IGN);
}

HostProcess::~HostProcess() {
    // Once m_exited is set the child has been waited for, and its pid may belong to another
    // process.
    if (!m_exited && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_in, m_out, m_err}) {
        if (fd >= 0) close(fd);
    }
}

void HostProcess::send_raw(const std::string& line) {
    std::string data = line + "\n";
    size_t done = 0;
    // A pipe may take fewer bytes than offered, so the loop goes on from `done`.
    while (done < data.size()) {
        ssize_t n = write(m_in, data.data() + done, data.size() - done);
        if (n <= 0) throw std::runtime_error("the host's input is closed");
        done += static_cast<size_t>(n);
    }
}

std::optional<std::string> HostProcess::read_line(int timeout_ms) {
    // One deadline for the whole call, so output that trickles in without a newline can't stretch
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before the clock is read, so a line already received comes back
        // even with no time left. After a chunk "a\nb" the call returns "a" and "b" waits in
        // m_buffer for the next call.
        auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t n = read(m_out, chunk, sizeof chunk);
        // End of file and a read error look the same to the caller as a timeout.
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

Reply HostProcess::call(const std::string& method, const Json& params) {
    int id = m_next_id++;
    send_raw(Json{{"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
        auto line = read_line(kReplyTimeoutMs);
        if (!line) throw std::runtime_error("no reply to " + method);
        Json value = Json::parse(*line);
        if (value.contains("event")) {
            m_events.push_back(value);
            continue;
        }
        // Requests go out one at a time, so the first line that is no event must be the answer. A
        // missing id reads as -1, which no request uses since ids start at 1.
        if (value.value("id", -1) != id) throw std::runtime_error("reply out of order: " + *line);
        // Each further line starts a new 50 ms wait, so a call on a running host lasts until it
        // has been quiet that long.
        while (auto more = read_line(kEventGraceMs)) {
            m_events.push_back(Json::parse(*more));
        }
        if (value.contains("error")) return Reply{nullptr, value.at("error").get<std::string>()};
        return Reply{value.value("result", Json(nullptr)), std::nullopt};
    }
}

std::vector<Json> HostProcess::take_events() {
    std::vector<Json> events;
    events.swap(m_events);
    return events;
}

std::vector<std::string> HostProcess::take_event_names() {
    std::vector<std::string> names;
    for (const auto& event : take_events()) names.push_back(event.at("event").get<std::string>());
    return names;
}

int HostProcess::close_and_wait() {
    if (m_in >= 0) {
        // End of file on its input is what tells the host to finish. The -1 keeps the destructor
        // from closing the same number again.
        close(m_in);
        m_in = -1;
    }
    if (!m_exited) {
        waitpid(m_pid, &m_status, 0);
        m_exited = true;
    }
    // A host ended by a signal gives -1, so after kill_hard this returns -1 without waiting again.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void HostProcess::kill_hard() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
    m_exited = true;
}

std::string HostProcess::stderr_text() {
    std::string text;
    char chunk[4096];
    pollfd fd{m_err, POLLIN, 0};
    // Stops after 200 ms of silence, or at end of file, where poll still reports the pipe and read
    // returns 0.
    while (poll(&fd, 1, 200) > 0) {
        ssize_t n = read(m_err, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

bool maps_library(int pid, const std::string& library) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

}  // namespace qf::host::test
