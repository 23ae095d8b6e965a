// SPDX-License-Identifier: MIT
// Capture under a real X server: the clipboard listener with the X11
// clipboard, reporting to a recorder in the host's place (answers at once) or
// to the real quillfern-host (--real-host: started from this program's folder
// on a scratch data folder and linked as the app links it, so the store's
// commit is included). Needs an X display:
//   xvfb-run -a build/bin/capture_latency [--real-host]
//     latency: 200 copies by `xclip`, 60 ms apart, timed from the owner change
//     (seen by an XFixes watcher of this program's own) to the `copied`
//     answer; median and 99th percentile. Then copies kept at 50 ms spacing:
//     100 copies by the tests' small clipboard owner, 50 ms apart, and how
//     many of them reached the host.
//   xvfb-run -a build/bin/capture_latency --bursts N [--spacing MS] [--copies N]
//                                          [--client owner|xclip] [--real-host]
//     N bursts of copies (default 100 copies 10 ms apart, by the small owner)
//     and in how many the copy on the clipboard when the burst ended is the
//     newest one the host got within 3 s (with --real-host: the newest stored
//     row, asked with `page`).
//   --host-delay MS: `copied` is answered MS later, as by a slow or busy host.
//   --rules N (with --real-host): N enabled capture rules first, each with a
//     program, a word and a pattern condition that no copy matches, so every
//     copy runs every rule to its end; compare with a run without it.
//   --reading: meanwhile a thread reads a 1920 x 1080 screenshot of text over
//     and over with the real recognisers, in the system's idle class, as the
//     picture-text worker does; compare with a run without it.
#include <sys/wait.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/capture_queue.h"
#include "clipboard/listener.h"
#include "common/threads.h"
#include "platform/linux/posix/posix_threads.h"
#include "pictures/ocr.h"
#include "platform/linux/ocr/opencv_face_detector.h"
#include "platform/linux/ocr/tesseract_text_recognizer.h"
#include "text_screenshot.h"
#include "core/host.h"
#include "core/host_caller.h"
#include "integration/support/clipboard_owner.h"
#include "platform/linux/posix/posix_process.h"
#include "platform/linux/x11/x11_clipboard.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kLatencyCopies = 200;
constexpr auto kLatencySpacing = 60ms;
constexpr int kKeptCopies = 100;
constexpr auto kKeptSpacing = 50ms;
constexpr auto kGiveUp = 5s;
constexpr auto kBurstSettle = 3s;  // how long after a burst its last copy may take

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Stands in the host's place, or in front of the real host: records each
// `copied` text with the time its answer came.
class Recorder final : public qf::HostCaller {
public:
    Recorder(qf::HostCaller* inner, std::chrono::milliseconds delay) : m_inner(inner), m_delay(delay) {}

    qf::Result<qf::Json> call(std::string_view method, qf::Json params) override {
        const std::string text = method == "copied" ? params.value("text", "") : "";
        if (method == "copied" && m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
        qf::Result<qf::Json> reply = m_inner ? m_inner->call(method, std::move(params)) : qf::Json{{"id", "x"}};
        if (method == "copied") {
            std::lock_guard lock(m_mutex);
            if (reply) m_seen.push_back({text, Clock::now()});
            else ++m_failed;
            m_wake.notify_all();
        }
        return reply;
    }
    // When `text` was answered; nothing when it was not within `limit`.
    std::optional<Clock::time_point> wait_for(const std::string& text, Clock::duration limit = kGiveUp) {
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> at;
        m_wake.wait_for(lock, limit, [&] {
            for (const auto& [t, when] : m_seen)
                if (t == text) at = when;
            return at.has_value();
        });
        return at;
    }
    // Waits until the newest text answered is `text`; answers the newest.
    std::string wait_newest(const std::string& text, Clock::duration limit) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, limit, [&] { return !m_seen.empty() && m_seen.back().first == text; });
        return m_seen.empty() ? std::string() : m_seen.back().first;
    }
    size_t distinct_starting(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& [t, when] : m_seen)
            if (t.starts_with(prefix)) texts.push_back(t);
        std::sort(texts.begin(), texts.end());
        return static_cast<size_t>(std::unique(texts.begin(), texts.end()) - texts.begin());
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }
    int failed() {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    qf::HostCaller* m_inner;
    std::chrono::milliseconds m_delay;  // a slower host's time to answer `copied`
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::pair<std::string, Clock::time_point>> m_seen;
    int m_failed = 0;
};

// When the clipboard's owner changed, as an X client of its own sees it.
class OwnerChanges {
public:
    bool start() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return false;
        int event_base = 0, error_base = 0;
        if (!XFixesQueryExtension(m_display, &event_base, &error_base)) return false;
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        XSync(m_display, False);
        std::thread([this, event_base] {
            while (true) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != event_base + XFixesSelectionNotify) continue;
                std::lock_guard lock(m_mutex);
                m_times.push_back(Clock::now());
                m_wake.notify_all();
            }
        }).detach();  // ends with the process
        return true;
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    std::optional<Clock::time_point> wait_for(size_t index) {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, kGiveUp, [&] { return m_times.size() > index; })) return std::nullopt;
        return m_times[index];
    }

private:
    Display* m_display = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Clock::time_point> m_times;
};

// Starts `xclip` putting `text` on the clipboard; answers the pid of the
// shell around it (which ends once xclip owns the clipboard), or -1.
pid_t start_xclip(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

bool ended_well(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void report(std::vector<double> ms, const char* what) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("%s over %zu copies: median %.1f ms, p99 %.1f ms\n", what, ms.size(), median, p99);
}

// The listener and what it reports to, running for the life of the process.
struct Rig {
    std::unique_ptr<qf::X11Clipboard> clipboard = std::make_unique<qf::X11Clipboard>();
    std::shared_ptr<qf::AppState> state;  // the real host's link, when there is one
    std::unique_ptr<Recorder> recorder;
    std::string scratch;
    qf::PosixThreads threads{0};
    // The listener queues each copy it reads and a thread of its own stores
    // it, as in the app; the listener ends first and closes the queue.
    qf::CaptureQueue queue{qf::system_clock()};
    std::jthread store;
    std::jthread listener;

    bool start(bool real_host, std::chrono::milliseconds host_delay) {
        auto app = std::make_shared<qf::App>();
        app->platform.clipboard = clipboard.get();
        app->platform.clock = &qf::system_clock();
        app->platform.threads = &threads;
        if (real_host && !link_host()) return false;
        recorder = std::make_unique<Recorder>(state.get(), host_delay);
        app->host = recorder.get();
        store = std::jthread([app, this] { qf::store_captures(app, queue); });
        listener = std::jthread([app, this](std::stop_token stop) { qf::run_clipboard_listener(app, stop, queue); });
        std::this_thread::sleep_for(200ms);  // watching by now
        return true;
    }

    bool link_host() {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            std::fputs("capture_latency: cannot find its own folder\n", stderr);
            return false;
        }
        const std::string host_program = (self.parent_path() / "quillfern-host").string();
        scratch = (std::filesystem::temp_directory_path() / "qfbench-capture-XXXXXX").string();
        if (!::mkdtemp(scratch.data())) {
            std::fprintf(stderr, "capture_latency: cannot make a scratch folder: %s\n", std::strerror(errno));
            scratch.clear();
            return false;
        }
        static qf::PosixProcess process;
        auto spawned = process.spawn({host_program, "--data-dir", scratch, "--app-version", "bench"});
        if (!spawned) {
            std::fprintf(stderr, "capture_latency: cannot start %s: %s\n", host_program.c_str(),
                         spawned.error().c_str());
            return false;
        }
        state = std::make_shared<qf::AppState>();
        state->clock = &qf::system_clock();
        state->host_stdin = std::move(spawned->input);
        state->host_process = std::move(spawned->process);
        // The reader ends when the host does, which is when this process ends.
        std::thread([state = state, output = std::make_shared<std::unique_ptr<qf::PipeReader>>(std::move(spawned->output)),
                     pending = state->pending]() mutable {
            auto reader_app = std::make_shared<qf::App>();
            reader_app->state = state;
            reader_app->host = state.get();
            qf::host_reader_thread(reader_app, std::move(*output), pending, [](const qf::AppHandle&, const qf::HostEvent&) {});
        }).detach();
        return true;
    }

    // The newest stored row's text as the host pages it; empty without a host.
    std::string newest_stored() {
        if (!state) return {};
        auto rows = state->call("page", qf::Json{{"limit", 1}});
        if (!rows || !rows->is_array() || rows->empty()) return {};
        return rows.value()[0].value("preview", "");
    }

    ~Rig() {
        std::error_code ec;
        if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
    }
};

// Capture rules no copy matches: each checks its program, its words and its
// pattern, so all of them run on every copy.
bool add_rules(Rig& rig, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        qf::Json rule = {{"id", ""}, {"name", "Rule " + n}, {"enabled", true},
                         {"sourceContains", "-Program" + n}, {"textContains", "invoice" + n + " | receipt" + n + " -draft"},
                         {"pattern", "^INV-" + n + "-\\d{4,}$"}, {"addToLabel", "Work"}};
        auto saved = rig.state->call("saveRule", qf::Json{{"rule", rule}});
        if (!saved) {
            std::fprintf(stderr, "capture_latency: saveRule failed: %s\n", saved.error().c_str());
            return false;
        }
    }
    if (count > 0) std::printf("%d enabled capture rules\n", count);
    return true;
}

int latency_and_kept(Rig& rig, bool real_host) {
    OwnerChanges changes;
    if (!changes.start()) {
        std::fputs("capture_latency: cannot watch the clipboard\n", stderr);
        return 1;
    }
    std::vector<double> from_change, from_start;
    for (int i = 0; i < kLatencyCopies; ++i) {
        const std::string text = "latency-copy-" + std::to_string(i);
        const size_t before = changes.count();
        const auto start = Clock::now();
        if (!ended_well(start_xclip(text))) {
            std::fputs("capture_latency: xclip failed\n", stderr);
            return 1;
        }
        const auto changed = changes.wait_for(before);
        const auto at = rig.recorder->wait_for(text);
        if (!changed || !at) {
            std::fprintf(stderr, "capture_latency: copy %d never arrived\n", i);
            return 1;
        }
        from_change.push_back(ms_between(*changed, *at));
        from_start.push_back(ms_between(start, *at));
        std::this_thread::sleep_for(kLatencySpacing);
    }
    const char* to = real_host ? "committed (real host)" : "copied (recorder host)";
    report(from_change, (std::string("owner change -> ") + to).c_str());
    report(from_start, (std::string("xclip start -> ") + to).c_str());

    qf::test::TestClipboardOwner owner("");
    if (!owner.ok()) {
        std::fputs("capture_latency: cannot own the clipboard\n", stderr);
        return 1;
    }
    const size_t first_change = changes.count();
    const auto start = Clock::now();
    for (int i = 0; i < kKeptCopies; ++i) {
        std::this_thread::sleep_until(start + i * kKeptSpacing);
        owner.own({{"UTF8_STRING", "kept-copy-" + std::to_string(i)}});
    }
    rig.recorder->wait_for("kept-copy-" + std::to_string(kKeptCopies - 1));
    std::this_thread::sleep_for(500ms);  // a late capture would have come by now

    // A loaded machine may hold this program up, so that a copy comes within
    // the coalescing delay of the one before: the rule folds those. Which
    // copies it keeps follows from when the owner really changed.
    std::vector<Clock::time_point> at;
    for (int i = 0; i < kKeptCopies; ++i) {
        const auto changed = changes.wait_for(first_change + i);
        if (!changed) {
            std::fputs("capture_latency: an owner change was not seen\n", stderr);
            return 1;
        }
        at.push_back(*changed);
    }
    size_t expected = 0, kept = 0;
    for (size_t i = 0; i < at.size();) {
        size_t last = i;
        while (last + 1 < at.size() && at[last + 1] - at[i] <= qf::kCoalesceDelayMs) ++last;
        ++expected;
        if (rig.recorder->wait_for("kept-copy-" + std::to_string(last), 0s)) ++kept;
        i = last + 1;
    }
    std::printf("copies kept at %lld ms spacing: %zu of the %zu the coalescing rule keeps (%d made, %zu reached the "
                "host)\n",
                static_cast<long long>(kKeptSpacing.count()), kept, expected, kKeptCopies,
                rig.recorder->distinct_starting("kept-copy-"));
    return 0;
}

int bursts(Rig& rig, int count, int copies, std::chrono::milliseconds spacing, bool xclip) {
    qf::test::TestClipboardOwner owner("");
    OwnerChanges changes;
    if ((!xclip && !owner.ok()) || !changes.start()) {
        std::fputs("capture_latency: cannot own or watch the clipboard\n", stderr);
        return 1;
    }
    qf::X11Clipboard reader;  // what the clipboard holds when a burst ends
    int kept = 0, not_last = 0, newest_made_last = 0;
    std::vector<std::string> misses;
    for (int b = 0; b < count; ++b) {
        const std::string prefix = "burst-" + std::to_string(b) + "-copy-";
        std::vector<pid_t> started;
        const auto start = Clock::now();
        for (int i = 0; i < copies; ++i) {
            std::this_thread::sleep_until(start + i * spacing);
            if (xclip) started.push_back(start_xclip(prefix + std::to_string(i)));
            else owner.own({{"UTF8_STRING", prefix + std::to_string(i)}});
        }
        for (pid_t pid : started) (void)ended_well(pid);
        if (xclip) {
            // xclip takes the clipboard from a child after its parent has
            // ended, so children started close together may take it out of
            // order and late: wait until the owner stays put.
            for (size_t seen = changes.count();; seen = changes.count()) {
                std::this_thread::sleep_for(300ms);
                if (changes.count() == seen) break;
            }
        }
        const std::string made_last = prefix + std::to_string(copies - 1);
        auto held = reader.read_text();
        const std::string last = held ? held.value() : made_last;
        if (last != made_last) ++not_last;
        std::string newest = rig.recorder->wait_newest(last, kBurstSettle);
        if (rig.state && newest == last) newest = rig.newest_stored();
        if (newest == made_last) ++newest_made_last;
        if (newest == last) {
            ++kept;
        } else {
            misses.push_back("burst " + std::to_string(b) + ": newest \"" + newest + "\", on the clipboard \"" +
                             last + "\"");
        }
    }
    std::printf("bursts of %d copies %lld ms apart by %s: the copy on the clipboard at the end was the newest %s in "
                "%d of %d bursts\n",
                copies, static_cast<long long>(spacing.count()), xclip ? "xclip" : "a small owner",
                rig.state ? "stored" : "reported", kept, count);
    if (not_last)
        std::printf("  in %d bursts an earlier copy than the last one made held the clipboard at the end; the newest "
                    "was the last one made in %d bursts\n",
                    not_last, newest_made_last);
    for (const auto& miss : misses) std::printf("  missed: %s\n", miss.c_str());
    if (rig.recorder->failed()) std::printf("  copied requests that failed: %d\n", rig.recorder->failed());
    return 0;
}

// Reads the text screenshot again and again at the worker's priority until
// `stop`; counts the readings done.
struct BackgroundReading {
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::filesystem::path picture;

    bool start() {
        auto shot = qf::bench::make_text_screenshot();
        if (!shot) return false;
        picture = std::filesystem::temp_directory_path() / ("qf-capture-reading-" + std::to_string(::getpid()) + ".png");
        std::ofstream(picture, std::ios::binary) << shot->png;
        std::thread([this] {
            qf::lower_this_thread_priority();
            auto recognizer = qf::TesseractTextRecognizer::for_this_user();
            qf::OpencvFaceDetector faces;
            while (!stop) {
                (void)qf::recognize_picture(&recognizer, &faces, picture.string());
                ++done;
            }
        }).detach();
        return true;
    }
};

int usage() {
    std::fputs("usage: capture_latency [--real-host [--rules N]] [--host-delay MS] [--reading]\n"
               "       capture_latency --bursts N [--spacing MS] [--copies N] [--client owner|xclip] [--real-host]\n"
               "                       [--host-delay MS]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fputs("capture_latency: needs an X display (run it under xvfb-run -a)\n", stderr);
        return 2;
    }
    bool real_host = false, xclip = false, reading = false;
    int burst_count = 0, copies = 100, rules = 0;
    long spacing_ms = 10, host_delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--real-host") real_host = true;
        else if (arg == "--reading") reading = true;
        else if (arg == "--bursts" && has_value) burst_count = std::atoi(argv[++i]);
        else if (arg == "--copies" && has_value) copies = std::atoi(argv[++i]);
        else if (arg == "--spacing" && has_value) spacing_ms = std::atol(argv[++i]);
        else if (arg == "--host-delay" && has_value) host_delay_ms = std::atol(argv[++i]);
        else if (arg == "--rules" && has_value) rules = std::atoi(argv[++i]);
        else if (arg == "--client" && has_value) {
            const std::string client = argv[++i];
            if (client != "owner" && client != "xclip") return usage();
            xclip = client == "xclip";
        } else {
            return usage();
        }
    }
    if (burst_count < 0 || copies < 1 || spacing_ms < 0 || host_delay_ms < 0 || rules < 0 || (rules > 0 && !real_host)) return usage();

    BackgroundReading background;
    if (reading) {
        if (!background.start()) return 1;
        std::printf("reading a text screenshot meanwhile, in the idle class\n");
    }
    std::printf("machine load average: %s\n", load_average().c_str());
    std::fflush(stdout);
    int code = 1;
    {
        Rig rig;
        if (rig.start(real_host, std::chrono::milliseconds(host_delay_ms)) && add_rules(rig, rules)) {
            code = burst_count > 0
                       ? bursts(rig, burst_count, copies, std::chrono::milliseconds(spacing_ms), xclip)
                       : latency_and_kept(rig, real_host);
        }
        if (reading) {
            background.stop = true;
            std::printf("screenshots read meanwhile: %d\n", background.done.load());
            std::error_code removed;
            std::filesystem::remove(background.picture, removed);
        }
        std::printf("machine load average: %s\n", load_average().c_str());
        // The scratch folder goes with the rig; the listener and the host's
        // reader may still run: end without destructors under them.
        std::error_code ec;
        if (!rig.scratch.empty()) std::filesystem::remove_all(rig.scratch, ec);
        std::fflush(nullptr);
        std::_Exit(code);
    }
}
