// SPDX-License-Identifier: MIT
// Keyword expansion on a real X server, with the real listener (XInput 2 raw
// keys), clipboard and XTest, and a recorder in the host's place that knows
// the keyword ";addr" (waiting for a delimiter) and answers a text at once.
// The text goes to the small GTK application of the tests (text_client,
// built beside this program), which stamps each change of its text.
//   xvfb-run -a build/bin/expansion_latency
// Prints:
// - the time from sending the space that ends ";addr" to the expansion's text
//   arriving in the application, over 30 expansions (median and worst); the
//   expansion's own waits (3 ms after each of the 6 Backspaces, 30 ms before
//   Ctrl+V) are 48 ms of it;
// - the CPU time of the listener's two threads (qf-keys, qf-expansion) while
//   10 keys a second are typed for 20 s, as a share of one core.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/host_caller.h"
#include "keys/expansion.h"
#include "platform/linux/posix/posix_threads.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_keyboard_hook.h"
#include "platform/linux/x11/xtest_input.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kExpansions = 30;
constexpr const char* kBody = "12 Main Street";
// The expansion's own waits before its Ctrl+V: 6 Backspaces 3 ms apart, then 30 ms.
constexpr double kOwnWaitsMs = 6 * 3 + 30;
// paste_over_keyword holds the keyboard and the clipboard about 630 ms.
constexpr auto kBetweenExpansions = 900ms;
constexpr auto kTypingTime = 20s;
constexpr auto kKeyGap = 100ms;  // 10 keys a second
constexpr auto kGiveUp = 5s;

class RecordingHost final : public qf::HostCaller {
public:
    qf::Result<qf::Json> call(std::string_view method, qf::Json) override {
        if (method == "keywords") return qf::Json::parse(R"([{"id":"s1","keyword":";addr","waitsForDelimiter":true}])");
        if (method == "expandKeyword") return qf::Json{{"text", kBody}, {"fields", false}};
        return qf::Json(nullptr);
    }
};

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Change {
    int64_t ns;
    std::string text;
};

std::vector<Change> read_changes(const std::string& log) {
    std::ifstream in(log);
    std::vector<Change> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        auto text = qf::json_parse(std::string_view(line).substr(space + 1));
        if (text && text->is_string()) out.push_back({std::stoll(line.substr(0, space)), text->get<std::string>()});
    }
    return out;
}

// CPU time of this process's threads named `names`, in nanoseconds.
int64_t thread_cpu_ns(const std::vector<std::string>& names) {
    int64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        std::ifstream stat(dir + "/schedstat");
        int64_t run_ns = 0;
        stat >> run_ns;
        total += run_ns;
    }
    closedir(tasks);
    return total;
}

pid_t start_client(const std::string& program, const std::string& log) {
    const char* argv[] = {program.c_str(), log.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
    const auto give_up = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

int main() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fputs("expansion_latency: cannot find its own folder\n", stderr);
        return 1;
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "qfbench-expansion-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::fputs("expansion_latency: cannot make a scratch folder\n", stderr);
        return 1;
    }
    const std::string log = scratch + "/client.log";
    const pid_t client = start_client((self.parent_path() / "text_client").string(), log);
    if (client <= 0 || !wait_for([&] { return !read_changes(log).empty(); }, 20s)) {
        std::fputs("expansion_latency: the text client did not start or get the focus (build text_client)\n", stderr);
        return 1;
    }

    qf::X11Clipboard clipboard;
    qf::XTestInput shell_keys;
    qf::XTestInput user_keys;  // the user's typing; XTest too, so the hook is told to take it
    qf::X11KeyboardHook hook({"", true});
    RecordingHost host;
    static qf::PosixThreads threads(0);
    auto app = std::make_shared<qf::App>();
    app->platform.threads = &threads;
    app->platform.clipboard = &clipboard;
    app->platform.input = &shell_keys;
    app->platform.keyboard_hook = &hook;
    app->host = &host;
    qf::start_keyword_listener(app, true);
    std::this_thread::sleep_for(200ms);

    int status = 0;
    std::vector<double> ms;
    for (int i = 1; i <= kExpansions; ++i) {
        (void)user_keys.type_text(";addr");
        std::this_thread::sleep_for(20ms);
        const int64_t sent = monotonic_ns();
        (void)user_keys.type_text(" ");
        int64_t arrived = 0;
        const bool done = wait_for(
            [&] {
                for (const Change& c : read_changes(log))
                    if (c.ns > sent && occurrences(c.text, kBody) == static_cast<size_t>(i)) arrived = c.ns;
                return arrived != 0;
            },
            kGiveUp);
        if (!done) {
            std::fprintf(stderr, "expansion_latency: expansion %d never arrived\n", i);
            status = 1;
            break;
        }
        ms.push_back(static_cast<double>(arrived - sent) / 1e6);
        std::this_thread::sleep_for(kBetweenExpansions);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("space -> expansion in the application over %zu expansions: median %.1f ms, worst %.1f ms; "
                    "beyond the expansion's own %.0f ms of waits: median %.1f ms, worst %.1f ms\n",
                    ms.size(), median, ms.back(), kOwnWaitsMs, median - kOwnWaitsMs, ms.back() - kOwnWaitsMs);
    }

    if (status == 0) {
        const std::vector<std::string> threads = {"qf-keys", std::string(qf::kExpansionWorkerThreadName)};
        const std::string letters = "the quick brown fox jumps over a lazy dog ";
        const int64_t cpu_before = thread_cpu_ns(threads);
        const auto start = Clock::now();
        size_t typed = 0;
        for (auto next = start; Clock::now() - start < kTypingTime; next += kKeyGap, ++typed) {
            std::this_thread::sleep_until(next);
            (void)user_keys.type_text(std::string(1, letters[typed % letters.size()]));
        }
        const double wall_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        const int64_t cpu = thread_cpu_ns(threads) - cpu_before;
        std::printf("listener CPU while typing %zu keys at 10 a second: %.3f ms over %.1f s = %.4f%% of one core\n",
                    typed, static_cast<double>(cpu) / 1e6, wall_ns / 1e9, 100.0 * static_cast<double>(cpu) / wall_ns);
    }

    qf::start_keyword_listener(app, false);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    std::filesystem::remove_all(scratch, ec);
    return status;
}
