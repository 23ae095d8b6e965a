// SPDX-License-Identifier: MIT
#include "net/net_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "net/update_fetch.h"
#include "net/webdav.h"

// Runs quillfern-net as a separate process for each network request and turns its answer into the
// host's types. The public functions check their input, build a JSON request and pass it to
// ask_net_program, which starts the program, sends the line and body, reads the answer and reaps
// the process. One deadline covers both sending and reading. The only state kept between calls is
// the last share server setting with its reading, guarded by a mutex.
extern char** environ;

namespace qf::host {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// An answer above this counts as none, and the program is then killed.
constexpr size_t kMaxAnswerBytes = 64 * 1024;
// Over a request's own time limit: the program's start and libcurl's loading.
constexpr long kStartAllowanceMs = 5000;

// Looks for the program beside the host's own executable, whatever the working directory.
// posix_spawn does not search PATH, so the folder has to be part of the name.
std::string program_path() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kNetProgram;
    return (self.parent_path() / kNetProgram).string();
}

// Never negative, because poll takes a negative timeout as waiting for ever. A deadline 250 ms
// past gives 0, and poll then only looks and returns.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of `bytes`, waiting no later than the deadline. A socket (not a
// pipe) and MSG_NOSIGNAL: a program that ended early must not stop the host
// with SIGPIPE.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        pollfd ready{fd, POLLOUT, 0};
        const int waited = ::poll(&ready, 1, ms_left(deadline));
        if (waited < 0 && errno == EINTR) continue;
        if (waited <= 0) return false;
        // A ready socket may have room for only part of the bytes. MSG_DONTWAIT sends what fits,
        // where a blocking send of a large page could wait past the deadline; the loop returns to
        // poll for the rest.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads to the end, at most kMaxAnswerBytes, no later than the deadline.
std::optional<std::string> read_all(int fd, Clock::time_point deadline) {
    std::string out;
    char chunk[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, ms_left(deadline));
        if (waited < 0 && errno == EINTR) continue;
        if (waited <= 0) return std::nullopt;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        // The end comes when every copy of the pipe's writing end is closed, which is why the host
        // must close its own copy before reading.
        if (got == 0) return out;
        if (out.size() + static_cast<size_t>(got) > kMaxAnswerBytes) return std::nullopt;
        out.append(chunk, static_cast<size_t>(got));
    }
}

// The answer's text under `key`, when it has one.
std::optional<std::string> text_at(const std::optional<Json>& answer, const char* key) {
    if (!answer) return std::nullopt;
    const auto found = answer->find(key);
    if (found == answer->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The newline marks a complete answer: output cut off before it gives nothing, even if it would
// parse. Text after the first line is ignored.
std::optional<Json> answer_of(const std::string& output) {
    const size_t end = output.find('\n');
    if (end == std::string::npos) return std::nullopt;
    Json answer = Json::parse(output.substr(0, end), nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
    return answer;
}

}  // namespace

// Gives the program's JSON object, or nothing when it could not start, missed the deadline or
// wrote no valid line. The exit status is not looked at, so an object holding "error" is returned
// like any other and callers must check for the keys they need. It blocks the calling thread
// throughout.
std::optional<Json> ask_net_program(const Json& request, std::string_view body, long limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    const std::string path = program_path();
    int input[2];
    int output[2];
    // Close-on-exec keeps these descriptors out of programs that other threads may start
    // meanwhile. The copies made by dup2 below do not carry the flag, so the child keeps its input
    // and output.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::nullopt;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Only its two pipes and the host's log: none of the store's files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // Returns the error number itself rather than setting errno, hence strerror(spawned) below.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(output[1]);
    // No process exists in this case, so there is nothing to kill or wait for.
    if (spawned != 0) {
        ::close(input[0]);
        ::close(output[0]);
        std::cerr << "[host] cannot start " << path << ": " << std::strerror(spawned) << std::endl;
        return std::nullopt;
    }
    std::string head = request.dump();
    head += '\n';
    // The line goes first and the body only if it went out whole. An empty body succeeds at once.
    const bool sent = send_all(input[0], head, deadline) && send_all(input[0], body, deadline);
    ::close(input[0]);
    std::optional<std::string> output_text;
    // After a failed send nothing is read, and the empty output_text leads to the kill below.
    if (sent) output_text = read_all(output[0], deadline);
    ::close(output[0]);
    // The kill comes before the wait: otherwise waitpid could last as long as a stuck program
    // does. Until it is reaped the process keeps its pid, so the signal cannot reach another one.
    if (!output_text) ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child so that no zombie is left; a signal to the host only restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!output_text) {
        std::cerr << "[host] " << kNetProgram << " gave no answer in time" << std::endl;
        return std::nullopt;
    }
    return answer_of(*output_text);
}

std::optional<std::string> fetch_latest_version(const std::string& address, long timeout_ms) {
    // Checked here as well as in the program, so that an unusable address starts no process.
    if (!is_update_address(address)) return std::nullopt;
    const auto answer =
        ask_net_program({{"verb", "version"}, {"address", address}, {"timeoutMs", timeout_ms}}, {}, timeout_ms + kStartAllowanceMs);
    auto version = text_at(answer, "version");
    // The program's answer is checked again before the host uses it.
    if (!version || !is_version(*version)) return std::nullopt;
    return version;
}

std::optional<ShareServer> share_server(std::string_view setting) {
    // Half the line's limit leaves room for the keys and for characters that JSON has to escape.
    if (setting.size() > kNetMaxLineBytes / 2) return std::nullopt;
    // The setting is read for every request about a share, and by the sweep
    // for each expired copy; it rarely changes, so the last reading is kept.
    static std::mutex lock;
    // Two levels: the outer is empty until a setting has been read, the inner when that setting
    // names no usable server.
    static std::optional<std::pair<std::string, std::optional<ShareServer>>> last;
    {
        std::lock_guard guard(lock);
        // The lock is let go before the program runs, so a slow start does not hold up other
        // callers. Two threads may then ask at once, and the later one's reading is kept.
        if (last && last->first == setting) return last->second;
    }
    const auto answer = ask_net_program({{"verb", "server"}, {"setting", std::string(setting)}}, {}, kStartAllowanceMs);
    if (!answer || answer->contains("error")) return std::nullopt;  // not read: asked again next time
    // Stays empty when the program refused the setting. That result is stored too, so a bad
    // setting does not start the program on every call.
    std::optional<ShareServer> server;
    auto upload = text_at(answer, "upload");
    auto shown = text_at(answer, "shown");
    if (upload && shown) server = ShareServer{std::move(*upload), std::move(*shown)};
    std::lock_guard guard(lock);
    last.emplace(std::string(setting), server);
    return server;
}

namespace {

// Sends the request through the program and reads back the failure's name. No answer, or one
// without "failure", counts as Refused.
ShareFailure share_request(const std::string& address, const char* method, std::string_view body,
                           const ShareLimits& limits) {
    if (body.size() > kNetMaxBodyBytes) return ShareFailure::TooLarge;
    // bodyBytes must match the body exactly, as the program reads that many bytes after the
    // newline. For a DELETE it is 0 and is not read.
    const Json request = {{"verb", method},
                          {"address", address},
                          {"connectMs", limits.connect_ms},
                          {"totalMs", limits.total_ms},
                          {"replyBytes", limits.reply_bytes},
                          {"bodyBytes", body.size()}};
    // The allowance lets the transfer's own limit run out first: with a total of 10000 ms the host
    // waits 15000, so the program can still report Offline itself.
    const auto answer = ask_net_program(request, body, limits.total_ms + kStartAllowanceMs);
    const auto failure = text_at(answer, "failure");
    return failure ? share_failure_named(*failure) : ShareFailure::Refused;
}

}  // namespace

ShareFailure share_put(const std::string& address, const std::string& body, const ShareLimits& limits) {
    return share_request(address, "PUT", body, limits);
}

ShareFailure share_delete(const std::string& address, const ShareLimits& limits) {
    return share_request(address, "DELETE", {}, limits);
}

}  // namespace qf::host
