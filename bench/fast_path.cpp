// SPDX-License-Identifier: MIT
// Every figure of the fast path in one run, with the machine's load average:
//   build/bin/fast_path [--clips N] [--starts N] [--calls N] [--memory] [--breakdown]
// It builds a history of N clips (100,000 unless told) in a scratch home,
// starts its own Xvfb and a private D-Bus session, and runs the real app
// (build/bin/quillfern, copied with its libraries into a scratch folder so a
// small tap can stand in the host's place) to time:
//   - start to command line answering: from starting the program until a
//     `list 1` request on the control connection is answered (median of the
//     starts);
//   - one command-line call: `quillfern list 1` as a process (median);
//   - idle memory: PSS of the app and everything it started, after the drawer
//     was shown once (the open shortcut pressed twice) and the app went idle,
//     and beside it the same pages each counted once (see footprint_mib);
//   - capture: from this program taking the clipboard with a new text to the
//     host's `clipsChanged` leaving the host (median, p99 of 100 copies);
//   - copies kept out of 100 taken 50 ms apart, against those the coalescing
//     rule keeps (a copy this program itself made late, within 40 ms of the
//     one before, is folded into it by the rule).
// Then, with the app stopped, it drives quillfern-host alone on the same
// history: a 10 MB text stored (and the same text again), and a `count`
// sent right behind another 10 MB text.
// --verbs times every command-line verb instead (see run_verbs): each as a
// process with its output to a file, the same request over the control
// socket without the process, and the host's own `cli` answer on its pipes.
// --display N runs on that X display (an Xvfb started there) rather than one
// Xvfb picks; --bin DIR takes quillfern, its libraries and quillfern-host
// from DIR rather than from beside this program (a build to compare with);
// --env NAME=VALUE (repeatable) starts the app with that variable added, the
// bare view without it (a setting to try before building it in).
// --memory takes the idle memory alone (one start, no calls, no capture, no
// host run), so that a change to what the app holds is quick to measure;
// --breakdown prints, beside it, each process's PSS grouped by what its
// mappings hold.
// Every run also measures the app with the drawer shown (just before it
// hides), runs webkit_floor in the same session once the app has stopped (and
// again with --message, its page asking its program once) and prints the
// app's memory beside the bare view's, shown and idle, and the
// store's size on disk beside the size of its clips' text: a store of as many
// short lines (host_store_bench's), which the size goal is set for, and the
// run's own history.
// The scratch folder (in the system temp folder) is removed at the end.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "client/client.h"
#include "clipboard/listener.h"
#include "common/json.h"
#include "protocol/host.h"
#include "registry.h"
#include "memory_footprint.h"
#include "text_maker.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultClips = 100'000;
constexpr int kDefaultStarts = 5;
constexpr int kDefaultCalls = 30;
constexpr int kCaptureCopies = 100;
constexpr auto kKeptSpacing = 50ms;
constexpr size_t kBigTextBytes = 10'000'000;
constexpr auto kServeLimit = 60s;
constexpr auto kSettle = 3s;
constexpr auto kEventLimit = 2s;

// Goals: what each figure should reach on an idle machine.
constexpr double kGoalStoreMs = 200;
constexpr double kGoalOtherRequestMs = 50;
constexpr double kGoalStartMs = 100;
constexpr double kGoalCallMs = 15;
constexpr double kGoalCaptureMedianMs = 42;
constexpr double kGoalCaptureP99Ms = 46;
constexpr int kGoalKept = 100;
constexpr double kGoalMemoryMiB = 176;
// Each page once, above what a bare WebKitGTK view takes in the same run.
constexpr double kGoalIdleAboveFloorMiB = 30;
constexpr double kGoalShownAboveFloorMiB = 60;
// The store of 100,000 clips.
constexpr double kGoalStoreMB = 15;

std::string fixed(double value, int digits = 1);

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The X server and the bus this run started: a failure ends them too, so a
// display asked for by number is free for the next run.
std::vector<pid_t> g_session_pids;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "fast_path: %s\n", text.c_str());
    for (pid_t pid : g_session_pids) ::kill(pid, SIGTERM);
    std::exit(1);
}

// ---- Texts ------------------------------------------------------------------

// Words made of syllables with a skewed frequency, as prose has.
class TextMaker {
public:
    explicit TextMaker(uint32_t seed) : m_random(seed) {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "de", "pa",
                                   "re", "qu", "zo", "fi", "gu", "ha", "je", "wi", "ox", "yl"};
        std::uniform_int_distribution<int> count(2, 4), pick(0, 19);
        std::vector<double> weights;
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            for (int j = count(m_random); j > 0; --j) word += syllables[pick(m_random)];
            m_words.push_back(word);
            weights.push_back(1.0 / (i + 1));
        }
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    std::string words(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += m_words[static_cast<size_t>(m_pick(m_random))];
        }
        return out;
    }
    std::string text() { return words(std::uniform_int_distribution<int>(4, 40)(m_random)); }
    // The vocabulary's word of that rank (0 the most common).
    const std::string& word(size_t rank) const { return m_words[rank]; }
    std::string big(size_t bytes) {
        std::string out;
        out.reserve(bytes + 64);
        while (out.size() < bytes) {
            out += words(12);
            out += (out.size() / 80) % 7 == 0 ? '\n' : ' ';
        }
        out.resize(bytes);
        return out;
    }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_words;
    std::discrete_distribution<int> m_pick;
};

// The app's store with `clips` clips, written through the host's own handlers
// in one transaction; answers the bytes of their texts.
uint64_t build_history(const std::string& data_dir, int clips) {
    std::string error;
    auto host = qf::host::open_host({data_dir, QF_APP_VERSION, nullptr}, error);
    if (!host) fail("cannot open a store in " + data_dir + ": " + error);
    TextMaker maker(42);
    uint64_t text_bytes = 0;
    host->db().exec("BEGIN");
    for (int i = 0; i < clips; ++i) {
        // One clip in 4,000 holds "cc", a short word found in few clips.
        std::string text = maker.text() + " #" + std::to_string(i) + (i % 4000 == 0 ? " cc" : "");
        text_bytes += text.size();
        qf::host::Json params = {{"text", std::move(text)},
                                 {"source", "App " + std::to_string(i % 30)},
                                 {"origin", "/usr/bin/app" + std::to_string(i % 30)}};
        host->call("copied", params);
    }
    host->db().exec("COMMIT");
    // A user with this history has seen the welcome: without this the drawer
    // opens by itself at the first start, and the first press hides it.
    if (host->call("setSetting", {{"key", "onboardingShown"}, {"value", true}}).error) fail("cannot mark the welcome seen");
    return text_bytes;
}

struct StoreSize {
    uint64_t disk_bytes = 0, text_bytes = 0;
};

uint64_t folder_bytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    return total;
}

// The store the size goal is set for: `clips` short lines (1 to 16 words, the
// texts and sources host_store_bench copies), each copy written as the host
// program writes one (its own transaction; the journal copied into the store
// by the tick once a second), measured once the host has closed it.
StoreSize short_lines_store(const std::string& data_dir, int clips) {
    StoreSize size;
    {
        std::string error;
        auto host = qf::host::open_host({data_dir, QF_APP_VERSION, nullptr}, error);
        if (!host) fail("cannot open a store in " + data_dir + ": " + error);
        host->defer_checkpoints();
        qf::bench::TextMaker maker(42, 1, 16);
        auto next_tick = Clock::now() + 1s;
        for (int i = 0; i < clips; ++i) {
            if (Clock::now() >= next_tick) {
                host->tick();
                host->checkpoint();
                next_tick = Clock::now() + 1s;
            }
            std::string text = maker.text() + " #" + std::to_string(i);
            size.text_bytes += text.size();
            qf::host::Json params = {{"text", std::move(text)},
                                     {"source", "App " + std::to_string(i % 30)},
                                     {"origin", "/usr/bin/app" + std::to_string(i % 30)}};
            if (host->call("copied", params).error) fail("the short lines' store refused a copy");
        }
    }
    size.disk_bytes = folder_bytes(data_dir);
    return size;
}

// ---- Processes --------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
            const std::string& err_path, int input_fd = -1, int output_fd = -1) {
    std::vector<char*> c_argv, c_env;
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) c_argv.push_back(s.data());
    c_argv.push_back(nullptr);
    for (auto& s : e) c_env.push_back(s.data());
    c_env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // A fresh process group, so stopping it reaches whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, c_argv[0], &actions, &attributes, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) fail("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

// Ends `pid` (TERM, then KILL after a while) and reaps it.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The children of every process, from /proc.
std::map<pid_t, std::vector<pid_t>> process_tree() {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    return children;
}

std::vector<pid_t> descendants(pid_t root) {
    const auto tree = process_tree();
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i) {
        auto found = tree.find(out[i]);
        if (found != tree.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }
    return out;
}

using qf::bench::process_name;
using qf::bench::pss_mib;

// What a mapping holds, from its name in /proc/<pid>/smaps: the heaps, the
// graphics stack (Mesa, LLVM, GL), WebKit's own libraries, fonts, shared
// memory, other libraries and other files.
std::string mapping_group(const std::string& name) {
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (name.empty()) return "anonymous";
    if (name == "[heap]") return "heap (brk)";
    if (name[0] == '[') return "stacks and kernel";
    if (has("libLLVM") || has("dri") || has("libGL") || has("libEGL") || has("libgbm") || has("libgallium") ||
        has("libglapi") || has("mesa") || has("libdrm") || has("libepoxy"))
        return "graphics (Mesa, LLVM, GL)";
    if (has("libwebkit2gtk") || has("libjavascriptcoregtk")) return "WebKit and JSC libraries";
    if (has("fonts") || has("fontconfig") || has(".ttf") || has(".otf") || has(".ttc") || has(".pcf")) return "fonts";
    if (has("memfd:") || has("/dev/shm") || has("SYSV") || has("/memfd")) return "shared memory";
    if (has(".so")) return "other libraries";
    return "other files";
}

// A process's PSS by mapping group (KiB), largest first, and its five
// largest anonymous mappings.
void print_breakdown(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> groups;
    std::vector<std::pair<long, std::string>> anonymous;
    std::string group, range;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2) {
            // address perms offset device inode [name]
            std::istringstream fields(line);
            std::string field, name;
            for (int i = 0; i < 5; ++i) fields >> field;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            group = mapping_group(name);
            range = line.substr(0, line.find(' ')) + " " + fixed((b - a) / (1024.0 * 1024.0)) + " MiB mapped";
            continue;
        }
        if (line.rfind("Pss:", 0) != 0) continue;
        const long kib = std::stol(line.substr(4));
        groups[group] += kib;
        if (group == "anonymous" || group == "heap (brk)") anonymous.emplace_back(kib, range);
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [name, kib] : groups) sorted.emplace_back(kib, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("  %s (%d):", process_name(pid).c_str(), static_cast<int>(pid));
    for (const auto& [kib, name] : sorted)
        if (kib >= 512) std::printf(" %s %.1f;", name.c_str(), kib / 1024.0);
    std::printf("\n    largest anonymous:");
    std::sort(anonymous.rbegin(), anonymous.rend());
    for (size_t i = 0; i < anonymous.size() && i < 5; ++i)
        std::printf(" %.1f MiB PSS (%s);", anonymous[i].first / 1024.0, anonymous[i].second.c_str());
    std::printf("\n");
}

// Waits until every process in `pids` has ended (at most `limit`).
void wait_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        bool any = false;
        for (pid_t pid : pids) any = any || fs::exists("/proc/" + std::to_string(pid));
        if (!any) return;
        std::this_thread::sleep_for(10ms);
    }
}

// ---- The control connection ------------------------------------------------

// Sends `args` (and `input`) to the app of `data_dir`; its reply, or nothing
// when no app answered.
std::optional<qf::CliAnswer> ask_app(const std::string& data_dir, const std::vector<std::string>& args,
                                     const std::string& input = "") {
    auto endpoint = qf::parse_cli_endpoint(read_file(data_dir + "/cli.json"));
    if (!endpoint) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint->path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, endpoint->path.data(), endpoint->path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<qf::CliAnswer> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = qf::cli_request_line(args, input, endpoint->token);
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            std::string reply;
            char buffer[8192];
            for (ssize_t n; reply.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
            answer = qf::read_cli_reply(reply);
        }
    }
    ::close(fd);
    return answer;
}

// ---- The host tap -------------------------------------------------------------

// Runs in the host's place: starts the real host with the same arguments,
// passes every byte both ways, and writes the monotonic time (ns) of each
// `clipsChanged` line the host sends to the FIFO `events`.
int run_tap(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string host = argv[2];
    const std::string events = argv[3];
    std::vector<std::string> host_argv{host};
    for (int i = 4; i < argc; ++i) host_argv.emplace_back(argv[i]);
    int to_host[2], from_host[2];
    if (::pipe2(to_host, O_CLOEXEC) || ::pipe2(from_host, O_CLOEXEC)) return 1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    std::vector<char*> c_argv;
    for (auto& s : host_argv) c_argv.push_back(s.data());
    c_argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ)) return 1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    const int event_fd = ::open(events.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    std::thread([in = to_host[1]] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(in, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0) return;
                done += w;
            }
        }
        ::close(in);
    }).detach();
    std::string partial;
    char buffer[65536];
    for (ssize_t n; (n = ::read(from_host[0], buffer, sizeof buffer)) > 0;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(1, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        partial.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            if (event_fd >= 0 && std::string_view(partial.data(), end).find("\"event\":\"clipsChanged\"") !=
                                     std::string_view::npos) {
                const std::string stamp =
                    std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec) + "\n";
                (void)!::write(event_fd, stamp.data(), stamp.size());
            }
        }
        // Only the last, unfinished line is kept; a huge line is not scanned twice.
        if (partial.size() > 4096 && partial.find('\n') == std::string::npos) partial.erase(0, partial.size() - 64);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
}

// The times the tap reported, read from its FIFO on a thread of its own.
class EventTimes {
public:
    explicit EventTimes(const std::string& fifo) {
        m_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) fail("cannot open " + fifo);
        // A writer end of our own keeps the FIFO open between app runs.
        m_keep = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread = std::thread([this] { read_loop(); });
    }
    ~EventTimes() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
        ::close(m_keep);
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    // The first event after `index` events, within `limit`.
    std::optional<Clock::time_point> wait_for(size_t index, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_times.size() > index) return m_times[index];
            }
            if (Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(200us);
        }
    }

private:
    void read_loop() {
        std::string partial;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                const long long ns = std::stoll(partial.substr(0, end));
                // steady_clock is CLOCK_MONOTONIC on Linux.
                const Clock::time_point at{std::chrono::nanoseconds(ns)};
                std::lock_guard lock(m_mutex);
                m_times.push_back(at);
            }
        }
    }
    int m_fd = -1;
    int m_keep = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// ---- The clipboard owner ---------------------------------------------------------

// Takes the CLIPBOARD selection with texts and answers the app's requests for
// them (TARGETS, TIMESTAMP, UTF8_STRING), as a copying program does.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const std::string& display) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) fail("cannot open display " + display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_timestamp = XInternAtom(m_display, "TIMESTAMP", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_stamp_property = XInternAtom(m_display, "QF_BENCH_STAMP", False);
    }
    ~ClipboardOwner() {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    // The X server's time (ms) at which the last take() owned the clipboard.
    Time taken_at_server() const { return m_time; }

    // Owns the clipboard with `text`; answers when the owner changed.
    Clock::time_point take(std::string text) {
        m_text = std::move(text);
        m_time = server_time();
        const auto at = Clock::now();
        XSetSelectionOwner(m_display, m_clipboard, m_window, m_time);
        XFlush(m_display);
        return at;
    }

    // Answers requests until `until`.
    void serve_until(Clock::time_point until) {
        const int fd = ConnectionNumber(m_display);
        while (true) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
            }
            const auto now = Clock::now();
            if (now >= until) return;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count())));
        }
    }

private:
    // A real server timestamp: the time of a property change on our window.
    Time server_time() {
        XChangeProperty(m_display, m_window, m_stamp_property, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XFlush(m_display);
        while (true) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == m_stamp_property) return event.xproperty.time;
            if (event.type == SelectionRequest) answer(event.xselectionrequest);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property == None ? request.target : request.property;
        if (request.target == m_targets) {
            Atom offered[] = {m_targets, m_timestamp, m_utf8};
            XChangeProperty(m_display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 3);
        } else if (request.target == m_timestamp) {
            long stamp = static_cast<long>(m_time);
            XChangeProperty(m_display, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&stamp), 1);
        } else if (request.target == m_utf8) {
            XChangeProperty(m_display, request.requestor, reply.property, m_utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_text.data()), static_cast<int>(m_text.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_targets = 0, m_timestamp = 0, m_utf8 = 0, m_stamp_property = 0;
    std::string m_text;
    Time m_time = CurrentTime;
};

// ---- The session -----------------------------------------------------------------

struct Session {
    fs::path root;
    std::string home, data_dir, display, bus;
    pid_t xvfb = -1, dbus = -1;
    std::vector<std::string> env;
    fs::path app_dir;  // quillfern and its libraries, and the host (or the tap) beside them
    fs::path bin_dir;  // the build's own programs
    fs::path app_from; // where quillfern, its libraries and quillfern-host come from (bin_dir unless told)
    std::vector<std::string> app_env;  // added to env for the app alone (--env)

    std::string log(const std::string& name) const { return (root / name).string(); }
};

std::string read_line_from(int fd, std::chrono::seconds limit) {
    std::string text;
    const auto end = Clock::now() + limit;
    while (text.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c[256];
        const ssize_t n = ::read(fd, c, sizeof c);
        if (n <= 0) break;
        text.append(c, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

void start_session(Session& s) {
    // Xvfb picks a free display and writes its number on the pipe we give it.
    int display_pipe[2];
    if (::pipe(display_pipe)) fail("pipe");
    std::vector<std::string> xvfb = {"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                                     "1280x800x24", "-nolisten", "tcp", "-noreset"};
    if (!s.display.empty()) xvfb.insert(xvfb.begin() + 1, s.display);
    s.xvfb = spawn(xvfb,
                   {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                   s.log("xvfb.log"), s.log("xvfb.log"));
    ::close(display_pipe[1]);
    const std::string number = read_line_from(display_pipe[0], 30s);
    ::close(display_pipe[0]);
    g_session_pids.push_back(s.xvfb);
    if (number.empty()) fail("Xvfb did not start");
    s.display = ":" + number;

    // A private session bus, as a desktop session has (the tray needs one).
    int bus_pipe[2];
    if (::pipe(bus_pipe)) fail("pipe");
    s.dbus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(bus_pipe[1])},
                   {"PATH=/usr/bin:/bin"}, s.log("dbus.log"), s.log("dbus.log"));
    g_session_pids.push_back(s.dbus);
    ::close(bus_pipe[1]);
    s.bus = read_line_from(bus_pipe[0], 30s);
    ::close(bus_pipe[0]);
    if (s.bus.empty()) fail("dbus-daemon did not start");

    const std::string h = s.home;
    for (const char* dir : {"/.local/share", "/.config", "/.cache", "/run"}) fs::create_directories(h + dir);
    ::chmod((h + "/run").c_str(), 0700);
    s.env = {"DISPLAY=" + s.display,
             "HOME=" + h,
             "XDG_DATA_HOME=" + h + "/.local/share",
             "XDG_CONFIG_HOME=" + h + "/.config",
             "XDG_CACHE_HOME=" + h + "/.cache",
             "XDG_RUNTIME_DIR=" + h + "/run",
             "DBUS_SESSION_BUS_ADDRESS=" + s.bus,
             "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
}

// Puts the real host (or the tap in front of it) beside the app's copy.
void place_host(const Session& s, bool tap, const std::string& fifo) {
    const fs::path host = s.app_dir / "quillfern-host";
    std::error_code ec;
    fs::remove(host, ec);
    if (!tap) {
        fs::create_symlink(s.app_from / "quillfern-host", host);
        return;
    }
    // Written beside and renamed into place: whatever is left at `host` (the
    // link to the build's own host) is replaced, never written through.
    const fs::path written = s.app_dir / "quillfern-host.tap";
    std::ofstream script(written, std::ios::trunc);
    script << "#!/bin/sh\nexec '" << (s.bin_dir / "fast_path").string() << "' --tap '"
           << (s.bin_dir / "quillfern-host").string() << "' '" << fifo << "' \"$@\"\n";
    script.close();
    fs::permissions(written, fs::perms::owner_all);
    fs::rename(written, host);
}

struct AppRun {
    pid_t pid = -1;
    Clock::time_point started;
};

AppRun start_app(const Session& s) {
    std::error_code ec;
    fs::remove(s.data_dir + "/cli.json", ec);
    AppRun run;
    run.started = Clock::now();
    std::vector<std::string> env = s.env;
    env.insert(env.end(), s.app_env.begin(), s.app_env.end());
    run.pid = spawn({(s.app_dir / "quillfern").string()}, env, s.log("app.out"), s.log("app.err"));
    return run;
}

// Ms from the start until `list 1` was answered; nothing when it never was.
std::optional<double> wait_answering(const Session& s, const AppRun& run) {
    const auto end = run.started + kServeLimit;
    while (Clock::now() < end) {
        if (fs::exists(s.data_dir + "/cli.json")) {
            auto answer = ask_app(s.data_dir, {"list", "1"});
            if (answer && answer->code == 0) return ms_between(run.started, Clock::now());
        }
        std::this_thread::sleep_for(500us);
    }
    return std::nullopt;
}

void stop_app(const AppRun& run) {
    const auto family = descendants(run.pid);
    stop(run.pid);
    wait_gone(family, 10s);
}

bool drawer_visible(const Session& s) {
    const std::string out = s.log("xdotool.out");
    std::error_code ec;
    fs::remove(out, ec);
    const pid_t pid = spawn({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$"}, s.env, out, out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !read_file(out).empty();
}

void press_open_shortcut(const Session& s) {
    const pid_t pid = spawn({"xdotool", "key", "ctrl+alt+v"}, s.env, s.log("xdotool.out"), s.log("xdotool.out"));
    ::waitpid(pid, nullptr, 0);
}

// ---- The host alone ------------------------------------------------------------------

// quillfern-host on its pipes: requests out, replies timed as they come in.
class HostLink {
public:
    HostLink(const Session& s) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) fail("pipe");
        m_pid = spawn({(s.app_from / "quillfern-host").string(), "--data-dir", s.data_dir, "--app-version", QF_APP_VERSION},
                      s.env, "", s.log("host.err"), in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        m_reader = std::thread([this] { read_loop(); });
    }
    ~HostLink() {
        ::close(m_in);
        m_reader.join();
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A request line, made ahead so that a timing covers the host's work only.
    struct Request {
        int id;
        std::string line;
    };
    Request make(const std::string& method, const qf::Json& params) {
        const int id = ++m_next;
        return {id, qf::json_dump(qf::Json{{"id", id}, {"method", method}, {"params", params}}) + "\n"};
    }
    // Writes the request; answers its id once the whole line is written.
    int send(const std::string& method, const qf::Json& params) { return send(make(method, params)); }
    int send(const Request& request) {
        const std::string& line = request.line;
        const int id = request.id;
        for (size_t done = 0; done < line.size();) {
            const ssize_t w = ::write(m_in, line.data() + done, line.size() - done);
            if (w <= 0) fail("the host stopped reading");
            done += static_cast<size_t>(w);
        }
        return id;
    }
    // When the reply to `id` came, and whether it was a result.
    std::pair<Clock::time_point, bool> wait_reply(int id) {
        const auto end = Clock::now() + 120s;
        while (Clock::now() < end) {
            {
                std::lock_guard lock(m_mutex);
                auto found = m_replies.find(id);
                if (found != m_replies.end()) return found->second;
            }
            std::this_thread::sleep_for(100us);
        }
        fail("the host did not answer request " + std::to_string(id));
    }

private:
    void read_loop() {
        std::string partial;
        char buffer[65536];
        for (ssize_t n; (n = ::read(m_out, buffer, sizeof buffer)) > 0;) {
            const auto now = Clock::now();
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                auto value = qf::json_parse(std::string_view(partial.data(), end));
                if (!value || !value->is_object() || !value->contains("id")) continue;
                std::lock_guard lock(m_mutex);
                m_replies[(*value)["id"].get<int>()] = {now, value->contains("result")};
            }
        }
    }
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    int m_next = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::map<int, std::pair<Clock::time_point, bool>> m_replies;
};

// ---- The command-line verbs -------------------------------------------------------------

struct Verb {
    std::vector<std::string> args;
    std::string input;  // piped in (save, format, recipe)
};

std::string verb_name(const Verb& verb) {
    std::string name;
    for (const auto& a : verb.args) name += (name.empty() ? "" : " ") + a;
    return name;
}

// Every verb, those that change the history in pairs that undo each other
// (pin/unpin, pause/resume, save/delete), those that open a window last.
std::vector<Verb> all_verbs() {
    const TextMaker maker(42);
    return {{{"list", "1"}, ""},
            {{"list"}, ""},
            {{"list", "1000"}, ""},
            {{"count"}, ""},
            {{"help"}, ""},
            {{"search", maker.word(3)}, ""},
            {{"search", maker.word(40), maker.word(90)}, ""},
            {{"search", maker.word(300)}, ""},
            {{"search", "has:link"}, ""},
            {{"search", "cc"}, ""},
            {{"search", "b"}, ""},
            {{"search", "-has:number"}, ""},
            {{"search", "app:App 7", maker.word(3)}, ""},
            {{"copy", "1"}, ""},
            {{"pin", "2"}, ""},
            {{"unpin", "2"}, ""},
            {{"pause", "30"}, ""},
            {{"resume"}, ""},
            {{"pause"}, ""},
            {{"resume"}, ""},
            {{"format", "UPPERCASE"}, "a text to change\n"},
            {{"recipe", "Trim whitespace,Title Case"}, "  a text to change  \n"},
            {{"save"}, "saved by the benchmark\n"},
            {{"delete", "1"}, ""},
            {{"open"}, ""},
            {{"snippets"}, ""},
            {{"emoji"}, ""},
            {{"notes"}, ""}};
}

struct VerbFigures {
    std::vector<double> process_ms, socket_ms, host_ms;
    size_t printed = 0;  // bytes of the answer's text
    std::string load;
};

// Each verb `calls` times as `quillfern <verb>` (its output to a file, its
// input from one), then over the control socket alone; the views once each,
// with a pause after (they open windows). Answers nothing when the app
// failed a call.
void time_verbs_in_app(const Session& s, int calls, std::vector<std::pair<Verb, VerbFigures>>& table) {
    const std::string input_path = s.log("verb.in");
    for (auto& [verb, figures] : table) {
        const bool view = verb.args[0] == "open" || verb.args[0] == "snippets" || verb.args[0] == "emoji" ||
                          verb.args[0] == "notes";
        const int n = view ? 1 : calls;
        {
            std::ofstream in(input_path, std::ios::trunc | std::ios::binary);
            in << verb.input;
        }
        std::vector<std::string> argv = {(s.app_dir / "quillfern").string()};
        argv.insert(argv.end(), verb.args.begin(), verb.args.end());
        for (int i = 0; i < n; ++i) {
            const int input_fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto from = Clock::now();
            const pid_t pid = spawn(argv, s.env, s.log("verb.out"), s.log("verb.err"), input_fd);
            int status = 0;
            ::waitpid(pid, &status, 0);
            figures.process_ms.push_back(ms_between(from, Clock::now()));
            ::close(input_fd);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                fail("quillfern " + verb_name(verb) + " failed; see " + s.log("verb.err"));
            if (view) std::this_thread::sleep_for(kSettle);
        }
        for (int i = 0; i < n; ++i) {
            const auto from = Clock::now();
            auto answer = ask_app(s.data_dir, verb.args, verb.input);
            figures.socket_ms.push_back(ms_between(from, Clock::now()));
            if (!answer || answer->code != 0) fail("the app did not answer " + verb_name(verb));
            figures.printed = answer->text.size();
            if (view) std::this_thread::sleep_for(kSettle);
        }
        figures.load = load_average();
    }
}

// The host's own `cli` answer to each verb on its pipes, the app stopped.
void time_verbs_in_host(const Session& s, int calls, std::vector<std::pair<Verb, VerbFigures>>& table) {
    HostLink host(s);
    host.wait_reply(host.send("count", qf::Json::object()));
    for (auto& [verb, figures] : table) {
        for (int i = 0; i < calls; ++i) {
            const auto request = host.make("cli", {{"args", verb.args}, {"input", verb.input}});
            const auto from = Clock::now();
            const auto reply = host.wait_reply(host.send(request));
            figures.host_ms.push_back(ms_between(from, reply.first));
            if (!reply.second) fail("the host refused cli " + verb_name(verb));
        }
    }
}

int run_verbs(Session& s, int clips, int calls) {
    const std::string load_before = load_average();
    std::vector<std::pair<Verb, VerbFigures>> table;
    for (auto& verb : all_verbs()) table.emplace_back(std::move(verb), VerbFigures{});
    place_host(s, false, "");
    AppRun app = start_app(s);
    if (!wait_answering(s, app)) fail("the app did not answer; see " + s.log("app.err"));
    std::this_thread::sleep_for(kSettle);
    time_verbs_in_app(s, calls, table);
    stop_app(app);
    time_verbs_in_host(s, calls, table);
    std::printf("\nload average before %s, after %s; %d clips, %d calls a verb (views: 1)\n", load_before.c_str(),
                load_average().c_str(), clips, calls);
    std::printf("%-34s %9s  %-26s %-12s %-12s %s\n", "verb", "printed", "process median (min-max)", "socket",
                "host", "load after");
    for (const auto& [verb, f] : table) {
        std::printf("%-34s %9zu  %-26s %-12s %-12s %s\n", verb_name(verb).substr(0, 34).c_str(), f.printed,
                    (fixed(percentile(f.process_ms, 0.5), 2) + " (" + fixed(percentile(f.process_ms, 0), 1) + "-" +
                     fixed(percentile(f.process_ms, 1), 1) + ")")
                        .c_str(),
                    fixed(percentile(f.socket_ms, 0.5), 2).c_str(), fixed(percentile(f.host_ms, 0.5), 2).c_str(),
                    f.load.c_str());
    }
    stop(s.dbus);
    stop(s.xvfb);
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return 0;
}

// ---- Report ---------------------------------------------------------------------------

struct Figure {
    std::string name;
    std::string value;
    std::string goal;  // empty: a figure shown beside the others, with no goal of its own
    bool met = false;
};

std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

}  // namespace

// ---- Beside the floor ------------------------------------------------------------------

// What webkit_floor printed: a bare WebKitGTK view set up as the app's, shown
// and then idle (PSS, and each page once).
struct Floor {
    std::optional<double> shown_mib, shown_once, idle_mib, idle_once;
};

// Runs webkit_floor (beside this program) in the session, once the app has
// stopped, so its figures come from the same run and the same machine;
// `asking` gives its page one message to its program (--message).
Floor run_webkit_floor(const Session& s, bool asking = false) {
    Floor out;
    const fs::path program = s.bin_dir / "webkit_floor";
    if (!fs::exists(program)) return out;
    const std::string name = asking ? "webkit_floor_message" : "webkit_floor";
    const std::string log = s.log(name + ".out");
    std::vector<std::string> argv{program.string()};
    if (asking) argv.push_back("--message");
    const pid_t pid = spawn(argv, s.env, log, s.log(name + ".err"));
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        char when[16] = {};
        double mib = 0, once = 0;
        if (std::sscanf(line.c_str(), "bare WebKitGTK view, %15[a-z]: %lf MiB PSS", when, &mib) != 2) continue;
        std::optional<double> each;
        const size_t at = line.find("each page once: ");
        if (at != std::string::npos && std::sscanf(line.c_str() + at + 16, "%lf", &once) == 1) each = once;
        if (std::string(when) == "shown") {
            out.shown_mib = mib;
            out.shown_once = each;
        } else if (std::string(when) == "idle") {
            out.idle_mib = mib;
            out.idle_once = each;
        }
    }
    return out;
}

// The app's memory beside the bare view's (each page once, the figure that
// does not move with other programs sharing the libraries), idle and with the
// drawer shown, and the store's size beside its text.
std::vector<Figure> figures_beside_floor(const Floor& floor, const Floor& asking, std::optional<double> idle_once,
                                         std::optional<double> shown_mib, std::optional<double> shown_once,
                                         const StoreSize& history, const StoreSize& short_lines, int clips) {
    std::vector<Figure> out;
    const auto beside = [&](const char* name, std::optional<double> app_mib, std::optional<double> app_once,
                            std::optional<double> bare_mib, std::optional<double> bare_once, double allowance) {
        if (!app_once || !bare_once) {
            out.push_back({name, "n/a (no figure from " + std::string(app_once ? "webkit_floor" : "the app") + ")",
                           "<= bare view + " + fixed(allowance, 0) + " MiB", false});
            return;
        }
        const double above = *app_once - *bare_once;
        out.push_back({name,
                       "app " + fixed(*app_once) + " MiB" + (app_mib ? " (PSS " + fixed(*app_mib) + ")" : "") +
                           ", bare view " + fixed(*bare_once) + " MiB" +
                           (bare_mib ? " (PSS " + fixed(*bare_mib) + ")" : "") + ": " + fixed(above) + " above",
                       "<= bare view + " + fixed(allowance, 0) + " MiB", above <= allowance});
    };
    beside("idle, each page once, beside the floor", std::nullopt, idle_once, floor.idle_mib, floor.idle_once,
           kGoalIdleAboveFloorMiB);
    // What WebKitGTK adds as soon as a page asks its program anything, shown
    // beside the goals without one of its own: part of the app's figure
    // above the bare view that no page of the app can avoid.
    if (floor.idle_once && asking.idle_once && idle_once)
        out.push_back({"idle, bare view whose page asks once",
                       fixed(*asking.idle_once) + " MiB each page once, " +
                           fixed(*asking.idle_once - *floor.idle_once) + " above the bare view; the app " +
                           fixed(*idle_once - *asking.idle_once) + " above it",
                       "", false});
    beside("drawer shown, each page once, beside it", shown_mib, shown_once, floor.shown_mib, floor.shown_once,
           kGoalShownAboveFloorMiB);
    const auto store = [&](const StoreSize& size) {
        const double ratio =
            size.text_bytes ? static_cast<double>(size.disk_bytes) / static_cast<double>(size.text_bytes) : 0;
        return fixed(size.disk_bytes / 1e6) + " MB for " + fixed(size.text_bytes / 1e6) + " MB of text in " +
               std::to_string(clips) + " clips (" + fixed(ratio, 2) + " times)";
    };
    // The goal is set for short clips; the run's history (4 to 40 words)
    // holds more text than the goal allows, so it is shown beside it only.
    out.push_back({"store of short lines beside its text", store(short_lines),
                   "<= " + fixed(kGoalStoreMB, 0) + " MB at 100,000 clips",
                   clips == 100'000 && short_lines.disk_bytes / 1e6 <= kGoalStoreMB});
    out.push_back({"store of this run's history beside its text", store(history), "", false});
    return out;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--tap") return run_tap(argc, argv);

    int clips = kDefaultClips, starts = kDefaultStarts, calls = kDefaultCalls;
    bool memory_only = false, breakdown = false, verbs = false;
    std::string display, app_from;
    std::vector<std::string> app_env;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--memory") {
            memory_only = true;
            continue;
        }
        if (name == "--verbs") {
            verbs = true;
            continue;
        }
        if (name == "--display" && i + 1 < argc) {
            display = std::string(":") + argv[++i];
            continue;
        }
        if (name == "--bin" && i + 1 < argc) {
            app_from = argv[++i];
            continue;
        }
        if (name == "--env" && i + 1 < argc) {
            app_env.emplace_back(argv[++i]);
            if (app_env.back().find('=') == std::string::npos) fail("--env wants NAME=VALUE");
            continue;
        }
        if (name == "--breakdown") {
            breakdown = true;
            continue;
        }
        if (i + 1 >= argc) fail("no value after " + name);
        const int value = std::atoi(argv[++i]);
        if (name == "--clips") clips = value;
        else if (name == "--starts") starts = std::max(1, value);
        else if (name == "--calls") calls = std::max(1, value);
        else
            fail("unknown argument " + name +
                 " (--clips N, --starts N, --calls N, --memory, --breakdown, --verbs, --display N, --bin DIR, --env NAME=VALUE)");
    }
    if (memory_only) starts = 1;
    ::signal(SIGPIPE, SIG_IGN);

    Session s;
    std::string pattern = (fs::temp_directory_path() / "qffast-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder");
    s.root = pattern;
    s.home = (s.root / "home").string();
    s.data_dir = s.home + "/.local/share/com.quillfernapp.desktop";
    s.bin_dir = fs::canonical("/proc/self/exe").parent_path();
    s.app_from = app_from.empty() ? s.bin_dir : fs::canonical(app_from);
    s.display = display;
    s.app_env = app_env;
    s.app_dir = s.root / "app";
    fs::create_directories(s.app_dir);
    fs::create_directories(s.data_dir);
    // The program finds its host and libraries beside its own file, so it is
    // copied (a link would lead back to the build folder).
    for (const auto& entry : fs::directory_iterator(s.app_from)) {
        const std::string name = entry.path().filename();
        if (name == "quillfern" || (name.rfind("quillfern", 0) == 0 && entry.path().extension() == ".so"))
            fs::copy_file(entry.path(), s.app_dir / name);
    }
    const std::string load_before = load_average();
    std::printf("fast_path: %d clips, %d starts, %d calls; scratch %s\n", clips, starts, calls, s.root.c_str());
    std::fflush(stdout);

    const auto built_from = Clock::now();
    const uint64_t text_bytes = build_history(s.data_dir, clips);
    std::printf("history built in %.1f s\n", ms_between(built_from, Clock::now()) / 1000);
    std::fflush(stdout);
    StoreSize short_lines;
    if (!verbs) {
        const auto short_from = Clock::now();
        const fs::path short_dir = s.root / "short-lines";
        fs::create_directories(short_dir);
        fs::permissions(short_dir, fs::perms::owner_all, fs::perm_options::replace);
        short_lines = short_lines_store(short_dir.string(), clips);
        std::printf("store of short lines built in %.1f s\n", ms_between(short_from, Clock::now()) / 1000);
        std::fflush(stdout);
    }

    start_session(s);
    if (verbs) return run_verbs(s, clips, calls);
    std::vector<Figure> figures;

    // Start to command line answering, then the command-line call and the
    // idle memory on the last start.
    place_host(s, false, "");
    std::vector<double> start_ms;
    AppRun app;
    for (int i = 0; i < starts; ++i) {
        if (i) stop_app(app);
        app = start_app(s);
        auto answered = wait_answering(s, app);
        if (!answered) fail("the app did not answer; see " + s.log("app.err"));
        start_ms.push_back(*answered);
        std::printf("  start %d: %.1f ms\n", i + 1, *answered);
        std::fflush(stdout);
        if (i + 1 < starts) std::this_thread::sleep_for(1s);
    }
    std::this_thread::sleep_for(kSettle);

    std::vector<double> call_ms;
    for (int i = 0; i < calls && !memory_only; ++i) {
        const auto from = Clock::now();
        const pid_t pid = spawn({(s.app_dir / "quillfern").string(), "list", "1"}, s.env, s.log("client.out"),
                                s.log("client.err"));
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double took = ms_between(from, Clock::now());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("quillfern list 1 failed; see " + s.log("client.err"));
        call_ms.push_back(took);
    }

    // The drawer shown once and hidden again, then a quiet spell. Should it
    // be open already, that counts as shown; a press that shows nothing is
    // tried again, and the figure says which one showed it.
    bool shown = drawer_visible(s);
    int shown_on_press = shown ? 0 : 1;
    for (int press = 1; press <= 3 && !shown; ++press) {
        press_open_shortcut(s);
        for (int i = 0; i < 100 && !shown; ++i) {
            shown = drawer_visible(s);
            if (!shown) std::this_thread::sleep_for(50ms);
        }
        if (shown) shown_on_press = press;
    }
    std::this_thread::sleep_for(4s);
    // The drawer shown: measured as the bare view is, just before it hides.
    std::optional<double> shown_mib, shown_once;
    if (shown) {
        const auto family = descendants(app.pid);
        shown_mib = 0;
        for (pid_t pid : family) *shown_mib += pss_mib(pid);
        shown_once = qf::bench::footprint_mib(family);
    }
    if (shown) {
        press_open_shortcut(s);
        for (int i = 0; i < 100 && drawer_visible(s); ++i) std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(5s);
    double total_mib = 0;
    std::string parts;
    const auto family = descendants(app.pid);
    const auto footprint = qf::bench::footprint_mib(family);
    for (pid_t pid : family) {
        const double mib = pss_mib(pid);
        total_mib += mib;
        parts += (parts.empty() ? "" : ", ") + process_name(pid) + " " + fixed(mib);
    }
    if (breakdown) {
        std::printf("PSS by mapping (MiB):\n");
        for (pid_t pid : family) print_breakdown(pid);
    }
    stop_app(app);
    const Floor floor = run_webkit_floor(s);
    const Floor asking = run_webkit_floor(s, true);
    const StoreSize history{folder_bytes(s.data_dir), text_bytes};
    const std::vector<Figure> beside =
        figures_beside_floor(floor, asking, footprint, shown_mib, shown_once, history, short_lines, clips);
    const Figure memory{"idle memory (PSS, app + host + web)",
                        fixed(total_mib) + " MiB [" + parts + "]; each page once: " +
                            (footprint ? fixed(*footprint) + " MiB" : std::string("n/a")) +
                            (!shown                ? " (the drawer never showed)"
                             : shown_on_press == 0 ? " (the drawer was open before the first press)"
                             : shown_on_press > 1  ? " (the drawer showed on press " + std::to_string(shown_on_press) + ")"
                                                        : ""),
                        "<= " + fixed(kGoalMemoryMiB, 0) + " MiB", shown && total_mib <= kGoalMemoryMiB};
    const auto print_figure = [](const Figure& f) {
        if (f.goal.empty()) std::printf("%-42s %s\n", f.name.c_str(), f.value.c_str());
        else
            std::printf("%-42s %-60s goal %-22s %s\n", f.name.c_str(), f.value.c_str(), f.goal.c_str(),
                        f.met ? "met" : "NOT met");
    };
    if (memory_only) {
        std::printf("\nload average before %s, after %s; %d clips\n", load_before.c_str(), load_average().c_str(), clips);
        print_figure(memory);
        for (const Figure& f : beside) print_figure(f);
        stop(s.dbus);
        stop(s.xvfb);
        std::error_code ec;
        fs::remove_all(s.root, ec);
        return 0;
    }

    // Capture, with the tap in the host's place.
    const std::string fifo = (s.root / "events.fifo").string();
    if (::mkfifo(fifo.c_str(), 0600)) fail("cannot make " + fifo);
    std::vector<double> capture_ms;
    int kept = 0, rule_keeps = 0, made_stored = 0;
    {
        EventTimes events(fifo);
        place_host(s, true, fifo);
        app = start_app(s);
        if (!wait_answering(s, app)) fail("the app with the tap did not answer; see " + s.log("app.err"));
        std::this_thread::sleep_for(kSettle);
        ClipboardOwner owner(s.display);
        for (int i = 0; i < kCaptureCopies; ++i) {
            const size_t before = events.count();
            const auto taken = owner.take("fast path capture " + std::to_string(i) + " " + std::to_string(::getpid()));
            std::optional<Clock::time_point> committed;
            const auto end = taken + kEventLimit;
            while (!committed && Clock::now() < end) {
                owner.serve_until(std::min(end, Clock::now() + 1ms));
                committed = events.wait_for(before, 0ms);
            }
            if (committed) capture_ms.push_back(ms_between(taken, *committed));
            owner.serve_until(Clock::now() + 100ms);
        }
        // Copies 50 ms apart; the store says which it kept.
        const std::string marker = "keptcopy" + std::to_string(::getpid()) + "x";
        const auto copy_text = [&](int i) { return marker + std::to_string(i) + " at fifty milliseconds"; };
        std::vector<Time> owned_at;  // the server's time of each owner change
        auto next = Clock::now();
        for (int i = 0; i < kCaptureCopies; ++i) {
            owner.take(copy_text(i));
            owned_at.push_back(owner.taken_at_server());
            next += kKeptSpacing;
            owner.serve_until(next);
        }
        owner.serve_until(Clock::now() + kSettle);
        auto listed = ask_app(s.data_dir, {"list", std::to_string(kCaptureCopies * 2)});
        if (!listed) fail("the app did not list its clips");
        const auto stored = [&](int i) { return listed->text.find(copy_text(i)) != std::string::npos; };
        for (int i = 0; i < kCaptureCopies; ++i) made_stored += stored(i) ? 1 : 0;
        // This program may itself be held up on a busy machine, so that a
        // copy comes within the coalescing delay of the one before, which
        // the rule then folds into it: the copies the rule keeps follow from
        // when the owner really changed (the server's own times).
        for (int i = 0; i < kCaptureCopies;) {
            int last = i;
            while (last + 1 < kCaptureCopies &&
                   static_cast<long>(owned_at[static_cast<size_t>(last) + 1] - owned_at[static_cast<size_t>(i)]) <=
                       static_cast<long>(qf::kCoalesceDelayMs.count()))
                ++last;
            ++rule_keeps;
            kept += stored(last) ? 1 : 0;
            i = last + 1;
        }
        stop_app(app);
    }

    // The host alone on the same history.
    double store_ms = 0, store_again_ms = 0, other_ms = 0, big_ms = 0;
    {
        HostLink host(s);
        host.wait_reply(host.send("count", qf::Json::object()));
        TextMaker maker(7);
        const std::string big = maker.big(kBigTextBytes);
        const qf::Json params = {{"text", big}, {"source", "Bench"}, {"origin", "/usr/bin/bench"}};
        // The lines are made before each clock starts, as the shell has its
        // line made before it writes it: only the host is timed.
        const auto store = host.make("copied", params);
        const auto store_again = host.make("copied", params);
        auto from = Clock::now();
        auto first = host.wait_reply(host.send(store));
        store_ms = ms_between(from, first.first);
        from = Clock::now();
        auto again = host.wait_reply(host.send(store_again));
        store_again_ms = ms_between(from, again.first);
        if (!first.second || !again.second) fail("the host refused the 10 MB text; see " + s.log("host.err"));
        const auto other =
            host.make("copied", {{"text", maker.big(kBigTextBytes)}, {"source", "Bench"}, {"origin", "/usr/bin/bench"}});
        from = Clock::now();
        const int big_id = host.send(other);
        const auto asked = Clock::now();
        const int count_id = host.send("count", qf::Json::object());
        other_ms = ms_between(asked, host.wait_reply(count_id).first);
        big_ms = ms_between(from, host.wait_reply(big_id).first);
    }

    const double start_median = percentile(start_ms, 0.5);
    const double call_median = percentile(call_ms, 0.5);
    const double capture_median = percentile(capture_ms, 0.5);
    const double capture_p99 = percentile(capture_ms, 0.99);
    figures.push_back({"store a 10 MB text", fixed(store_ms, 0) + " ms", "<= " + fixed(kGoalStoreMs, 0) + " ms",
                       store_ms <= kGoalStoreMs});
    figures.push_back({"the same 10 MB text again", fixed(store_again_ms, 0) + " ms",
                       "<= " + fixed(kGoalStoreMs, 0) + " ms", store_again_ms <= kGoalStoreMs});
    figures.push_back({"count while a 10 MB text is stored", fixed(other_ms, 0) + " ms (the store took " +
                                                                  fixed(big_ms, 0) + " ms)",
                       "<= " + fixed(kGoalOtherRequestMs, 0) + " ms", other_ms <= kGoalOtherRequestMs});
    figures.push_back({"start to command line answering", fixed(start_median) + " ms median of " +
                                                               std::to_string(start_ms.size()) + " (" +
                                                               fixed(percentile(start_ms, 0)) + " to " +
                                                               fixed(percentile(start_ms, 1)) + ")",
                       "<= " + fixed(kGoalStartMs, 0) + " ms", start_median <= kGoalStartMs});
    figures.push_back({"one command-line call (quillfern list 1)", fixed(call_median) + " ms median of " +
                                                                        std::to_string(call_ms.size()) + " (" +
                                                                        fixed(percentile(call_ms, 0)) + " to " +
                                                                        fixed(percentile(call_ms, 1)) + ")",
                       "<= " + fixed(kGoalCallMs, 0) + " ms", call_median <= kGoalCallMs});
    figures.push_back({"capture, owner change to committed",
                       fixed(capture_median) + " ms median, p99 " + fixed(capture_p99) + " (" +
                           std::to_string(capture_ms.size()) + " of " + std::to_string(kCaptureCopies) + " committed)",
                       "<= " + fixed(kGoalCaptureMedianMs, 0) + " ms, p99 <= " + fixed(kGoalCaptureP99Ms, 0),
                       capture_median >= 0 && capture_median <= kGoalCaptureMedianMs &&
                           capture_p99 <= kGoalCaptureP99Ms &&
                           capture_ms.size() == static_cast<size_t>(kCaptureCopies)});
    figures.push_back({"copies kept at 50 ms spacing",
                       std::to_string(kept) + " of the " + std::to_string(rule_keeps) + " the 40 ms rule keeps (" +
                           std::to_string(made_stored) + " of " + std::to_string(kCaptureCopies) + " made stored)",
                       std::to_string(kGoalKept) + " of 100", kept >= kGoalKept});
    figures.push_back(memory);
    figures.insert(figures.end(), beside.begin(), beside.end());

    std::printf("\nload average before %s, after %s; %d clips\n", load_before.c_str(), load_average().c_str(), clips);
    for (const auto& f : figures) print_figure(f);

    stop(s.dbus);
    stop(s.xvfb);
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return 0;
}
