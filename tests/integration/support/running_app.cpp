// SPDX-License-Identifier: MIT
#include "integration/support/running_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// Prepares a store by talking to the host directly, then runs a copied app whose host is replaced
// by a recording script, and judges the app's error output when it stops. Seeding and starting
// meet in the data folder, which both derive from the same home, so seeding belongs before the
// start. A started app keeps its environment, folder and process id; the client runs and window
// searches reuse that environment, and the log readers reuse that folder. The destructor ends the
// process first and checks its log last.
const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";
const std::string kHost = std::string(QF_BIN_DIR) + "/quillfern-host";
// How long the destructor lets the app end after SIGTERM before it sends SIGKILL.
constexpr auto kStopLimit = 10s;

// A file that is missing gives an empty string, so a log can be read before anything has created
// it.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes one shell word of any text, for the paths written into the host script. A single quote
// cannot stand inside single quotes, so the word is closed, an escaped quote added, and the word
// opened again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

// The exemptions come first, because the lines they let through would otherwise match one of the
// two patterns. After them a tagged line is decided by its tag alone, and only an untagged line is
// held against the list of known fault texts.
bool is_fault_line(const std::string& line) {
    static const std::regex tagged(R"(^\[[a-z][a-z ]*\] )");
    static const std::regex untagged(
        R"(^Failed to setup app: |^error while running Quillfern: |^cannot start the thread that builds |)"
        R"(^creating the generated app configuration failed|^quillfern-host: |^terminate called |)"
        R"(Sanitizer|^SUMMARY: |runtime error: |)"
        R"(\b(CRITICAL|WARNING|ERROR) \*\*)");
    // Work the app's stop cut short (a window still being built) says so:
    // that is the stop, not a fault.
    static const std::string stopped = "the shell has stopped";
    // The size is compared first because the subtraction would wrap round on a line shorter than
    // the phrase. Only a line ending in the phrase is exempt, not one that has it in the middle.
    if (line.size() >= stopped.size() && line.compare(line.size() - stopped.size(), stopped.size(), stopped) == 0)
        return false;
    // WebKitGTK's web process can end while the reply to its accessibility
    // bus name request is still on its way, and GLib reports that reply on
    // the closed connection: the engine's own exit, not the app's fault.
    static const std::string unanswered_name = "check_unclosed: assertion 'flags & FLAG_INITIALIZED' failed";
    if (line.rfind("(WebKitWebProcess:", 0) == 0 && line.find(unanswered_name) != std::string::npos) return false;
    // A notice's page that loads slower than the app waits for (on a loaded
    // machine) is said, and its card is shown all the same: the machine's
    // speed, not a fault. A card that never draws fails the test reading it.
    if (line == "[hud] the notice's page did not load in time") return false;
    // "[clipboard] refused" is a fault and "[start] window" is not. Either way the answer is given
    // here, so a "[start] " line is no fault even if its text holds one of the untagged phrases.
    if (std::regex_search(line, tagged)) return line.rfind("[start] ", 0) != 0;
    return std::regex_search(line, untagged);
}

namespace {

// One "Vm...:" line of a process's status, in KiB; 0 when it cannot be read.
long status_kib(pid_t pid, const std::string& key) {
    // The key carries its colon and must open the line. For "VmRSS:   51200 kB" atol skips the
    // blanks, stops at the unit and gives 51200. A process that is gone has no file to open, which
    // ends in 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

}  // namespace

long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

long settled_resident_kib(const RunningApp& app) {
    using namespace std::chrono_literals;
    // Memory is measured only once the drawer's window exists; readings taken earlier could look
    // settled while the app is still loading.
    if (!eventually([&] { return app.drawer_made(); }, 30s)) return 0;
    long before = resident_kib(app.pid());
    const bool settled = eventually(
        [&] {
            std::this_thread::sleep_for(300ms);
            const long now = resident_kib(app.pid());
            // Each reading is compared with the one before it, not with the first. From 204800 to
            // 206000 KiB is a step of 1200, under 2048, so the size counts as settled and 206000
            // is returned. An app that dies meanwhile reads 0 twice, which also settles and
            // returns 0.
            const bool still = std::labs(now - before) < 2 * 1024;
            before = now;
            return still;
        },
        20s);
    return settled ? before : 0;
}

Result<void> seed_store(const XSession& session, const std::vector<Json>& requests) {
    return seed_store(session.home(), requests);
}

Result<void> seed_store(const std::string& home, const std::vector<Json>& requests) {
    // The host's output is dropped here; only whether each request went through matters to a
    // caller that seeds.
    auto asked = ask_store(home, requests);
    if (!asked) return Error{asked.error()};
    return {};
}

Result<std::string> ask_store(const XSession& session, const std::vector<Json>& requests) {
    return ask_store(session.home(), requests);
}

// Starts a host of its own on the store, sends the requests in turn, closes its input and collects
// its output to the end. The answer holds every line the host wrote, events included, not just the
// replies. With no requests it still starts the host, so the store is opened once.
Result<std::string> ask_store(const std::string& home, const std::vector<Json>& requests) {
    const std::string data_dir = RunningApp::data_dir_of(home);
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return Error{"cannot make " + data_dir + ": " + ec.message()};
    // As the app makes it: the user's alone (else the app tightens it and says so).
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
    // One request at a time, each sent once the one before is answered, as
    // the app's callers do: the host serves some requests (copies, long
    // lines) on lanes of their own, so lines sent together may be answered,
    // and done, out of order.
    int to_host[2], from_host[2];
    if (::pipe2(to_host, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    if (::pipe2(from_host, O_CLOEXEC) != 0) {
        ::close(to_host[0]);
        ::close(to_host[1]);
        return Error{std::string("pipe: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    // Standard error is not redirected, so what the host logs goes where the test's own does.
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    // This is the real host from the build folder, not the recording script an app's folder holds,
    // so nothing said here appears in to-host.log or from-host.log.
    const std::string program = std::string(QF_BIN_DIR) + "/quillfern-host";
    std::vector<std::string> args = {program, "--data-dir", data_dir, "--app-version", "1.0.2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    if (spawned != 0) {
        ::close(to_host[1]);
        ::close(from_host[0]);
        return Error{"cannot start the host: " + std::string(std::strerror(spawned))};
    }
    // One limit for the whole batch, not one for each request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string out, pending, failure;
    int id = 1;
    for (const Json& request : requests) {
        Json line = request;
        // Overwrites any id the caller gave. The ids run 1, 2, 3 in the order of the requests, and
        // the loop below knows a reply by them.
        line["id"] = id;
        const std::string text = line.dump() + "\n";
        if (::write(to_host[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            failure = "the host took no request";
            break;
        }
        // Read lines until this request's reply.
        bool answered = false;
        while (!answered && failure.empty()) {
            const size_t end = pending.find('\n');
            // Lines are taken from `pending` before more is read, since one read may bring several
            // lines or part of one. Of a full line followed by half of another, the first is
            // handled and the half waits for its rest.
            if (end != std::string::npos) {
                const std::string reply = pending.substr(0, end);
                pending.erase(0, end + 1);
                out += reply + "\n";
                // A line that is not JSON becomes a null value, and an event without an id
                // compares null with the number. Both stay in `out` but do not end the wait.
                const Json value = json_parse(reply).value_or(Json());
                answered = value.is_object() && value.value("id", Json()) == Json(id);
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure = "the host did not answer in time";
                break;
            }
            pollfd wait{from_host[0], POLLIN, 0};
            // Waking at least once a second without data leads back to the deadline check above.
            if (::poll(&wait, 1, 1000) <= 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(from_host[0], buffer, sizeof buffer);
            if (got <= 0) failure = "the host stopped";
            else pending.append(buffer, static_cast<size_t>(got));
        }
        if (!failure.empty()) break;
        ++id;
    }
    ::close(to_host[1]);
    // What it writes until it ends (events after the last reply).
    char buffer[65536];
    // Reading to the end comes before waitpid: a host with much left to write would block on a
    // full pipe and never exit.
    for (ssize_t got; (got = ::read(from_host[0], buffer, sizeof buffer)) > 0;) pending.append(buffer, static_cast<size_t>(got));
    // Joins the lines left over from the last read, those just drained, and a last line without
    // its newline.
    out += pending;
    ::close(from_host[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The failure noted first is the one reported: a host that stopped early would mostly show a
    // bad exit status too, which says less. Each message carries the output so far.
    if (!failure.empty()) return Error{failure + ": " + out};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{"the host ended badly: " + out};
    if (out.find("\"error\"") != std::string::npos) return Error{"the host refused a request: " + out};
    return out;
}

Json welcome_seen_request() {
    return Json{{"method", "setSetting"}, {"params", {{"key", "onboardingShown"}, {"value", true}}}};
}

Result<void> seed_welcome_seen(const XSession& session) { return seed_store(session, {welcome_seen_request()}); }

Result<void> copy_program(const std::string& folder) {
    // Every library the program loads is a quillfern-*.so beside it.
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator(QF_BIN_DIR, listed)) {
        const std::string name = entry.path().filename();
        // The host has no .so extension and is passed over, which leaves its name free for the
        // script start_in writes.
        if (name != "quillfern" && !(name.rfind("quillfern-", 0) == 0 && entry.path().extension() == ".so")) continue;
        std::error_code ec;
        // Without options copy_file refuses to replace a file, so the folder must not already hold
        // these names.
        std::filesystem::copy_file(entry.path(), folder + "/" + name, ec);
        if (ec) return Error{"cannot copy " + name + ": " + ec.message()};
    }
    // When the folder cannot be opened the iterator starts at its end, so the loop above is
    // skipped and the error shows up here.
    if (listed) return Error{"cannot list " + std::string(QF_BIN_DIR) + ": " + listed.message()};
    // Without the program the folder holds nothing to start: say so here, not at the start.
    if (!std::filesystem::exists(folder + "/quillfern")) return Error{"cannot copy quillfern: not in " + std::string(QF_BIN_DIR)};
    return {};
}

std::string RunningApp::data_dir_of(const XSession& session) { return data_dir_of(session.home()); }

std::string RunningApp::data_dir_of(const std::string& home) { return home + "/.local/share/com.quillfernapp.desktop"; }

Result<std::unique_ptr<RunningApp>> RunningApp::start(const XSession& session, const std::vector<std::string>& args,
                                                      const std::string& program,
                                                      const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = session.environment();
    // Only this app's list grows; the session's own environment is not changed.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return start_in(session.home(), env, args, program);
}

// Builds the app's folder in a fixed order: the copied program and libraries, then the replacement
// program if one is named, then the host script, and only then the start. It returns as soon as
// the process exists. On an early error the object is destroyed with its process id still -1, so
// no signal is sent.
Result<std::unique_ptr<RunningApp>> RunningApp::start_in(const std::string& home, const std::vector<std::string>& env,
                                                         const std::vector<std::string>& args,
                                                         const std::string& program) {
    std::unique_ptr<RunningApp> app(new RunningApp);
    app->m_env = env;
    app->m_folder = home + "/app";
    app->m_data_dir = data_dir_of(home);
    std::error_code ec;
    std::filesystem::create_directories(app->m_folder, ec);
    if (ec) return Error{"cannot make " + app->m_folder + ": " + ec.message()};
    // The program finds its host and its libraries beside its own
    // executable, so it is copied (a link would resolve back to build/bin).
    if (auto copied = copy_program(app->m_folder); !copied) return Error{copied.error()};
    if (!program.empty()) {
        // Replaces the copy just made; the libraries beside it stay those of the build folder.
        std::filesystem::copy_file(program, app->m_folder + "/quillfern",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return Error{"cannot copy the program: " + ec.message()};
    }
    const std::string tap = app->m_folder + "/quillfern-host";
    {
        // The block closes the script before the app starts: until then its text may sit in the
        // stream's buffer, and a file open for writing cannot be executed. The pipeline's first
        // tee records what the app sends, the second what the host answers, both appending.
        std::ofstream script(tap);
        // A test may hold the host's start as a host bringing an older store
        // up to date does, saying so every second while a file of its
        // naming is there; or have the first host say so once and hang.
        script << "#!/bin/sh\n"
               << "updating='{\"event\":\"storeUpdating\",\"from\":18,\"to\":22}'\n"
               << "if [ -n \"$QF_TEST_HOST_UPDATING_WHILE\" ]; then\n"
               << "  while [ -e \"$QF_TEST_HOST_UPDATING_WHILE\" ]; do echo \"$updating\"; sleep 1; done\n"
               << "fi\n"
               << "if [ -n \"$QF_TEST_HOST_HANGS_ONCE\" ] && rm \"$QF_TEST_HOST_HANGS_ONCE\" 2>/dev/null; then\n"
               << "  echo \"$updating\"; exec sleep 600\n"
               << "fi\n"
               << "tee -a " << quoted(app->m_folder + "/to-host.log") << " | " << quoted(kHost) << " \"$@\" | tee -a "
               << quoted(app->m_folder + "/from-host.log") << "\n";
    }
    std::filesystem::permissions(tap, std::filesystem::perms::owner_all, ec);
    if (ec) return Error{"cannot make the host script runnable: " + ec.message()};

    std::vector<std::string> argv = {app->m_folder + "/quillfern"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    // These point into m_env, which the object owns, rather than into the caller's list.
    for (auto& e : app->m_env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const std::string out = app->m_folder + "/app.out";
    const std::string err = app->m_folder + "/app.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC gives each start an empty log, so check_log judges this run alone.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&app->m_pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the id's value is not defined, and the destructor would signal
        // whatever it named.
        app->m_pid = -1;
        return Error{"cannot start the app: " + std::string(std::strerror(spawned))};
    }
    return app;
}

RunningApp::~RunningApp() {
    // The id is positive only while the process has not been reaped. Once wait_exit has seen the
    // end, the system may give the number to another process, so it must not be signalled.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // A successful wait also reaps the process; only after SIGKILL is a waitpid of its own
        // needed.
        if (!wait_exit(kStopLimit)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Last, so that the lines the app writes while it stops are judged too.
    check_log();
}

void RunningApp::expect_log_line(const std::string& pattern) { m_expected_lines.push_back(pattern); }

// Gathers the undeclared fault lines into one failure. ADD_FAILURE marks the test as failed
// without returning or throwing, which suits a call from the destructor. A declared pattern that
// no line matches is not reported.
void RunningApp::check_log() const {
    std::vector<std::regex> expected;
    for (const std::string& pattern : m_expected_lines) expected.emplace_back(pattern);
    std::string unexpected;
    std::istringstream lines(err());
    for (std::string line; std::getline(lines, line);) {
        if (!is_fault_line(line)) continue;
        const bool declared =
            std::any_of(expected.begin(), expected.end(), [&](const std::regex& r) { return std::regex_search(line, r); });
        if (!declared) unexpected += line + "\n";
    }
    if (!unexpected.empty()) ADD_FAILURE() << "the app logged faults this test does not expect:\n" << unexpected;
}

bool RunningApp::wait_until_serving(std::chrono::milliseconds limit) const {
    // Only the file's existence is looked at, not its content or whether the endpoint answers.
    return eventually([&] { return std::filesystem::exists(m_data_dir + "/cli.json"); }, limit);
}

// Runs the program from the build folder, not the app's copy, with the app's own environment.
// Without `input` the client reads /dev/null; with an empty string it reads a pipe that is closed
// at once.
RunOutcome RunningApp::client(const std::vector<std::string>& args, std::optional<std::string> input,
                              std::chrono::milliseconds limit) const {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = m_env;
    options.input = std::move(input);
    options.limit = limit;
    return run_program(argv, options);
}

std::string RunningApp::to_host() const { return read_all(m_folder + "/to-host.log"); }
std::string RunningApp::from_host() const { return read_all(m_folder + "/from-host.log"); }
std::string RunningApp::out() const { return read_all(m_folder + "/app.out"); }
std::string RunningApp::err() const { return read_all(m_folder + "/app.err"); }

bool RunningApp::drawer_visible() const {
    RunOptions options;
    options.env = m_env;
    options.limit = 5s;
    // The anchors keep out windows that merely have the name within a longer title. A search that
    // fails or outlasts its 5 s gives a nonzero exit code and counts as not visible.
    const RunOutcome found = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$"}, options);
    return found.exit_code == 0 && !found.out.empty();
}

bool RunningApp::drawer_made() const {
    RunOptions options;
    options.env = m_env;
    options.limit = 5s;
    // Leaving out --onlyvisible is the whole difference from drawer_visible: a window not yet
    // shown, or hidden again, is found too.
    const RunOutcome found = run_program({"xdotool", "search", "--name", "^Quillfern$"}, options);
    return found.exit_code == 0 && !found.out.empty();
}

// No value means either that the app still runs at the limit or that there is no process left to
// wait for, as on a second call after the end was seen.
std::optional<int> RunningApp::wait_exit(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return std::nullopt;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the app runs and its id once it has ended, so each try
    // returns at once.
    const bool ended = eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
    if (!ended) return std::nullopt;
    // The process is reaped now: pid() gives -1 from here on and the destructor sends no signal.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The search goes on behind each match, so "aa" stands twice in "aaaa", at 0 and 2. `what` must
// not be empty, as the position would then never move on.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace qf::test
