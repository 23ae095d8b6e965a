// SPDX-License-Identifier: MIT
// Copies made with xclip under a private Xvfb (openbox, session bus) reach
// the real host's store through the real app: a text within a second, named
// after the program whose window is active (a `sleep` whose desktop entry
// calls it "Sleeper"); a copy marked private only as a concealed clip
// without its text; a copy after the host was killed, through the host the
// app started in its place. The store is read back read-only, as the host
// keeps it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"

#include <sqlite3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kCaptureLimit = 1s;
// The request with which the app reports the shortcuts it holds.
constexpr const char* kHotkeysReport = "\"method\":\"setHotkeysActive\"";

struct Row {
    std::string text;
    bool concealed = false;
    std::string source, origin;
    int copy_count = 0;
};

// The newest clip in the store at `path`, or none (no store yet, or busy).
std::optional<Row> newest_clip(const std::string& path) {
    sqlite3* db = nullptr;
    std::optional<Row> row;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT c.text, c.concealed, COALESCE(a.name, ''), COALESCE(a.origin, ''), c.copy_count "
                               "FROM clips c LEFT JOIN apps a ON a.id = c.app ORDER BY c.seq DESC LIMIT 1",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto text = [&](int i) {
                const auto* t = sqlite3_column_text(stmt, i);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            row = Row{text(0), sqlite3_column_int(stmt, 1) != 0, text(2), text(3), sqlite3_column_int(stmt, 4)};
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return row;
}

// How often the clip holding exactly `text` was counted; 0 when there is none.
int copy_count_of(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    int count = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT copy_count FROM clips WHERE text = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// A file of /proc, empty once its process or thread has gone: reading one
// that ends between the open and the read fails (ESRCH), which the stream
// reports by throwing.
std::string read_proc(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// The children of `pid` (every thread's).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    try {
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::istringstream in(read_proc(task.path() / "children"));
            for (pid_t child; in >> child;) out.push_back(child);
        }
    } catch (const std::filesystem::filesystem_error&) {
        // The process ended while its threads were listed: what was read stands.
    }
    return out;
}

std::string command_line(pid_t pid) { return read_proc("/proc/" + std::to_string(pid) + "/cmdline"); }

// The app's host: its one child that runs quillfern-host (here the script
// that taps the real host); -1 while there is not exactly one.
pid_t host_of(pid_t app) {
    pid_t found = -1;
    for (pid_t child : children_of(app)) {
        if (command_line(child).find("quillfern-host") == std::string::npos) continue;
        if (found != -1) return -1;
        found = child;
    }
    return found;
}

// `pid` and every process below it.
std::vector<pid_t> tree_of(pid_t pid) {
    std::vector<pid_t> out = {pid};
    for (size_t i = 0; i < out.size(); ++i)
        for (pid_t child : children_of(out[i])) out.push_back(child);
    return out;
}

// The real host below the app's host script (the script's own first
// argument is its shell); -1 when there is none.
pid_t real_host_in(pid_t script) {
    for (pid_t pid : tree_of(script)) {
        const std::string line = command_line(pid);
        const std::string first = line.substr(0, line.find('\0'));
        if (first.ends_with("/quillfern-host") && first.find("/app/") == std::string::npos) return pid;
    }
    return -1;
}

// True once `pid` has ended (gone, or a zombie nobody collects here).
bool has_ended(pid_t pid) {
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Every clip whose text begins with `prefix`, with how often it was counted.
std::map<std::string, int> copy_counts(const std::string& path, const std::string& prefix) {
    std::map<std::string, int> counts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text, copy_count FROM clips WHERE substr(text, 1, ?1) = ?2", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_int(stmt, 1, static_cast<int>(prefix.size()));
            sqlite3_bind_text(stmt, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                counts[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return counts;
}

// A notice card's window: a viewable window named "Quillfern message"
// anywhere under `w` (the window manager may frame it); 0 when none shows.
Window notice_card(Display* d, Window w) {
    XWindowAttributes attributes{};
    char* name = nullptr;
    const bool named = XFetchName(d, w, &name) && name && std::string(name) == "Quillfern message";
    if (name) XFree(name);
    if (named && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = notice_card(d, children[i]);
        if (children) XFree(children);
    }
    return found;
}

// The card's near-white pixels: its words, on its dark ground.
int light_pixels(Display* d, Window w) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return 0;
    XImage* image = XGetImage(d, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int light = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            if (((p >> 16) & 0xff) > 0xc0 && ((p >> 8) & 0xff) > 0xc0 && (p & 0xff) > 0xc0) ++light;
        }
    }
    XDestroyImage(image);
    return light;
}

class Capture : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        const auto apps = std::filesystem::path(session->home()) / ".local/share/applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / "sleeper.desktop") << "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep %U\n";
        // A first start opens the drawer with the welcome, which would take the
        // focus from the window these tests put in front.
        ASSERT_NO_FATAL_FAILURE(seed(seeds()));

        ASSERT_NO_FATAL_FAILURE(start_app());
        store = app->data_dir() + "/quillfern.db";
    }

    // What the store holds before the app starts.
    virtual std::vector<Json> seeds() { return {welcome_seen_request()}; }

    void TearDown() override {
        if (display) {
            XCloseDisplay(display);
            display = nullptr;
        }
        if (sleeper > 0) {
            ::kill(sleeper, SIGKILL);
            ::waitpid(sleeper, nullptr, 0);
        }
    }

    // A small window of a `sleep` process (its _NET_WM_PID), made active by
    // the window manager.
    bool activate_sleeper_window() {
        const char* argv[] = {"/usr/bin/sleep", "120", nullptr};
        if (posix_spawn(&sleeper, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        display = XOpenDisplay(session->display().c_str());
        if (!display) return false;
        const Window root = DefaultRootWindow(display);
        const Window w = XCreateSimpleWindow(display, root, 40, 40, 200, 100, 0, 0, 0xffffff);
        long pid = sleeper;
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XStoreName(display, w, "sleeper");
        XMapWindow(display, w);
        XSync(display, False);
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        return eventually(
            [&] {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = w;
                event.xclient.message_type = active;
                event.xclient.format = 32;
                event.xclient.data.l[0] = 2;  // as a pager asks
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
                XSync(display, False);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                bool is_active = false;
                if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                                       &data) == Success &&
                    data && items == 1)
                    is_active = static_cast<Window>(reinterpret_cast<long*>(data)[0]) == w;
                if (data) XFree(data);
                return is_active;
            },
            30s);
    }

    // Puts `data` on the clipboard as `target` with xclip.
    void xclip(const std::string& data, const std::string& target = "UTF8_STRING") {
        // Through a file: the output drained to its end, a pipe would stop
        // being fed past what it holds, and a large copy would arrive cut.
        const std::string file = session->home() + "/xclip-input";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        // xclip stays behind to serve the copy: its output must not hold ours open.
        const RunOutcome ran = run_program(
            {"/bin/sh", "-c", "exec xclip -selection clipboard -t \"$0\" -i \"$1\" >/dev/null 2>&1", target, file},
            options);
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    bool newest_is(const std::function<bool(const Row&)>& wanted, std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                auto row = newest_clip(store);
                return row && wanted(*row);
            },
            limit);
    }

    // Copies until the listener, which starts with the app, stores one.
    bool listening() {
        return eventually(
            [&] {
                xclip("warm-up");
                return newest_is([](const Row& r) { return r.text == "warm-up"; }, 1s);
            },
            60s);
    }

    std::string store;
    pid_t sleeper = -1;
    Display* display = nullptr;
};

TEST_F(Capture, CopyReachesTheStoreWithTheProgramInFront) {
    ASSERT_TRUE(activate_sleeper_window());
    // The listener starts with the app; copy until it is watching.
    ASSERT_TRUE(listening()) << app->err();

    xclip("copied from the sleeper");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "copied from the sleeper"; }, kCaptureLimit))
        << app->to_host();
    const Row row = *newest_clip(store);
    EXPECT_FALSE(row.concealed);
    EXPECT_EQ(row.source, "Sleeper");
    EXPECT_EQ(row.origin, "/usr/bin/sleep");
    // The list the client prints comes from the same store.
    const RunOutcome listed = app->client({"list", "1"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "1  copied from the sleeper\n");
}

// Capture rules the host keeps: one skips copies from a program, one copies
// holding a word. Such copies reach the host and are not stored.
class CaptureWithRules : public Capture {
protected:
    std::vector<Json> seeds() override {
        auto skip = [](const char* key, const char* value) {
            return Json{{"method", "saveRule"},
                        {"params", {{"rule", {{"id", ""}, {"name", value}, {"enabled", true}, {key, value}, {"skip", true}}}}}};
        };
        return {welcome_seen_request(), skip("sourceContains", "Sleeper"), skip("textContains", "confidential")};
    }
};

TEST_F(CaptureWithRules, CopiesFromASkippedProgramOrHoldingASkippedWordAreNotStored) {
    ASSERT_TRUE(listening()) << app->err();
    xclip("a CONFIDENTIAL memo");
    ASSERT_TRUE(eventually([&] { return app->to_host().find("a CONFIDENTIAL memo") != std::string::npos; }, 30s));
    xclip("after the memo");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "after the memo"; }, 30s)) << app->err();
    EXPECT_TRUE(copy_counts(store, "a CONFIDENTIAL").empty());

    ASSERT_TRUE(activate_sleeper_window());
    xclip("copied from the sleeper");
    ASSERT_TRUE(eventually([&] { return app->to_host().find("copied from the sleeper") != std::string::npos; }, 30s));
    // The host answers requests in order: the list comes after the copy.
    const RunOutcome listed = app->client({"list", "5"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out.find("copied from the sleeper"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("after the memo"), std::string::npos) << listed.out;
    EXPECT_TRUE(copy_counts(store, "copied from the sleeper").empty());
}

// A program left out on the privacy page ("sleeper", in another case than
// its name): a copy made while its window is in front is not stored, and
// copies from elsewhere still are.
class CaptureWithExcludedApp : public Capture {
protected:
    std::vector<Json> seeds() override {
        return {welcome_seen_request(), Json{{"method", "setExcludedApps"}, {"params", {{"names", {"sleeper"}}}}}};
    }
};

TEST_F(CaptureWithExcludedApp, ACopyMadeWhileTheExcludedProgramIsInFrontIsNotStored) {
    ASSERT_TRUE(listening()) << app->err();
    xclip("before the sleeper");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "before the sleeper"; }, 30s)) << app->err();

    ASSERT_TRUE(activate_sleeper_window());
    xclip("copied from the excluded sleeper");
    ASSERT_TRUE(eventually([&] { return app->to_host().find("copied from the excluded sleeper") != std::string::npos; }, 30s));
    // The host answers requests in order: the list comes after the copy.
    const RunOutcome listed = app->client({"list", "5"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out.find("copied from the excluded sleeper"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("before the sleeper"), std::string::npos) << listed.out;
    EXPECT_TRUE(copy_counts(store, "copied from the excluded sleeper").empty());
}

// Each copy is captured once: one `copied` request per copy and a stored
// count of 1, also while the machine is busy. Quitting then ends the
// listener without taking that for a failure.
TEST_F(Capture, EachCopyIsCapturedOnceAndQuittingEndsTheListenerQuietly) {
    ASSERT_TRUE(listening()) << app->err();

    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) texts.push_back("copy number " + std::to_string(i));
    texts.push_back("the last copy");
    for (const std::string& text : texts) {
        xclip(text);
        ASSERT_TRUE(newest_is([&](const Row& r) { return r.text == text; }, 30s)) << text << "\n" << app->err();
    }
    const std::string sent = app->to_host();
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The request holds the text as a JSON string, closed by its quote.
        const std::string needle = "\"text\":\"" + text + "\"";
        size_t requests = 0;
        for (size_t at = sent.find(needle); at != std::string::npos; at = sent.find(needle, at + 1)) ++requests;
        EXPECT_EQ(requests, 1u);
        EXPECT_EQ(copy_count_of(store, text), 1);
    }

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    ASSERT_TRUE(app->wait_exit(60s).has_value());
    EXPECT_EQ(app->err().find("the clipboard listener stopped"), std::string::npos) << app->err();
}

TEST_F(Capture, PrivateCopyArrivesConcealedWithoutItsText) {
    const struct Case {
        const char* target;
        const char* data;
    } cases[] = {
        {"x-kde-passwordManagerHint", "secret"},
        {"ExcludeClipboardContentFromMonitorProcessing", "hidden words"},
    };
    int concealed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A plain copy first, so the private one must come after it.
        const std::string marker = std::string("before ") + c.target;
        ASSERT_TRUE(eventually(
            [&] {
                xclip(marker);
                return newest_is([&](const Row& r) { return r.text == marker; }, 1s);
            },
            60s))
            << app->err();
        xclip(c.data, c.target);
        ++concealed;
        ASSERT_TRUE(newest_is([&](const Row& r) { return r.concealed && r.copy_count == concealed; }, 5s))
            << app->to_host();
        const Row row = *newest_clip(store);
        EXPECT_EQ(row.text, "");
    }
}


TEST_F(Capture, CopyAfterTheHostWasKilledIsStoredByTheHostStartedInItsPlace) {
    // The kill and the new host are what this test brings about.
    app->expect_log_line(R"(^\[host\] the host stopped \(signal 9\))");
    app->expect_log_line(R"(^\[host\] started a new host)");
    // A call in flight at the kill, or made while no host runs, fails and says so.
    app->expect_log_line(R"(^\[[a-z ]+\] The host process (is not running|stopped))");
    ASSERT_TRUE(listening()) << app->err();
    const pid_t old_host = host_of(app->pid());
    ASSERT_GT(old_host, 0);
    // Set-up's settings thread reported the shortcuts it holds.
    ASSERT_TRUE(eventually([&] { return occurrences(app->to_host(), kHotkeysReport) >= 1; }, 60s)) << app->to_host();
    const size_t reports = occurrences(app->to_host(), kHotkeysReport);

    app->expect_log_line(R"(^\[host\] (the host stopped \(signal 9\)|started a new host ))");
    for (pid_t pid : tree_of(old_host)) ::kill(pid, SIGKILL);

    // A new host runs, and the killed one was collected: no zombie is left.
    ASSERT_TRUE(eventually(
        [&] {
            const pid_t host = host_of(app->pid());
            return host > 0 && host != old_host;
        },
        60s))
        << app->err();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(old_host)); }, 60s));
    EXPECT_NE(app->err().find("[host] the host stopped (signal 9)"), std::string::npos) << app->err();
    // The command line reaches the store through it.
    ASSERT_TRUE(eventually([&] { return app->client({"count"}).exit_code == 0; }, 60s)) << app->err();

    xclip("copied after the host came back");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "copied after the host came back"; }, 60s))
        << app->to_host() << app->err();
    const RunOutcome listed = app->client({"list", "1"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "1  copied after the host came back\n");
    // The new host was told what set-up told the first.
    EXPECT_TRUE(eventually([&] { return occurrences(app->to_host(), kHotkeysReport) > reports; }, 60s)) << app->to_host();
}

// A host that stops answering (here: a stopped process) is noticed by the
// call that waits for it, killed and replaced; copies are saved again.
TEST_F(Capture, HostThatStoppedAnsweringIsReplacedAndCopiesAreSavedAgain) {
    app->expect_log_line(R"(^\[host\] the host \d+ answered nothing for \d+ ms after [a-zA-Z]+: killing it)");
    app->expect_log_line(R"(^\[host\] (the host stopped \(signal 9\)|started a new host ))");
    app->expect_log_line(R"(^\[[a-z ]+\] The host (did not answer|process (is not running|stopped)))");
    ASSERT_TRUE(listening()) << app->err();
    const pid_t old_host = host_of(app->pid());
    ASSERT_GT(old_host, 0);
    const pid_t stuck = real_host_in(old_host);
    ASSERT_GT(stuck, 0) << command_line(old_host);
    ASSERT_EQ(::kill(stuck, SIGSTOP), 0);

    xclip("copied while the host was stopped");
    ASSERT_TRUE(eventually(
        [&] {
            const pid_t host = host_of(app->pid());
            return host > 0 && host != old_host;
        },
        90s))
        << app->err();
    // The stopped host went with the one the app killed: no orphan is left.
    EXPECT_TRUE(eventually([&] { return has_ended(stuck); }, 60s)) << stuck;
    if (!has_ended(stuck)) ::kill(stuck, SIGKILL);

    // The copy made while it was stopped waited for the new host.
    EXPECT_TRUE(eventually([&] { return copy_count_of(store, "copied while the host was stopped") == 1; }, 60s))
        << app->to_host() << app->err();

    xclip("copied after the stopped host was replaced");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "copied after the stopped host was replaced"; }, 60s))
        << app->to_host() << app->err();
    ASSERT_TRUE(eventually([&] { return app->client({"count"}).exit_code == 0; }, 60s)) << app->err();
}

// A copy made right after the host died, while no host runs, is kept until
// the host started in its place takes it.
TEST_F(Capture, CopyMadeRightAfterTheHostWasKilledIsStoredByTheNextHost) {
    app->expect_log_line(R"(^\[host\] (the host stopped \(signal 9\)|started a new host ))");
    app->expect_log_line(R"(^\[[a-z ]+\] The host process (is not running|stopped))");
    ASSERT_TRUE(listening()) << app->err();
    const pid_t old_host = host_of(app->pid());
    ASSERT_GT(old_host, 0);
    for (pid_t pid : tree_of(old_host)) ::kill(pid, SIGKILL);
    xclip("copied right after the kill");
    ASSERT_TRUE(newest_is([](const Row& r) { return r.text == "copied right after the kill"; }, 60s))
        << app->to_host() << app->err();
    EXPECT_EQ(copy_count_of(store, "copied right after the kill"), 1);
    EXPECT_NE(host_of(app->pid()), old_host);
}

// Quitting ends a host that stopped answering too: it never outlives the app.
TEST_F(Capture, QuittingEndsAHostThatStoppedAnswering) {
    app->expect_log_line(R"(^\[host\] the host \d+ still runs with its input closed as the app quits: killing it)");
    // Work that waited on the stopped host ends only as the app quits.
    app->expect_log_line(R"(^\[tray\] the main thread did not take the tray change)");
    // The shortcuts and slots are read from the host once the desktop
    // libraries are up, which on a loaded machine comes after the host was
    // stopped: those reads end as the app quits, or find the host already
    // ended by it.
    app->expect_log_line(
        R"(^\[[a-z ]+\] The host (did not answer [a-zA-Z]+|process stopped|process is not running: no host is running)$)");
    ASSERT_TRUE(listening()) << app->err();
    const pid_t host = host_of(app->pid());
    ASSERT_GT(host, 0);
    const pid_t stuck = real_host_in(host);
    ASSERT_GT(stuck, 0) << command_line(host);
    ASSERT_EQ(::kill(stuck, SIGSTOP), 0);

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_TRUE(app->wait_exit(60s).has_value());
    EXPECT_TRUE(eventually([&] { return has_ended(stuck); }, 60s)) << stuck;
    if (!has_ended(stuck)) ::kill(stuck, SIGKILL);
}

// Copies every 100 ms from the moment the app is launched, until a while
// after its desktop libraries are up: none made once the command line
// answers is lost, nor the newest made before the listener came, and each is
// stored once. Copies replaced before the app could watch are gone for good.
TEST(CaptureFromLaunch, CopiesMadeWhileTheAppStartsAreStoredOnce) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    const auto seeded = seed_welcome_seen(*session);
    ASSERT_TRUE(seeded.ok()) << seeded.error();

    struct Copy {
        std::string text;
        std::chrono::steady_clock::time_point made;
    };
    std::mutex mutex;
    std::vector<Copy> copies;
    std::atomic<bool> stop{false};
    auto running = RunningApp::start(*session);
    ASSERT_TRUE(running.ok()) << running.error();
    const std::unique_ptr<RunningApp> app = std::move(running.value());
    std::thread copier([&] {
        for (int i = 0; !stop; ++i) {
            const std::string text = "launch copy " + std::to_string(i);
            RunOptions options;
            options.env = session->environment();
            options.input = text;
            options.limit = 10s;
            // xclip stays behind to serve the copy: its output must not hold ours open.
            (void)run_program({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, options);
            // xclip's first process ends once it owns the clipboard: the copy
            // is made now, and the next one comes 100 ms after it, however
            // long starting xclip took on a loaded machine.
            const auto made = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex);
                copies.push_back({text, made});
            }
            std::this_thread::sleep_until(made + 100ms);
        }
    });
    const bool serving = app->wait_until_serving();
    const auto answering = std::chrono::steady_clock::now();
    const bool desktop_up = serving && eventually([&] { return app->drawer_made(); }, 60s);
    std::this_thread::sleep_for(1s);
    stop = true;
    copier.join();
    ASSERT_TRUE(serving) << app->err();
    ASSERT_TRUE(desktop_up) << app->err();

    ASSERT_FALSE(copies.empty());
    const std::string store = app->data_dir() + "/quillfern.db";
    const std::string last = copies.back().text;
    ASSERT_TRUE(eventually(
        [&] {
            auto row = newest_clip(store);
            return row && row->text == last;
        },
        60s))
        << app->err();
    const auto counts = copy_counts(store, "launch copy ");
    size_t first_stored = copies.size();
    for (size_t i = 0; i < copies.size() && first_stored == copies.size(); ++i)
        if (counts.count(copies[i].text)) first_stored = i;
    size_t first_after_answering = 0;
    while (first_after_answering < copies.size() && copies[first_after_answering].made < answering)
        ++first_after_answering;
    EXPECT_LE(first_stored, first_after_answering) << "the command line answered before copy " << first_after_answering;
    for (size_t i = first_stored; i < copies.size(); ++i) {
        SCOPED_TRACE(copies[i].text);
        EXPECT_EQ(counts.count(copies[i].text) ? counts.at(copies[i].text) : 0, 1);
    }
    EXPECT_EQ(counts.size(), copies.size() - first_stored) << app->err() << "\nto the host:\n" << app->to_host();
}

// Copies `text` with xclip in `session`.
bool xclip_in(const XSession& session, const std::string& text) {
    RunOptions options;
    options.env = session.environment();
    options.input = text;
    options.limit = 10s;
    // xclip stays behind to serve the copy: its output must not hold ours open.
    return run_program({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, options).exit_code == 0;
}

// The host brings an older store up to date for longer than a copy may wait
// for an absent host (its script holds it, saying so every second as the
// host does): the copies made meanwhile wait for it, each is stored once,
// and nothing the app asked meanwhile failed.
TEST(CaptureWhileTheStoreUpdates, CopiesMadeWhileTheHostUpdatesItsStoreAreAllStoredOnce) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    ASSERT_TRUE(seed_welcome_seen(*session).ok());
    const std::string updating = session->home() + "/host-updating";
    std::ofstream(updating) << "";
    auto running = RunningApp::start(*session, {}, {}, {"QF_TEST_HOST_UPDATING_WHILE=" + updating});
    ASSERT_TRUE(running.ok()) << running.error();
    const std::unique_ptr<RunningApp> app = std::move(running.value());
    ASSERT_TRUE(app->wait_until_serving()) << app->err();

    std::vector<std::string> copies;
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        copies.push_back("copied while the store updated " + std::to_string(i));
        ASSERT_TRUE(xclip_in(*session, copies.back()));
        std::this_thread::sleep_for(2s);
    }
    // Past the away limit (30 s) from the first copy, then the host is done.
    std::this_thread::sleep_until(first + 40s);
    std::filesystem::remove(updating);

    const std::string store = app->data_dir() + "/quillfern.db";
    ASSERT_TRUE(eventually(
        [&] {
            auto row = newest_clip(store);
            return row && row->text == copies.back();
        },
        60s))
        << app->err() << "\nto the host:\n" << app->to_host();
    const auto counts = copy_counts(store, "copied while the store updated ");
    EXPECT_EQ(counts.size(), copies.size()) << app->to_host();
    for (const auto& [text, count] : counts) EXPECT_EQ(count, 1) << text;
    EXPECT_EQ(app->err().find("[host]"), std::string::npos) << app->err();
    // The app is whole before it quits: the shortcuts and slot keys,
    // reported once the desktop libraries are up (late on a loaded machine),
    // are not reported as it quits.
    EXPECT_TRUE(eventually([&] { return app->drawer_made(); }, 60s)) << app->err();
    for (const char* report : {kHotkeysReport, "\"method\":\"setSlotKeysActive\""})
        EXPECT_TRUE(eventually([&] { return occurrences(app->to_host(), report) >= 1; }, 60s)) << app->to_host();
    // The host serves requests in turn: answered after the reports.
    EXPECT_EQ(app->client({"count"}).exit_code, 0) << app->err();
}

// A host that says it updates its store and then hangs, before it ever
// answered, is killed and replaced; the copy made meanwhile is stored by
// the next host.
TEST(CaptureWhileTheStoreUpdates, AHostThatHangsAsItOpensItsStoreIsReplaced) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    ASSERT_TRUE(seed_welcome_seen(*session).ok());
    const std::string hangs = session->home() + "/host-hangs";
    std::ofstream(hangs) << "";
    auto running = RunningApp::start(*session, {}, {}, {"QF_TEST_HOST_HANGS_ONCE=" + hangs});
    ASSERT_TRUE(running.ok()) << running.error();
    const std::unique_ptr<RunningApp> app = std::move(running.value());
    app->expect_log_line(R"(^\[host\] the host \d+ answered nothing for \d+ ms after [a-zA-Z]+: killing it)");
    app->expect_log_line(R"(^\[host\] (the host stopped \(signal 9\)|started a new host ))");
    // What set-up asked the hung host fails, and says so.
    app->expect_log_line(R"(^\[[a-z ]+\] The host (did not answer|process (is not running|stopped)))");
    ASSERT_TRUE(app->wait_until_serving()) << app->err();
    ASSERT_TRUE(xclip_in(*session, "copied while the host hung"));

    const std::string store = app->data_dir() + "/quillfern.db";
    ASSERT_TRUE(eventually([&] { return copy_count_of(store, "copied while the host hung") == 1; }, 120s))
        << app->err() << "\nto the host:\n" << app->to_host();
    EXPECT_NE(app->err().find("answered nothing for"), std::string::npos) << app->err();
    EXPECT_TRUE(eventually([&] { return app->client({"count"}).exit_code == 0; }, 60s)) << app->err();
}

// A copy past what the app takes in (100 MB of text from xclip) is refused
// with a line in the log and never read whole: the app's memory barely
// moves, nothing reaches the host, and the next copy is kept as usual.
TEST_F(Capture, ACopyTooLargeToKeepIsLoggedAndCostsTheAppLittle) {
    // The refusal's line is what this test looks for.
    app->expect_log_line(R"(^\[clipboard\] a copied text was not kept: the copy is too large)");
    ASSERT_TRUE(listening()) << app->err();
    // Measured once the app is whole (GTK and WebKit loaded) and settled.
    const pid_t pid = app->pid();
    const long before = settled_resident_kib(*app);
    ASSERT_GT(before, 0) << app->err();
    const size_t sent_before = app->to_host().size();
    std::atomic<long> peak{before};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            peak = std::max(peak.load(), resident_kib(pid));
            std::this_thread::sleep_for(5ms);
        }
    });

    xclip(std::string(100'000'000, 'x'));
    const bool logged = eventually(
        [&] {
            return app->err().find("[clipboard] a copied text was not kept: the copy is too large") !=
                   std::string::npos;
        },
        30s);
    xclip("after the large copy");
    const bool kept_after = newest_is([](const Row& r) { return r.text == "after the large copy"; }, 30s);
    watching = false;
    watcher.join();
    EXPECT_TRUE(logged) << app->err();
    EXPECT_TRUE(kept_after);
    EXPECT_LT(peak.load() - before, 100 * 1024) << "from " << before << " KiB to " << peak.load() << " KiB";
    EXPECT_LT(app->to_host().size() - sent_before, 100'000u);
}

// A 10 MiB text is past the capture limit: the user is told on a notice
// card, once, with its words drawn, long enough to read them, beside the log
// line; nothing is stored, and the next copy is kept as usual.
TEST_F(Capture, ACopyTooLargeToKeepIsToldOnANoticeCard) {
    app->expect_log_line(R"(^\[clipboard\] a copied text was not kept: the copy is too large)");
    ASSERT_TRUE(listening()) << app->err();
    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    // A card can go between two requests about it: that is no failure here.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::set<Window> cards;
    int most_light = 0;
    std::optional<std::chrono::steady_clock::time_point> first_seen;
    const auto look = [&] {
        if (const Window card = notice_card(d, DefaultRootWindow(d))) {
            if (!first_seen) first_seen = std::chrono::steady_clock::now();
            cards.insert(card);
            most_light = std::max(most_light, light_pixels(d, card));
        }
    };
    xclip(std::string(size_t{10} << 20, 'x'));
    const bool drawn = eventually(
        [&] {
            look();
            return most_light > 40;
        },
        30s);
    EXPECT_TRUE(drawn) << "cards seen: " << cards.size() << ", light pixels: " << most_light << "\n" << app->err();
    EXPECT_NE(app->err().find("[clipboard] a copied text was not kept: the copy is too large: it holds more than "
                              "8000000 UTF-16 units"),
              std::string::npos)
        << app->err();
    // Watched until the card has gone and the next copy is stored: no second card.
    EXPECT_TRUE(eventually(
        [&] {
            look();
            return notice_card(d, DefaultRootWindow(d)) == 0;
        },
        30s));
    // Its sentence stays well over the 1.45 s of a confirmation: seen late
    // by at most a look, it was up at least this long.
    ASSERT_TRUE(first_seen);
    EXPECT_GE(std::chrono::steady_clock::now() - *first_seen, 4s);
    xclip("after the refused copy");
    EXPECT_TRUE(eventually(
        [&] {
            look();
            return newest_is([](const Row& r) { return r.text == "after the refused copy"; }, 0ms);
        },
        30s));
    EXPECT_EQ(cards.size(), 1u);
    XCloseDisplay(d);
    XSetErrorHandler(previous);
}

}  // namespace
}  // namespace qf::test
