// SPDX-License-Identifier: MIT
// Capture latency: from starting `xclip` with a new text to the listener's
// `copied` request, over 200 copies; prints the median and the 99th
// percentile. Needs an X display: run it as
//   xvfb-run -a build/bin/capture_latency
// The host stands in as a recorder that answers at once, so the time to the
// host's `clipsChanged` adds the host's own store time to these figures.
#include <sys/wait.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/listener.h"
#include "core/host_caller.h"
#include "platform/linux/x11_clipboard.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCopies = 200;
constexpr auto kGiveUp = std::chrono::seconds(5);

class RecordingHost final : public qf::HostCaller {
public:
    qf::Result<qf::Json> call(std::string_view method, qf::Json params) override {
        if (method == "copied") {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({params.value("text", ""), Clock::now()});
            m_wake.notify_all();
        }
        return qf::Json{{"id", "x"}};
    }
    // When the text `text` arrived; nothing when it did not within kGiveUp.
    std::optional<Clock::time_point> wait_for(const std::string& text) {
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> at;
        m_wake.wait_for(lock, kGiveUp, [&] {
            for (const auto& [t, when] : m_seen)
                if (t == text) at = when;
            return at.has_value();
        });
        return at;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::pair<std::string, Clock::time_point>> m_seen;
};

bool xclip(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fputs("capture_latency: needs an X display (run it under xvfb-run -a)\n", stderr);
        return 2;
    }
    qf::X11Clipboard clipboard;
    RecordingHost host;
    auto app = std::make_shared<qf::App>();
    app->platform.clipboard = &clipboard;
    app->host = &host;
    std::jthread listener([app](std::stop_token stop) { qf::run_clipboard_listener(app, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<double> ms;
    for (int i = 0; i < kCopies; ++i) {
        const std::string text = "copy-" + std::to_string(i);
        const auto start = Clock::now();
        if (!xclip(text)) {
            std::fputs("capture_latency: xclip failed\n", stderr);
            return 1;
        }
        auto at = host.wait_for(text);
        if (!at) {
            std::fprintf(stderr, "capture_latency: copy %d never arrived\n", i);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // keep copies apart
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("capture latency over %d copies: median %.1f ms, p99 %.1f ms (40 ms of it is the coalescing delay)\n",
                kCopies, median, p99);
    listener.request_stop();
    return 0;
}
