// SPDX-License-Identifier: MIT
// Capture latency over 200 copies, each a new text put on the clipboard by
// `xclip`; prints the median and the 99th percentile. Needs an X display:
//   xvfb-run -a build/bin/capture_latency              (listener only)
//   xvfb-run -a build/bin/capture_latency --real-host  (listener, link, host)
// The first mode times from starting `xclip` to the listener's `copied`
// request, with a recorder in the host's place that answers at once. The
// second starts the real quillfern-host beside this program on a scratch data
// folder, links it as the app does (AppState and the reader thread) and times
// from starting `xclip` to the host's `clipsChanged` event coming out of its
// pipe, so the host's own store time is included.
#include <sys/wait.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/listener.h"
#include "core/host.h"
#include "core/host_caller.h"
#include "platform/linux/posix_process.h"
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

// When each `clipsChanged` event came out of the host's pipe.
class EventTimes {
public:
    void note(Clock::time_point at) {
        std::lock_guard lock(m_mutex);
        m_times.push_back(at);
        m_wake.notify_all();
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    // The time of event number `index` (from 0); nothing when it did not come within kGiveUp.
    std::optional<Clock::time_point> wait_for(size_t index) {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, kGiveUp, [&] { return m_times.size() > index; })) return std::nullopt;
        return m_times[index];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Clock::time_point> m_times;
};

// The host's output on its way to the app's reader thread: every byte is
// passed on unchanged, and each whole line holding the event is timed the
// moment it is read.
class WatchedOutput final : public qf::PipeReader {
public:
    WatchedOutput(std::unique_ptr<qf::PipeReader> inner, EventTimes& times) : m_inner(std::move(inner)), m_times(times) {}
    qf::Result<size_t> read(std::span<char> buffer) override {
        auto n = m_inner->read(buffer);
        if (!n || n.value() == 0) return n;
        const auto now = Clock::now();
        m_partial.append(buffer.data(), n.value());
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos; m_partial.erase(0, end + 1)) {
            const std::string_view line(m_partial.data(), end);
            if (line.find("\"event\":\"clipsChanged\"") != std::string_view::npos) m_times.note(now);
        }
        return n;
    }

private:
    std::unique_ptr<qf::PipeReader> m_inner;
    EventTimes& m_times;
    std::string m_partial;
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

void report(std::vector<double> ms, const char* what) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("%s over %zu copies: median %.1f ms, p99 %.1f ms (40 ms of it is the coalescing delay)\n", what,
                ms.size(), median, p99);
}

int with_recorder(qf::X11Clipboard& clipboard) {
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
    report(std::move(ms), "xclip -> copied (recorder host)");
    listener.request_stop();
    return 0;
}

int with_real_host(qf::X11Clipboard& clipboard) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fputs("capture_latency: cannot find its own folder\n", stderr);
        return 1;
    }
    const std::string host_program = (self.parent_path() / "quillfern-host").string();
    std::string scratch = (std::filesystem::temp_directory_path() / "qfbench-capture-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::fprintf(stderr, "capture_latency: cannot make a scratch folder: %s\n", std::strerror(errno));
        return 1;
    }
    qf::PosixProcess process;
    auto spawned = process.spawn({host_program, "--data-dir", scratch, "--app-version", "bench"});
    if (!spawned) {
        std::fprintf(stderr, "capture_latency: cannot start %s: %s\n", host_program.c_str(), spawned.error().c_str());
        std::filesystem::remove_all(scratch, ec);
        return 1;
    }
    auto app = std::make_shared<qf::App>();
    auto state = std::make_shared<qf::AppState>();
    state->host_stdin = std::move(spawned->input);
    state->host_process = std::move(spawned->process);
    app->state = state;
    app->host = state.get();
    app->platform.clipboard = &clipboard;
    EventTimes events;
    // The reader ends when the host does, which is when this process ends.
    std::thread([app, output = std::make_shared<std::unique_ptr<qf::PipeReader>>(
                          std::make_unique<WatchedOutput>(std::move(spawned->output), events)),
                 pending = state->pending]() mutable { qf::host_reader_thread(app, std::move(*output), pending); })
        .detach();
    std::jthread listener([app](std::stop_token stop) { qf::run_clipboard_listener(app, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int failed = 0;
    std::vector<double> ms;
    for (int i = 0; i < kCopies && !failed; ++i) {
        const size_t before = events.count();
        const auto start = Clock::now();
        if (!xclip("real-host-copy-" + std::to_string(i))) {
            std::fputs("capture_latency: xclip failed\n", stderr);
            failed = 1;
            break;
        }
        auto at = events.wait_for(before);
        if (!at) {
            std::fprintf(stderr, "capture_latency: no clipsChanged for copy %d\n", i);
            failed = 1;
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // keep copies apart
    }
    if (!failed) report(std::move(ms), "xclip -> clipsChanged (real host)");
    listener.request_stop();
    listener.join();
    std::filesystem::remove_all(scratch, ec);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fputs("capture_latency: needs an X display (run it under xvfb-run -a)\n", stderr);
        return 2;
    }
    const bool real_host = argc == 2 && std::strcmp(argv[1], "--real-host") == 0;
    if (argc > 2 || (argc == 2 && !real_host)) {
        std::fputs("usage: capture_latency [--real-host]\n", stderr);
        return 2;
    }
    qf::X11Clipboard clipboard;
    const int code = real_host ? with_real_host(clipboard) : with_recorder(clipboard);
    // The host link's reader may still be running: end without destructors under it.
    std::fflush(nullptr);
    std::_Exit(code);
}
