// SPDX-License-Identifier: MIT
// The browser stays out of the app's windows: in the real app (app_probe
// with its keys page in the drawer, tests/integration/apps/) a right-click
// opens no WebKit menu (Back, Forward, Stop, Reload) while the page still
// gets its contextmenu event, and the browser's keys (reload, find, print,
// zoom) reload, open and zoom nothing: the page receives them as keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

#include <X11/Xlib.h>

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// How long a menu, a dialog or a reload is given to appear after its cause
// has reached the page. Only bounds how long the test looks.
constexpr auto kLookFor = 1500ms;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The app with its keys page, its standard output in a file; stopped when
// the object goes.
class ProbeApp {
public:
    ProbeApp(const XSession& session) : m_out(session.home() + "/probe.out"), m_err(session.home() + "/probe.err") {
        std::vector<std::string> env = session.environment();
        env.push_back("XDG_SESSION_TYPE=x11");
        std::vector<std::string> args = {std::string(QF_BIN_DIR) + "/app_probe", "--keys"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProbeApp() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (!eventually([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 5s)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ProbeApp(const ProbeApp&) = delete;
    ProbeApp& operator=(const ProbeApp&) = delete;

    bool started() const { return m_pid > 0; }
    // The page's reports so far, in order.
    std::vector<Json> reports() const {
        std::vector<Json> out;
        std::istringstream lines(read_file(m_out));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("REPORT ", 0) == 0)
                if (auto report = json_parse(line.substr(7))) out.push_back(*report);
        return out;
    }
    size_t count(const std::string& event) const {
        size_t n = 0;
        for (const auto& r : reports()) n += r.value("event", "") == event ? 1 : 0;
        return n;
    }
    std::string err() const { return read_file(m_err); }

private:
    pid_t m_pid = -1;
    std::string m_out, m_err;
};

// The windows the X server shows at the top level: the window manager's
// frames, and override-redirect windows such as pop-up menus.
size_t viewable_top_windows(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    size_t viewable = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                ++viewable;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return viewable;
}

TEST(WebViews, BrowserMenuReloadAndZoomStayOutOfTheAppsWindows) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto& session = *started.value();
    ProbeApp app(session);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(eventually([&] { return app.count("load") == 1; }, 60s)) << app.err();

    RunOptions options;
    options.env = session.environment();
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const RunOutcome ran = run_program(args, options);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        return ran.out;
    };
    std::string drawer;
    ASSERT_TRUE(eventually([&] {
        const RunOutcome found = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$"}, options);
        drawer = found.out.substr(0, found.out.find('\n'));
        return !drawer.empty();
    }, 60s)) << "the drawer never showed: " << app.err();
    xdotool({"windowactivate", "--sync", drawer});
    const size_t windows = viewable_top_windows(session.display());

    // A right-click in the drawer: the page hears it, WebKit shows nothing.
    xdotool({"mousemove", "--window", drawer, "200", "200", "click", "3"});
    ASSERT_TRUE(eventually([&] { return app.count("contextmenu") == 1; }, 60s)) << app.err();
    EXPECT_FALSE(eventually([&] { return viewable_top_windows(session.display()) != windows; }, kLookFor))
        << "a menu opened";
    xdotool({"key", "Escape"});
    // How the shown page measures itself, before the zoom keys.
    Json shown;
    for (const auto& r : app.reports())
        if (r.value("event", "") == "contextmenu") shown = r;

    // Reload, find, print and zoom keys reach the page as keys, then a plain
    // key that tells the test they have all been taken.
    xdotool({"mousemove", "--window", drawer, "200", "200", "click", "1"});
    for (const char* key : {"ctrl+r", "F5", "ctrl+shift+r", "ctrl+f", "ctrl+p", "ctrl+plus", "ctrl+equal", "ctrl+minus",
                            "ctrl+0", "alt+Left", "x"})
        xdotool({"key", key});
    ASSERT_TRUE(eventually(
        [&] {
            const auto reports = app.reports();
            return !reports.empty() && reports.back().value("key", "") == "x";
        },
        60s))
        << app.err();
    EXPECT_FALSE(eventually([&] { return app.count("load") > 1; }, kLookFor)) << "the page was reloaded";
    EXPECT_EQ(viewable_top_windows(session.display()), windows) << "a window opened";
    const Json last = app.reports().back();
    EXPECT_EQ(last["width"], shown["width"]) << "the page was zoomed";
    EXPECT_EQ(last["ratio"], shown["ratio"]) << "the page was zoomed";
    EXPECT_EQ(app.count("load"), 1u);
    // The page saw the reload key itself.
    bool saw_reload_key = false;
    for (const auto& r : app.reports()) saw_reload_key |= r.value("key", "") == "r" && r.value("ctrl", false);
    EXPECT_TRUE(saw_reload_key);
}

}  // namespace
}  // namespace qf::test
