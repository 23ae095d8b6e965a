// SPDX-License-Identifier: MIT
// Copied-picture latency: a 4K screenshot (3840 x 2160) put on the clipboard
// as image/png by `xclip`, taken in by the real listener, planned, handed to
// the real quillfern-host and stored; timed from the clipboard's owner change
// (seen on an X connection of this program's own, through XFixes) and from
// starting `xclip`, to the host's `picturesAdded` event coming out of its pipe.
// Each copy differs in a few pixels so the host stores a new picture each
// time. Prints the median and the worst of the copies, the median size of
// the copied PNG files and of the pictures stored, then the steps alone: the
// decode, the plan keeping the copied PNG, the plan encoding the picture
// afresh (as for a bitmap copy) and the encode. Needs an X display:
//   xvfb-run -a build/bin/picture_latency
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/capture_queue.h"
#include "clipboard/listener.h"
#include "core/host.h"
#include "app/host_events.h"
#include "pictures/copied_pictures.h"
#include "common/picture_codec.h"
#include "platform/linux/posix/linux_environment.h"
#include "platform/linux/posix/posix_process.h"
#include "platform/linux/posix/posix_threads.h"
#include "platform/linux/x11/x11_clipboard.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCopies = 20;
constexpr uint32_t kWidth = 3840, kHeight = 2160;
constexpr auto kGiveUp = std::chrono::seconds(10);
constexpr auto kBetweenCopies = std::chrono::milliseconds(300);
// How often the owner watch looks whether it is to stop.
constexpr int kStopCheckMs = 50;

// A screenshot-like picture: flat window areas, a title bar, lines of
// "text" strokes, a gradient and a photo-like noisy area; `n` changes a
// small mark in a corner.
std::vector<uint8_t> screenshot(int n) {
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
            uint8_t r = 240, g = 240, b = 244;
            if (y < 40) { r = 40; g = 44; b = 52; }                       // top bar
            else if (x < 300) { r = 228; g = 230; b = 236; }                // side panel
            if (y >= 120 && y < 1800 && x >= 360 && x < 2400 && (y % 28) < 14 && ((x / 9) % 7) != 0 &&
                ((x * 31 + y * 17) % 97) < 60) {
                r = g = b = 30;                                              // text strokes
            }
            if (x >= 2500 && y >= 200 && y < 900) {                          // gradient
                r = uint8_t(x / 16); g = uint8_t(y / 4); b = 160;
            }
            if (x >= 2500 && y >= 1000 && y < 2000) {                        // photo
                seed = seed * 1103515245 + 12345;
                r = uint8_t(120 + (x / 8 % 60) + (seed >> 27));
                g = uint8_t(90 + (y / 8 % 70) + ((seed >> 22) & 15));
                b = uint8_t(70 + ((seed >> 16) & 31));
            }
            p[0] = r; p[1] = g; p[2] = b; p[3] = 255;
        }
    }
    for (uint32_t y = kHeight - 20; y < kHeight; ++y)
        for (uint32_t x = 0; x < 64; ++x) px[(size_t(y) * kWidth + x) * 4] = uint8_t(n * 8 + x);
    return px;
}

// The PNG a screenshot tool would offer: libpng's defaults.
std::string default_png(const std::vector<uint8_t>& px) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Times of marks, in order, with a wait for the next one.
class Marks {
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

// The host's output on its way to the reader thread, timing `picturesAdded`.
class WatchedOutput final : public qf::PipeReader {
public:
    WatchedOutput(std::unique_ptr<qf::PipeReader> inner, Marks& marks) : m_inner(std::move(inner)), m_marks(marks) {}
    qf::Result<size_t> read(std::span<char> buffer) override {
        auto n = m_inner->read(buffer);
        if (!n || n.value() == 0) return n;
        const auto now = Clock::now();
        m_partial.append(buffer.data(), n.value());
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos; m_partial.erase(0, end + 1)) {
            if (std::string_view(m_partial.data(), end).find("\"event\":\"picturesAdded\"") != std::string_view::npos)
                m_marks.note(now);
        }
        return n;
    }

private:
    std::unique_ptr<qf::PipeReader> m_inner;
    Marks& m_marks;
    std::string m_partial;
};

// Notes each change of the CLIPBOARD selection's owner, as the listener sees
// it, until `stop`: it waits on the connection itself (an event is noted as
// soon as it comes) and looks at `stop` between waits.
void watch_owner(Display* display, Marks& owners, const std::stop_token& stop) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) return;
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard, XFixesSetSelectionOwnerNotifyMask);
    while (!stop.stop_requested()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XFixesSelectionNotify) owners.note(Clock::now());
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        (void)::poll(&connection, 1, kStopCheckMs);
    }
}

// Starts xclip serving `file` as image/png; it stays until it loses the
// clipboard, so the one before it ends as this one takes over.
std::vector<pid_t> g_xclips;
bool xclip(const std::string& file) {
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", file.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xclip", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    g_xclips.push_back(pid);
    return true;
}

// xclip forks into the background, so the last one still serving is no
// child of ours: giving the clipboard to nobody makes it end.
void stop_xclips() {
    for (pid_t pid : g_xclips) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    if (Display* display = XOpenDisplay(nullptr)) {
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), None, CurrentTime);
        XCloseDisplay(display);
    }
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void report(std::vector<double> ms, const char* what) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s over %zu copies: median %.1f ms, worst %.1f ms\n", what, ms.size(), ms[ms.size() / 2], ms.back());
}

template <class F>
double median_ms(int runs, F work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(ms_between(start, Clock::now()));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The host started for the run, and the thread reading its output (timing
// `picturesAdded`). The reader ends when the host's output does: at the end
// the host's input is closed (it is killed after a grace), then the reader
// is joined, so nothing of the run is used after it is gone.
class HostReading {
public:
    HostReading(qf::AppHandle app, std::shared_ptr<qf::AppState> state, std::unique_ptr<qf::PipeReader> output)
        : m_state(std::move(state)),
          m_reader([app = std::move(app), output = std::move(output), pending = m_state->pending]() mutable {
              qf::host_reader_thread(std::move(app), std::move(output), std::move(pending), qf::react_to_host_event);
          }) {}
    ~HostReading() {
        qf::stop_host(*m_state);
        m_reader.join();
    }
    HostReading(const HostReading&) = delete;
    HostReading& operator=(const HostReading&) = delete;

private:
    std::shared_ptr<qf::AppState> m_state;
    std::thread m_reader;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The copies timed end to end, then the steps alone. Every thread it starts
// is stopped and joined before it returns, in the reverse order of their
// start: the listener and the store, the owner watch, the host and its
// reader; then the clipboard's own threads as it goes.
int measure(const std::filesystem::path& self, const std::string& data_dir, const std::vector<std::string>& files) {
    std::error_code ec;
    qf::PosixProcess process;
    auto spawned = process.spawn({(self.parent_path() / "quillfern-host").string(), "--data-dir", data_dir,
                                  "--app-version", "bench"});
    if (!spawned) {
        std::fprintf(stderr, "picture_latency: cannot start the host: %s\n", spawned.error().c_str());
        return 1;
    }
    Marks added, owners;
    qf::LinuxEnvironment env;
    qf::X11Clipboard clipboard;
    qf::PosixThreads threads(0);
    auto app = std::make_shared<qf::App>();
    auto state = std::make_shared<qf::AppState>();
    state->clock = &qf::system_clock();
    state->host_stdin = std::move(spawned->input);
    state->host_process = std::move(spawned->process);
    app->state = state;
    app->host = state.get();
    app->platform.clipboard = &clipboard;
    app->platform.clock = &qf::system_clock();
    app->platform.environment = &env;
    app->platform.threads = &threads;
    app->process_id = static_cast<uint32_t>(::getpid());
    HostReading host(app, state, std::make_unique<WatchedOutput>(std::move(spawned->output), added));
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("picture_latency: cannot open the display\n", stderr);
        return 1;
    }
    std::jthread owner_watch(
        [display = display.get(), &owners](std::stop_token stop) { watch_owner(display, owners, stop); });
    // The listener queues each copy it reads and a thread of its own stores
    // it, as in the app; the listener ends first and closes the queue.
    qf::CaptureQueue queue{qf::system_clock()};
    std::jthread store([app, &queue] { qf::store_captures(app, queue); });
    std::jthread listener([app, &queue](std::stop_token stop) { qf::run_clipboard_listener(app, stop, queue); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<double> from_owner, from_xclip;
    for (int i = 0; i < kCopies; ++i) {
        const size_t added_before = added.count(), owners_before = owners.count();
        const auto start = Clock::now();
        if (!xclip(files[i])) {
            std::fputs("picture_latency: xclip failed\n", stderr);
            return 1;
        }
        auto owned = owners.wait_for(owners_before);
        auto stored = added.wait_for(added_before);
        if (!owned || !stored) {
            std::fprintf(stderr, "picture_latency: no picturesAdded for copy %d\n", i);
            return 1;
        }
        from_owner.push_back(ms_between(*owned, *stored));
        from_xclip.push_back(ms_between(start, *stored));
        std::this_thread::sleep_for(kBetweenCopies);
    }
    report(from_owner, "owner change -> picturesAdded");
    report(from_xclip, "xclip start  -> picturesAdded");
    std::vector<uintmax_t> copied_bytes, stored_bytes;
    for (const auto& file : files) copied_bytes.push_back(std::filesystem::file_size(file, ec));
    for (const auto& entry : std::filesystem::directory_iterator(data_dir + "/items", ec))
        stored_bytes.push_back(entry.file_size(ec));
    if (stored_bytes.empty()) return 1;
    std::sort(copied_bytes.begin(), copied_bytes.end());
    std::sort(stored_bytes.begin(), stored_bytes.end());
    std::printf("sizes: copied PNG median %ju bytes, stored picture median %ju bytes (%zu stored), %.2f times\n",
                copied_bytes[copied_bytes.size() / 2], stored_bytes[stored_bytes.size() / 2], stored_bytes.size(),
                double(stored_bytes[stored_bytes.size() / 2]) / double(copied_bytes[copied_bytes.size() / 2]));

    // The steps alone, for where the time goes: the last picture is still
    // on offer from xclip.
    listener.request_stop();
    listener.join();
    std::ifstream in(files.back(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    auto picture = qf::decode_png(png);
    if (!picture) return 1;
    std::optional<std::string> encoded;
    const double transfer = median_ms(5, [&] { (void)clipboard.read_picture(); });
    const double decode = median_ms(5, [&] { (void)qf::decode_png(png); });
    const double encode = median_ms(5, [&] { encoded = qf::encode_png_rgba(kWidth, kHeight, picture->rgba); });
    const double shrink = median_ms(5, [&] { (void)qf::shrink_rgba(kWidth, kHeight, picture->rgba, 1600); });
    const double chunks = median_ms(5, [&] { (void)qf::png_picture_chunks(png); });
    int round = 0;
    const double plan = median_ms(5, [&] {
        auto copy = picture.value();
        copy.rgba[size_t(++round) * 4] ^= 0xFF;  // a new picture each time
        qf::plan_copied_picture(app, std::move(copy), qf::Json::object());
    });
    // New pictures again, each with the PNG it came as.
    std::vector<std::pair<qf::RgbaPicture, std::string>> copies;
    for (int i = 0; i < 5; ++i) {
        auto pixels = screenshot(kCopies + i);
        std::string file = default_png(pixels);
        copies.emplace_back(qf::RgbaPicture{kWidth, kHeight, std::move(pixels)}, std::move(file));
    }
    size_t next_copy = 0;
    const double plan_kept = median_ms(5, [&] {
        auto& [pixels, file] = copies[next_copy++];
        qf::plan_copied_picture(app, std::move(pixels), qf::Json::object(), std::move(file));
    });
    std::printf("alone: reading the clipboard %.1f ms (%zu bytes), decode %.1f ms, the plan to the host's answer "
                "keeping the copied PNG %.1f ms (of it picking its chunks %.1f ms), encoding afresh as for a bitmap "
                "copy %.1f ms (of it encode %.1f ms, %zu bytes), shrink to 1600 %.1f ms\n",
                transfer, png.size(), decode, plan_kept, chunks, plan, encode, encoded ? encoded->size() : 0, shrink);
    return 0;
}

int run() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fputs("picture_latency: cannot find its own folder\n", stderr);
        return 1;
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "qfbench-pictures-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::fprintf(stderr, "picture_latency: cannot make a scratch folder: %s\n", std::strerror(errno));
        return 1;
    }
    // The app data folder the shell derives from XDG_DATA_HOME is the host's data folder.
    ::setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    const std::string data_dir = scratch + "/com.quillfernapp.desktop";
    std::filesystem::create_directories(data_dir, ec);

    std::printf("making %d screenshots of %ux%u...\n", kCopies, kWidth, kHeight);
    std::vector<std::string> files;
    for (int i = 0; i < kCopies; ++i) {
        files.push_back(scratch + "/shot-" + std::to_string(i) + ".png");
        std::ofstream(files.back(), std::ios::binary) << default_png(screenshot(i));
    }

    // The host's data folder goes once the host has ended.
    const int code = measure(self, data_dir, files);
    std::filesystem::remove_all(scratch, ec);
    return code;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fputs("picture_latency: needs an X display (run it under xvfb-run -a)\n", stderr);
        return 2;
    }
    const int code = run();
    stop_xclips();
    return code;
}
