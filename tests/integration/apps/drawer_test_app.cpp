// SPDX-License-Identifier: MIT
// The drawer and the notice cards on the real GTK web shell, started by
// drawer_test.cpp under Xvfb with a window manager and two monitors. It runs
// the app's own drawer and notice code (windows/drawer.h, windows/hud.h)
// with a host that records what it is asked, drives the pointer with
// xdotool, and prints one line per step ("<STEP> <json>"): OPENED (the
// drawer on the monitor under the pointer), FOCUS (another window took the
// focus), RESIZE (a drag of the grip and the saves it caused, each timed
// from the drawer's height changes), CLOSE (a close request as the window
// manager sends it), HUD (a card under the pointer, held on screen while it is
// looked at: the card's life is taken from a clock the driver controls) and
// HUDGONE. Steps wait on what they look for, never on the machine's speed.
// "TIMEOUT" and exit code 3 when a step does not finish in time.
//
//   drawer_test_app [--screenshot PATH]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "config/app_config.h"
#include "core/app.h"
#include "app/commands.h"
#include "platform/linux/gtk/gtk_web_shell.h"
#include "platform/linux/posix/posix_threads.h"
#include "windows/drawer.h"
#include "windows/hud.h"

#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace qf::test {
EmbeddedAssetTable integration_pages();
}

namespace {

using Steady = std::chrono::steady_clock;

constexpr guint kWatchdogMs = 120'000;
constexpr auto kReportWait = std::chrono::seconds(45);
constexpr auto kSettle = std::chrono::milliseconds(600);
constexpr int kDragPx = 100;
constexpr int kDragSteps = 4;
constexpr const char* kNoticeText = "Paste Stack cleared";

long ms_between(Steady::time_point a, Steady::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A host that answers null to everything and keeps each call with its time.
class RecordingHost final : public qf::HostCaller {
public:
    struct Call {
        std::string method;
        qf::Json params;
        Steady::time_point at;
    };
    qf::Result<qf::Json> call(std::string_view method, qf::Json params) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({std::string(method), std::move(params), Steady::now()});
        return qf::Json(nullptr);
    }
    std::vector<Call> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// How long a notice card lives: the sleep of that length is the card's.
constexpr std::chrono::milliseconds kCardLife{1450};

// The real clock, except that the notice card's life can be held: while
// `hold_card` is on, the sleep the card asks for (kCardLife) records what it
// asked and waits until the driver lets it go.
class CardClock final : public qf::Clock {
public:
    Instant now() const override { return qf::system_clock().now(); }
    int64_t unix_ms() const override { return qf::system_clock().unix_ms(); }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                    const std::function<bool()>& done) override {
        return qf::system_clock().wait_until(cv, lock, deadline, done);
    }
    void sleep_for(Duration d) override {
        std::unique_lock lock(m_mutex);
        if (!m_hold || d != kCardLife) {
            lock.unlock();
            qf::system_clock().sleep_for(d);
            return;
        }
        m_asked = d;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        lock.unlock();
        qf::system_clock().sleep_for(d);
    }
    void sleep_until(Instant until) override { qf::system_clock().sleep_until(until); }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    // The life the card asked for once it is showing; nothing in time.
    std::optional<Duration> wait_for_card() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, kReportWait, [&] { return m_asked.has_value(); })) return std::nullopt;
        return m_asked;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    std::optional<Duration> m_asked;
};

// What the drawer page reported, and the drawer's height changes during a
// grip resize.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<qf::Json> reports;
    std::vector<Steady::time_point> drag_resizes;
    bool close_requested = false;

    bool wait_for(const std::string& event, size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kReportWait, [&] {
            size_t n = 0;
            for (const auto& r : reports) n += r.value("event", "") == event ? 1 : 0;
            return n >= count;
        });
    }
    qf::Json last(const std::string& event) {
        std::lock_guard lock(mutex);
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->value("event", "") == event) return *it;
        return nullptr;
    }
};

void xdotool(const std::string& args) {
    std::string command = "xdotool " + args;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

std::string focused_window_name() {
    FILE* pipe = popen("xdotool getwindowfocus getwindowname 2>/dev/null", "r");
    if (!pipe) return "";
    char buffer[256] = {};
    std::string name = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    pclose(pipe);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

// The window the pointer is over, as the X server finds it (input shapes
// count): xdotool's WINDOW.
std::string window_under_pointer() {
    FILE* pipe = popen("xdotool getmouselocation --shell 2>/dev/null", "r");
    if (!pipe) return "";
    std::string window;
    char buffer[256] = {};
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        if (line.rfind("WINDOW=", 0) == 0) window = line.substr(7, line.find_first_of("\r\n") - 7);
    }
    pclose(pipe);
    return window;
}

// Sends `xid` the close request a window manager sends (WM_DELETE_WINDOW).
void ask_to_close(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || !xid) {
        std::fprintf(stderr, "cannot ask the drawer to close\n");
        if (display) XCloseDisplay(display);
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

qf::Json geometry(qf::AppWindows& shell, std::string_view label) {
    auto at = shell.inner_position(label);
    auto size = shell.inner_size(label);
    auto visible = shell.is_visible(label);
    if (!at.ok() || !size.ok()) return nullptr;
    return {{"x", at.value().x},
            {"y", at.value().y},
            {"w", size.value().width},
            {"h", size.value().height},
            {"visible", visible.ok() && visible.value()}};
}

void print(const char* step, const qf::Json& value) {
    std::printf("%s %s\n", step, qf::json_dump(value).c_str());
    std::fflush(stdout);
}

void drive(qf::AppHandle app, qf::GtkWebShell& shell, Seen& seen, RecordingHost& host, CardClock& clock,
           std::string screenshot) {
    qf::GtkAppWindows& windows = *shell.windows;
    if (!seen.wait_for("ready", 1)) {
        std::puts("TIMEOUT ready");
        std::fflush(stdout);
        std::_Exit(3);
    }
    qf::Json monitors = qf::Json::array();
    if (auto list = shell.screen->monitors(); list.ok()) {
        for (const auto& m : list.value())
            monitors.push_back({m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height});
    }

    // Opened by the shortcut's operation with the pointer on the right monitor.
    xdotool("mousemove 1900 300");
    qf::toggle_picker(app);
    if (!seen.wait_for("picker-opened", 1)) {
        std::puts("TIMEOUT opened");
        std::fflush(stdout);
        std::_Exit(3);
    }
    std::this_thread::sleep_for(kSettle);
    print("OPENED", {{"picker", geometry(windows, "picker")},
                     {"payload", seen.last("picker-opened")["payload"]},
                     {"resizable", seen.last("ready")["payload"]["resizable"]},
                     {"monitors", monitors},
                     {"focus", focused_window_name()}});

    // Another window takes the focus.
    qf::WindowSpec other{"other", "blank.html", "", "Another window", {400, 300}, std::nullopt};
    other.always_on_top = true;
    if (auto made = windows.create_window(other); !made.ok()) std::fprintf(stderr, "other: %s\n", made.error().c_str());
    std::this_thread::sleep_for(kSettle);
    auto visible = windows.is_visible("picker");
    print("FOCUS", {{"pickerVisible", visible.ok() && visible.value()}, {"focus", focused_window_name()}});
    auto closed = windows.close("other");
    (void)closed;

    // Opened again, then its grip is dragged up by 100 pixels.
    qf::toggle_picker(app);
    if (!seen.wait_for("picker-opened", 2)) {
        std::puts("TIMEOUT reopened");
        std::fflush(stdout);
        std::_Exit(3);
    }
    std::this_thread::sleep_for(kSettle);
    qf::Json before = geometry(windows, "picker");
    const int top = before.is_null() ? 0 : before["y"].get<int>();
    xdotool("mousemove 1900 " + std::to_string(top + 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pointer is already on its way when the page's call reaches the
    // shell (as on a busy machine): the drag still counts from the press.
    xdotool("mousedown 1 mousemove_relative -- 0 -3");
    // The window manager follows the pointer only once the page's call has
    // reached the shell and the manager has taken the pointer over: wait for
    // both before the drag goes on, nudging the pointer up a pixel at a time
    // until the drawer follows. The resize counts from the press, so the
    // nudges are not lost.
    const auto drag_limit = Steady::now() + kReportWait;
    while (!app->feature<qf::DrawerState>().resizing.load() && Steady::now() < drag_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto changes_so_far = [&seen] {
        std::lock_guard lock(seen.mutex);
        return seen.drag_resizes.size();
    };
    for (int y = top + 1; changes_so_far() == 0 && y > top + 5 - kDragPx && Steady::now() < drag_limit; --y) {
        xdotool("mousemove 1900 " + std::to_string(y));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int step = 1; step <= kDragSteps; ++step) {
        xdotool("mousemove 1900 " + std::to_string(top + 5 - step * kDragPx / kDragSteps));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Released once the drawer has followed the pointer all the way.
    const int target = (before.is_null() ? 0 : before["h"].get<int>()) + kDragPx;
    for (qf::Json now = geometry(windows, "picker");
         !now.is_null() && now["h"].get<int>() != target && Steady::now() < drag_limit; now = geometry(windows, "picker"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xdotool("mouseup 1");
    // Done once the watcher has ended the resize and the last save carries
    // the drawer's final height: however long the drag took, there is then
    // nothing left to save.
    const auto saves_of = [&host] {
        std::vector<RecordingHost::Call> out;
        for (auto& call : host.calls())
            if (call.method == "setSetting") out.push_back(std::move(call));
        return out;
    };
    const auto settled = [&] {
        if (app->feature<qf::DrawerState>().resizing.load()) return false;
        {
            std::lock_guard lock(app->feature<qf::DrawerState>().pending_mutex);
            if (app->feature<qf::DrawerState>().pending_fraction) return false;
        }
        const auto saves = saves_of();
        return !saves.empty() && saves.back().params.value("value", -1.0) == qf::drawer_fraction(*app);
    };
    const auto settle_limit = Steady::now() + kReportWait;
    while (!settled() && Steady::now() < settle_limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each save, timed from the first height change after the save before it
    // (the change that started its wait).
    std::vector<Steady::time_point> changes;
    {
        std::lock_guard lock(seen.mutex);
        changes = seen.drag_resizes;
    }
    qf::Json saves = qf::Json::array();
    std::optional<Steady::time_point> previous;
    for (const auto& call : saves_of()) {
        qf::Json save = call.params;
        for (const auto& change : changes) {
            if (previous && change <= *previous) continue;
            if (change <= call.at) save["msAfterItsFirstChange"] = ms_between(change, call.at);
            break;
        }
        previous = call.at;
        saves.push_back(save);
    }
    print("RESIZE", {{"before", before},
                     {"settled", settled()},
                     {"changes", changes.size()},
                     {"after", geometry(windows, "picker")},
                     {"saves", saves},
                     {"resizing", app->feature<qf::DrawerState>().resizing.load()},
                     {"fraction", qf::drawer_fraction(*app)}});

    // The window manager's close (what it sends on Alt+F4) hides the drawer;
    // the window stays and the next toggle shows it again.
    unsigned long xid = 0;
    auto found = shell.loop->run_on_main_and_wait([&] { xid = windows.native_window_id("picker"); });
    (void)found;
    ask_to_close(xid);
    const auto close_limit = Steady::now() + kReportWait;
    auto after_close = windows.is_visible("picker");
    while (after_close.ok() && after_close.value() && Steady::now() < close_limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after_close = windows.is_visible("picker");
    }
    bool close_requested = false;
    {
        std::lock_guard lock(seen.mutex);
        close_requested = seen.close_requested;
    }
    const bool exists_after_close = windows.window_exists("picker");
    qf::toggle_picker(app);
    if (!seen.wait_for("picker-opened", 3)) {
        std::printf("TIMEOUT after close: visible %d, close requested %d\n", after_close.ok() && after_close.value(),
                    close_requested);
        std::fflush(stdout);
        std::_Exit(3);
    }
    auto shown_again = windows.is_visible("picker");
    print("CLOSE", {{"visible", after_close.ok() && after_close.value()},
                    {"closeRequested", close_requested},
                    {"exists", exists_after_close},
                    {"shownAgain", shown_again.ok() && shown_again.value()}});

    // A notice with the pointer on the left monitor. What lies under the
    // card's place is asked before and while it shows.
    xdotool("mousemove 640 620");
    const std::string under_before = window_under_pointer();
    xdotool("mousemove 300 300");
    const std::string focus_before = focused_window_name();
    clock.hold();
    qf::spawn_hud_notice(app, std::string(kNoticeText));
    // The card is up once it asks for its life; it stays while it is looked at.
    const auto life = clock.wait_for_card();
    if (!life) {
        std::puts("TIMEOUT card");
        std::fflush(stdout);
        std::_Exit(3);
    }
    // Give the card's page a moment to paint before the screenshot.
    std::this_thread::sleep_for(kSettle);
    if (!screenshot.empty()) {
        std::string command = "import -window root '" + screenshot + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
    }
    xdotool("mousemove 640 620");
    const std::string under_card = window_under_pointer();
    xdotool("mousemove 300 300");
    print("HUD", {{"card", geometry(windows, "hud-1")},
                  {"underBefore", under_before},
                  {"underCard", under_card},
                  {"lifeMs", life->count()},
                  {"focusBefore", focus_before},
                  {"focus", focused_window_name()}});
    // Let its life run: the card goes when it ends.
    const auto released = Steady::now();
    clock.release();
    const auto gone_limit = released + kReportWait;
    while (windows.window_exists("hud-1") && Steady::now() < gone_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    print("HUDGONE", {{"exists", windows.window_exists("hud-1")}, {"msAfterRelease", ms_between(released, Steady::now())}});
    shell.loop->quit();
}

}  // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    if (argc == 3 && std::string(argv[1]) == "--screenshot") screenshot = argv[2];

    qf::AppConfig config = qf::build_context();
    config.pages = qf::test::integration_pages();
    config.picker.page = "drawer.html";
    auto made = qf::GtkWebShell::open(qf::web_shell_setup(config));
    if (!made.ok()) {
        std::fprintf(stderr, "cannot start: %s\n", made.error().c_str());
        return 2;
    }
    qf::GtkWebShell& shell = *made.value();

    RecordingHost host;
    Seen seen;
    CardClock clock;
    auto app = std::make_shared<qf::App>();
    app->platform.main_thread = shell.loop.get();
    app->platform.pages = shell.pages.get();
    app->platform.windows = shell.windows.get();
    app->platform.screen = shell.screen.get();
    app->platform.clock = &clock;
    static qf::PosixThreads threads(0);
    app->platform.threads = &threads;
    app->host = &host;

    shell.windows->set_window_event_handler([app, &seen](const qf::WindowEvent& event) {
        if (event.label == "picker" && event.kind == qf::WindowEventKind::Resized && app->feature<qf::DrawerState>().resizing.load()) {
            std::lock_guard lock(seen.mutex);
            seen.drag_resizes.push_back(Steady::now());
        }
        if (event.label == "picker" && event.kind == qf::WindowEventKind::CloseRequested) {
            std::lock_guard lock(seen.mutex);
            seen.close_requested = true;
        }
        qf::on_window_event(app, event);
    });
    shell.pages->set_command_handler([app, &seen](const std::string& label, const std::string& name, qf::Json args,
                                           qf::CommandReply responder) {
        if (name == "report") {
            responder.resolve(nullptr);
            std::lock_guard lock(seen.mutex);
            seen.reports.push_back(args);
            seen.changed.notify_all();
            return;
        }
        qf::invoke_handler(app, qf::CommandCaller{label}, name, args, [responder](qf::Result<qf::Json> answer) {
            if (answer.ok()) {
                responder.resolve(answer.value());
            } else {
                responder.reject(answer.error());
            }
        });
    });
    if (auto created = shell.windows->create_window(config.picker); !created.ok())
        std::fprintf(stderr, "picker: %s\n", created.error().c_str());
    // As set-up does near its end (the screen's scale is 1 here).
    if (auto min = shell.windows->set_min_size("picker", {595, 320}); !min.ok()) std::fprintf(stderr, "min: %s\n", min.error().c_str());

    std::thread driver([app, &shell, &seen, &host, &clock, screenshot] {
        drive(app, shell, seen, host, clock, screenshot);
    });
    g_timeout_add(kWatchdogMs, [](gpointer) -> gboolean {
        std::puts("TIMEOUT");
        std::fflush(stdout);
        std::_Exit(3);
    }, nullptr);
    shell.loop->run();
    driver.join();
    return 0;
}
