// SPDX-License-Identifier: MIT
#include "integration/support/x_session.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace qf::test {
namespace {

constexpr std::chrono::milliseconds kStartLimit{30'000};

Result<pid_t> spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The servers' chatter is not the test's business.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keep_fd >= 0) {
        // dup2 onto itself clears close-on-exec for the child only.
        posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    }
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error{argv[0] + ": " + std::strerror(rc)};
    return pid;
}

// Reads one line from `fd` within the start limit.
Result<std::string> read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Error{"timed out"};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r <= 0) return Error{"closed before a line"};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

bool window_manager_running(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    bool running = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                      &items, &after, &data) == Success &&
                   items == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return running;
}

}  // namespace

// A compositing manager owns the screen's _NET_WM_CM_S0 selection.
bool compositor_running(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const bool running = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
    XCloseDisplay(d);
    return running;
}

Result<std::unique_ptr<XSession>> XSession::start(const XSessionOptions& options) {
    std::unique_ptr<XSession> s(new XSession());
    char home_template[] = "/tmp/qf-xsession-XXXXXX";
    if (!mkdtemp(home_template)) return Error{std::string("mkdtemp: ") + std::strerror(errno)};
    s->m_home = home_template;
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/runtime"})
        std::filesystem::create_directories(s->m_home + sub);
    std::filesystem::permissions(s->m_home + "/runtime", std::filesystem::perms::owner_all);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    std::vector<std::string> xvfb_args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen,
                                          "-nolisten", "tcp", "-noreset"};
    if (!options.key_repeat) {
        // A minute's delay: no key xdotool types is held that long.
        xvfb_args.push_back("-ardelay");
        xvfb_args.push_back("60000");
    }
    auto xvfb = spawn(xvfb_args,
                      {"PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")}, fds[1]);
    close(fds[1]);
    if (!xvfb) {
        close(fds[0]);
        return Error{xvfb.error()};
    }
    s->m_children.push_back(xvfb.value());
    auto number = read_line(fds[0]);
    close(fds[0]);
    if (!number) return Error{"Xvfb did not start: " + number.error()};
    s->m_display = ":" + number.value();

    if (options.dbus) {
        int bus_fds[2];
        if (pipe2(bus_fds, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
        auto bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(bus_fds[1])},
                         s->environment(), bus_fds[1]);
        close(bus_fds[1]);
        if (!bus) {
            close(bus_fds[0]);
            return Error{bus.error()};
        }
        s->m_children.push_back(bus.value());
        auto address = read_line(bus_fds[0]);
        close(bus_fds[0]);
        if (!address) return Error{"dbus-daemon did not start: " + address.error()};
        s->m_bus_address = address.value();
    }

    if (options.window_manager) {
        auto wm = spawn({"openbox", "--sm-disable"}, s->environment());
        if (!wm) return Error{wm.error()};
        s->m_children.push_back(wm.value());
        if (!eventually([&] { return window_manager_running(s->m_display); }, kStartLimit))
            return Error{"openbox did not start"};
    }
    if (options.compositor) {
        auto compositor = spawn({"xcompmgr"}, s->environment());
        if (!compositor) return Error{compositor.error()};
        s->m_children.push_back(compositor.value());
        if (!eventually([&] { return compositor_running(s->m_display); }, kStartLimit))
            return Error{"xcompmgr did not start"};
    }
    return s;
}

XSession::~XSession() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        kill(*it, SIGTERM);
        int status;
        // Give each a moment to go quietly, then make sure it is gone.
        if (eventually([&] { return waitpid(*it, &status, WNOHANG) == *it; }, std::chrono::seconds(2))) continue;
        kill(*it, SIGKILL);
        waitpid(*it, &status, 0);
    }
    if (!m_home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }
}

std::vector<std::string> XSession::environment() const {
    const char* path = getenv("PATH");
    std::vector<std::string> env = {
        "DISPLAY=" + m_display,
        "HOME=" + m_home,
        "XDG_CONFIG_HOME=" + m_home + "/.config",
        "XDG_DATA_HOME=" + m_home + "/.local/share",
        "XDG_CACHE_HOME=" + m_home + "/.cache",
        "XDG_RUNTIME_DIR=" + m_home + "/runtime",
        "DBUS_SESSION_BUS_ADDRESS=" + m_bus_address,
        "MESA_SHADER_CACHE_DISABLE=true",
        "NO_AT_BRIDGE=1",
        // The host's daily update check asks a port where nothing listens, never the maker's site.
        "QUILLFERN_UPDATE_URL=http://127.0.0.1:9/latest-version",
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
    };
    add_sanitizer_options(env);
    return env;
}

}  // namespace qf::test
