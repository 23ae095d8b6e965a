// SPDX-License-Identifier: MIT
#include "integration/support/gnome_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <algorithm>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A loaded machine starts the shell in a few seconds; the bound is generous.
constexpr auto kStartLimit = 90s;
constexpr int kCallLimitMs = 30'000;
constexpr const char* kUuid = "connector@quillfernapp.com";
constexpr const char* kWaylandDisplay = "wayland-qf";
const std::string kScripts = std::string(QF_SOURCE_DIR) + "/tests/gnome";

// A file that cannot be opened reads as empty text. Callers count on this: the wait for the bus
// address polls a file that may not exist yet, and the /proc sweep meets processes that have just
// ended.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks through PATH as a shell would, except that empty entries, which a shell takes as the
// current folder, are skipped.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string inherited_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// GNOME Shell 43 starts ibus-daemon with a script run in the forked child
// before it executes the program; on a busy machine that child can wait
// forever for a lock another thread of the shell held at the fork, and the
// shell waits for the child. Such a start is stopped and made again.
constexpr int kStartAttempts = 3;
// start() recognises a hung start by this text at the front of the error, so start_once() must
// return it with nothing before it.
constexpr const char* kStuckFork = "the shell hung in a fork at its start";

// Whether a child of `shell` is still a copy of it (forked, not yet another
// program) across a few seconds.
bool stuck_in_fork(pid_t shell) {
    const auto forked_children = [shell] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string stat = read_all(entry.path().string() + "/stat");
            // The program name in a stat line stands in brackets and may itself hold spaces or
            // brackets, so fields are counted from the last one. "812 (gnome-shell) S 640 ..."
            // leaves "S 640 ...", giving state S and parent 640.
            const size_t end = stat.rfind(')');
            if (end == std::string::npos || stat.find("(gnome-shell)") == std::string::npos) continue;
            std::istringstream fields(stat.substr(end + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == shell) found.push_back(entry.path().filename().string());
        }
        return found;
    };
    // One sighting proves nothing, since a normal fork also carries the shell's name until it
    // executes its program. Only a process id seen in both sweeps counts as stuck; with no such
    // child in the first sweep the five-second wait is skipped.
    const auto before = forked_children();
    if (before.empty()) return false;
    std::this_thread::sleep_for(5s);
    const auto after = forked_children();
    return std::any_of(before.begin(), before.end(),
                       [&](const std::string& pid) { return std::find(after.begin(), after.end(), pid) != after.end(); });
}

}  // namespace

// Defined here so that the header needs no GIO types. The connection is null until start_once()
// has joined the bus.
struct GnomeSession::Bus {
    GDBusConnection* connection = nullptr;
    ~Bus() {
        if (connection) g_object_unref(connection);
    }
};

// Looks for the programs first, then tries the mount namespace for real, because only an attempt
// shows whether this machine permits it. The first obstacle found is the one reported.
std::optional<std::string> GnomeSession::unavailable() {
    for (const char* program :
         {"gnome-shell", "Xwayland", "gnome-extensions", "gdbus", "unshare", "dbus-daemon", "glib-compile-resources"})
        if (!on_path(program))
            return std::string(program) + " is not installed (the test command's set-up, scripts/test.sh, installs "
                                          "the GNOME Shell test packages)";
    // The shell needs the machine's seat and system bus folders covered,
    // which only a private mount namespace allows without touching the machine.
    RunOptions options;
    options.limit = 20s;
    // The trial covers /run with an empty tmpfs inside the new namespace. Private propagation
    // keeps the mount from reaching the machine, and it disappears when the command ends.
    const RunOutcome tried =
        run_program({"unshare", "--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs", "none", "/run"},
                    options);
    if (tried.exit_code != 0)
        return "this machine allows no private mount namespace (unshare --mount: " + tried.err +
               "), which the GNOME Shell tests need";
    return std::nullopt;
}

// Makes up to kStartAttempts tries and gathers their errors, so a final failure shows each one. A
// failed try has already destroyed its session, processes and home included, before the next
// begins with a new folder.
Result<std::unique_ptr<GnomeSession>> GnomeSession::start() {
    std::string failures;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        auto started = start_once();
        if (started.ok()) return started;
        failures += "attempt " + std::to_string(attempt) + ": " + started.error() + "\n";
        // Only a shell caught in its start-up fork is tried again.
        if (started.error().rfind(kStuckFork, 0) != 0) break;
    }
    return Error{failures};
}

// Builds the session step by step in an object that already owns what was made, so any early
// return cleans up through the destructor. The order matters: the shell must run before its bus
// can be joined, and eval() needs that bus for the readiness check, the keyboard, the overview and
// the Xwayland details.
Result<std::unique_ptr<GnomeSession>> GnomeSession::start_once() {
    std::unique_ptr<GnomeSession> s(new GnomeSession);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/qf-gnome-XXXXXX";
    if (!::mkdtemp(folder)) return Error{std::string("cannot make a home: ") + std::strerror(errno)};
    s->m_home = folder;
    s->m_runtime = s->m_home + "/runtime";

    RunOptions quick;
    quick.limit = 30s;
    const RunOutcome compiled = run_program({"glib-compile-resources", "--sourcedir=" + kScripts + "/shell43",
                                             "--target=" + s->m_home + "/base.gresource",
                                             kScripts + "/shell43/base.gresource.xml"},
                                            quick);
    if (compiled.exit_code != 0) return Error{"glib-compile-resources: " + compiled.err};

    // The test client as an installed application, so the shell knows the
    // program in front by its id; GIO watches only the application folders
    // there were when the shell started.
    std::error_code ec;
    fs::create_directories(s->data_home() + "/applications", ec);
    std::ofstream(s->data_home() + "/applications/text_client.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quillfern test client\nExec=" << QF_BIN_DIR
        << "/text_client\nNoDisplay=true\n";

    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "--", "bash",
                                     kScripts + "/shell_session.sh", s->m_home};
    // The shell's script receives PATH and nothing else, so the display, session bus and home of
    // whoever runs the tests do not leak into the session.
    std::vector<std::string> env = {"PATH=" + inherited_path()};
    // posix_spawnp wants arrays of char pointers ended by a null. These point into the strings of
    // argv and env, which must stay unchanged until the spawn.
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (auto& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const std::string log = s->m_home + "/shell.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error joins standard output in the log, which log() reads back for error messages.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A session of its own: the shell, its buses and Xwayland are stopped
    // together by the group's id.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // The spawn functions return the error number instead of setting errno, so the message is made
    // from the result.
    const int spawned = posix_spawnp(&pid, c_argv[0], &actions, &attributes, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return Error{"cannot start unshare: " + std::string(std::strerror(spawned))};
    // With its own session the child's process id is also its group id. From here on the
    // destructor stops the whole group.
    s->m_group = pid;

    const std::string address_file = s->m_home + "/bus-address";
    if (!eventually([&] { return !read_all(address_file).empty(); }, kStartLimit))
        return Error{"the session bus did not start:\n" + s->log()};
    s->m_bus_address = read_all(address_file);
    while (!s->m_bus_address.empty() && s->m_bus_address.back() == '\n') s->m_bus_address.pop_back();

    s->m_bus = std::make_unique<Bus>();
    GError* error = nullptr;
    // Opens a connection of the session's own by address, because the test process's environment
    // does not name this bus. The message bus flag makes GIO register with the bus daemon, without
    // which calls to a named service cannot be made.
    s->m_bus->connection = g_dbus_connection_new_for_address_sync(
        s->m_bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!s->m_bus->connection) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{"cannot join the session bus: " + message};
    }

    // Ready once the shell runs scripts and has finished starting up.
    bool stuck = false;
    // Until the shell answers, eval() returns an error and the poll goes on to look for a hung
    // fork. A hang also returns true, to end the wait early instead of using up the whole limit.
    const bool ready = eventually(
        [&] {
            auto up = s->eval("!Main.layoutManager._startingUp");
            if (up && up.value() == "true") return true;
            stuck = stuck_in_fork(s->m_group);
            return stuck;
        },
        kStartLimit);
    // Has to come before the check of ready, which is true for a hung shell as well.
    if (stuck) return Error{std::string(kStuckFork)};
    if (!ready) return Error{"GNOME Shell did not start:\n" + s->log()};
    // A headless shell's seat has no keyboard, and a seat without one gives
    // no window the keyboard focus: the session's keyboard, which press() uses.
    if (auto keyboard = s->eval("globalThis.qfKeyboard = imports.gi.Clutter.get_default_backend().get_default_seat()"
                                ".create_virtual_device(imports.gi.Clutter.InputDeviceType.KEYBOARD_DEVICE); 1");
        !keyboard)
        return Error{keyboard.error()};
    // The shell starts in the overview, which keeps the focus from windows.
    if (auto hidden = s->eval("Main.overview.hide(); 1"); !hidden) return Error{hidden.error()};
    // A failed eval() becomes an empty string, so it counts as "not closed yet" and is asked
    // again.
    if (!eventually([&] { return s->eval("Main.overview.visible").value_or("") == "false"; }, kStartLimit))
        return Error{"the overview did not close"};
    auto display = s->eval("GLib.getenv('DISPLAY')");
    if (!display) return Error{"no Xwayland display: " + display.error()};
    // The shell answers in JSON, so a display of :1 arrives with its quotes and has to be parsed.
    // An unset variable is not a string and is refused below.
    auto name = json_parse(display.value());
    if (!name || !name->is_string() || name->get<std::string>().empty())
        return Error{"no Xwayland display: " + display.value()};
    s->m_display = name->get<std::string>();
    // Xwayland admits the clients that show the shell's cookie.
    auto cookie = s->eval("GLib.getenv('XAUTHORITY')");
    auto cookie_path = cookie ? json_parse(cookie.value()) : std::nullopt;
    if (!cookie_path || !cookie_path->is_string()) return Error{"no Xwayland cookie"};
    s->m_xauthority = cookie_path->get<std::string>();
    return s;
}

// Lets go of the bus connection while the bus still runs, then stops the processes, and removes
// the home last because they may still write into it. It also runs for a session that was only
// partly started.
GnomeSession::~GnomeSession() {
    m_bus.reset();
    // Without a started process m_group is -1, and negating that would send the signals to process
    // 1.
    if (m_group > 0) {
        ::kill(-m_group, SIGTERM);
        int status = 0;
        // Polls without blocking, so a shell that ignores SIGTERM is killed after ten seconds.
        // Either way the child is reaped and leaves no zombie.
        if (!eventually([&] { return ::waitpid(m_group, &status, WNOHANG) == m_group; }, 10s)) {
            ::kill(-m_group, SIGKILL);
            ::waitpid(m_group, &status, 0);
        }
        // The buses and Xwayland outlive the shell by a moment.
        ::kill(-m_group, SIGKILL);
    }
    if (!m_home.empty()) {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
}

// Lists the variables from scratch instead of adding to the test's own. The bus address, display
// and cookie are filled in by start_once(), so they are complete in any session that start() hands
// out.
std::vector<std::string> GnomeSession::environment() const {
    std::vector<std::string> env = {
        "HOME=" + m_home,
        "XDG_RUNTIME_DIR=" + m_runtime,
        "XDG_DATA_HOME=" + data_home(),
        "XDG_CONFIG_HOME=" + m_home + "/.config",
        "XDG_CACHE_HOME=" + m_home + "/.cache",
        "DBUS_SESSION_BUS_ADDRESS=" + m_bus_address,
        "DISPLAY=" + m_display,
        "XAUTHORITY=" + m_xauthority,
        std::string("WAYLAND_DISPLAY=") + kWaylandDisplay,
        "XDG_SESSION_TYPE=wayland",
        "XDG_CURRENT_DESKTOP=GNOME",
        "NO_AT_BRIDGE=1",
        "PATH=" + inherited_path(),
    };
    add_sanitizer_options(env);
    return env;
}

// Blocks until the shell answers, for at most kCallLimitMs. There are two ways to fail: the call
// itself gets no reply, or the reply's boolean is false because the script failed, in which case
// the text is the shell's error. A script that yields false is still a success, with the text
// "false".
Result<std::string> GnomeSession::eval(const std::string& script) const {
    if (!m_bus || !m_bus->connection) return Error{"no session bus"};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus->connection, "org.gnome.Shell", "/org/gnome/Shell",
                                                  "org.gnome.Shell", "Eval", g_variant_new("(s)", script.c_str()),
                                                  G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
                                                  nullptr, &error);
    if (!reply) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{message};
    }
    gboolean ok = FALSE;
    const char* value = nullptr;
    // The & form borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(b&s)", &ok, &value);
    std::string text = value ? value : "";
    g_variant_unref(reply);
    if (!ok) return Error{"the script failed in the shell: " + text};
    return text;
}

// Waits until the shell lists the connector as enabled, hands the loader script its settings
// through the global qfTest, runs it, then polls qfTest.load for the outcome. The connector must
// therefore be installed and enabled before this is called.
Result<int> GnomeSession::load_extension() const {
    // The shell enables at load only what its copy of enabled-extensions
    // lists, which follows the setting a moment after the tool wrote it.
    const std::string listed = std::string("Main.extensionManager._enabledExtensions.includes('") + kUuid + "')";
    if (!eventually([&] { return eval(listed).value_or("") == "true"; }, 30s))
        return Error{"the shell's enabled extensions never listed it"};
    // Dumped JSON is also a valid JavaScript object literal, so quoting is taken care of.
    // Object.assign replaces these two keys and keeps whatever else qfTest already holds.
    const Json settings = {{"uuid", kUuid}, {"resource", m_home + "/base.gresource"}};
    auto set = eval("globalThis.qfTest = Object.assign(globalThis.qfTest ?? {}, " + settings.dump() + "); 1");
    if (!set) return Error{set.error()};
    auto started = eval(read_all(kScripts + "/shell43/load.js"));
    if (!started) return Error{started.error()};
    std::string progress;
    eventually(
        [&] {
            auto now = eval("qfTest.load");
            progress = now ? now.value() : now.error();
            // The quotes belong to the JSON answer. An error from eval() differs from this text
            // too, so it ends the wait and becomes the reported reason.
            return progress != "\"pending\"";
        },
        30s);
    auto text = json_parse(progress);
    const std::string loaded = text && text->is_string() ? text->get<std::string>() : progress;
    // After a timeout the text is still "pending" and fails here. On success "loaded 1" has its
    // first seven characters skipped, which leaves 1.
    if (loaded.rfind("loaded ", 0) != 0) return Error{"the shell did not load the extension: " + loaded};
    return std::atoi(loaded.c_str() + 7);
}

Result<int> GnomeSession::extension_state() const {
    // An extension the shell cannot find yields -1 instead of a script error, which lets the check
    // below tell it from a real state.
    auto state = eval(std::string("Main.extensionManager.lookup('") + kUuid + "')?.state ?? -1");
    if (!state) return Error{state.error()};
    const int number = std::atoi(state.value().c_str());
    if (number < 0) return Error{"the shell does not know the extension"};
    return number;
}

// Puts all the keys into one script and so one call, with each release directly after its press.
// Names are pasted into the script as they are: "Down" becomes Clutter.KEY_Down, so each must be
// the exact ending of a Clutter key constant.
Result<void> GnomeSession::press(const std::vector<std::string>& keys) const {
    // Events are stamped in microseconds from the shell's monotonic clock, and t++ gives each one
    // a later time than the one before.
    std::string script = "(() => { const Clutter = imports.gi.Clutter; let t = GLib.get_monotonic_time();";
    for (const std::string& key : keys)
        script += "qfKeyboard.notify_keyval(t++, Clutter.KEY_" + key + ", Clutter.KeyState.PRESSED);"
                  "qfKeyboard.notify_keyval(t++, Clutter.KEY_" + key + ", Clutter.KeyState.RELEASED);";
    auto done = eval(script + "return 1; })()");
    if (!done) return Error{done.error()};
    return {};
}

std::string GnomeSession::log() const { return read_all(m_home + "/shell.log"); }

}  // namespace qf::test
