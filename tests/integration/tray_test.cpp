// SPDX-License-Identifier: MIT
// The real tray (libayatana-appindicator3) under a private Xvfb and D-Bus
// session: the menu is exported over DBusMenu with its layout, texts and
// accelerators, and changes made from other threads reach it; choosing items over the bus reaches the app's modules,
// a submenu about to show refills Pause Capture, and "Quit" ends the app with
// code 0. Drives the stand-in app tests/doubles/linux/tray_double.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/support/process.h"
#include "integration/support/x_session.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kExitLimit = std::chrono::seconds(10);
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/main";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The stand-in app as a child process; killed if the test ends before it.
class TrayApp {
public:
    TrayApp(const XSession& session, const std::vector<std::string>& args) {
        m_out = session.home() + "/tray.out";
        m_err = session.home() + "/tray.err";
        std::vector<std::string> env = session.environment();
        env.push_back("NO_AT_BRIDGE=1");
        std::vector<char*> argv, envp;
        std::vector<std::string> all = {std::string(QF_BIN_DIR) + "/tray_double"};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all) argv.push_back(a.data());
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
    ~TrayApp() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }

    // The exit code, or none when it is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        if (!eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit)) return std::nullopt;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out() const { return read_file(m_out); }
    std::string err() const { return read_file(m_err); }

private:
    pid_t m_pid = -1;
    std::string m_out, m_err;
};

class TrayOnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        XSessionOptions options;
        options.dbus = true;
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started).value();
        ready_file = session->home() + "/tray.ready";
        icon_path = session->home() + "/icons/icon.png";
        app = std::make_unique<TrayApp>(*session, std::vector<std::string>{ready_file, icon_path});
        ASSERT_TRUE(app->started());
        (void)eventually([&] { return !read_file(ready_file).empty(); }, kStartLimit);
        bus_name = read_file(ready_file);
        ASSERT_FALSE(bus_name.empty()) << "the tray never came up: " << app->err();
    }

    // One gdbus call on the app's objects; answers its output.
    std::string call(const char* path, const std::string& method, std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", bus_name, "--object-path", path,
                                         "--method", method, "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.env = session->environment();
        auto outcome = run_program(argv, options);
        EXPECT_EQ(outcome.exit_code, 0) << method << ": " << outcome.err;
        return outcome.out;
    }
    std::string layout() { return call(kMenuPath, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"}); }
    void click(const std::string& id) {
        call(kMenuPath, "com.canonical.dbusmenu.Event", {id, "clicked", "<0>", "0"});
    }

    // The DBusMenu id of the item labelled `label` in a layout.
    static std::string id_of(const std::string& layout, const std::string& label) {
        std::smatch m;
        const std::regex re("\\((\\d+), \\{[^}]*'label': <'" + label + "'>");
        return std::regex_search(layout, m, re) ? m[1].str() : std::string();
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<TrayApp> app;
    std::string ready_file, icon_path, bus_name;
};

TEST_F(TrayOnTheBus, ExportsTheMenuAndTheIconAndQuitEndsWithCodeZero) {
    const std::string menu = layout();
    // Every label, in menu order (the Help entries sit inside the Help submenu).
    const char* labels[] = {"Open Clipboard", "Restore Previous Clipboard", "Notes", "Quick Palette",
                            "Clipboard Slots", "Paste Stack", "Pause Capture", "Settings", "Hilfe", "Shortcuts",
                            "Website", "Suggest a Feature", "Report a Bug", "About Quillfern", "Quit Quillfern"};
    size_t at = 0;
    for (const char* label : labels) {
        SCOPED_TRACE(label);
        const size_t found = menu.find("'label': <'" + std::string(label) + "'>", at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    // Changed after start from another thread: the accelerators and the check mark.
    EXPECT_NE(menu.find("'shortcut': <[['Control', 'Shift', 'F5']]>, 'label': <'Open Clipboard'>"),
              std::string::npos) << menu;
    EXPECT_EQ(menu.find("'shortcut': <[['Control', 'Alt', 'z']]>"), std::string::npos);
    EXPECT_NE(menu.find("'toggle-state': <1>, 'toggle-type': <'checkmark'>"), std::string::npos);
    // The status submenus were filled from another thread (no host: no-data rows).
    EXPECT_NE(menu.find("'label': <'Pause for 15m'>"), std::string::npos);
    EXPECT_NE(menu.find("'label': <'Start collecting'>"), std::string::npos);

    const std::string props =
        call(kItemPath, "org.freedesktop.DBus.Properties.GetAll", {"org.kde.StatusNotifierItem"});
    EXPECT_NE(props.find("'Id': <'main'>"), std::string::npos) << props;
    EXPECT_NE(props.find("'Title': <'Quillfern'>"), std::string::npos);
    EXPECT_NE(props.find("'Status': <'Active'>"), std::string::npos);
    EXPECT_NE(props.find("'IconThemePath': <'" + std::filesystem::path(icon_path).parent_path().string() + "'>"),
              std::string::npos);

    // Neither exporting the menu nor setting the check mark chose anything:
    // the host was only read for the status submenus.
    EXPECT_EQ(app->out(), "host settings {}\nhost stack {}\nhost slots {}\n");

    click(id_of(menu, "Open Clipboard"));
    click(id_of(menu, "Quick Palette"));
    // Choosing it reaches the palette's switch (the menu takes the click in
    // its own time) but leaves the mark as the app last set it: only the
    // palette's own code sets it.
    const std::string switched = R"(host setSetting {"key":"quickPalette","value":true})" "\n";
    EXPECT_TRUE(eventually([&] { return app->out().find(switched) != std::string::npos; }, kExitLimit));
    EXPECT_NE(layout().find("'toggle-state': <1>, 'toggle-type': <'checkmark'>"), std::string::npos);
    click(id_of(menu, "Website"));  // no link opener in the stand-in: logged
    call(kItemPath, "org.kde.StatusNotifierItem.SecondaryActivate", {"0", "0"});
    // Quitting may end the app before its reply goes out: send without waiting.
    RunOptions quiet;
    quiet.env = session->environment();
    auto sent = run_program({"dbus-send", "--session", "--type=method_call", "--dest=" + bus_name, kMenuPath,
                             "com.canonical.dbusmenu.Event", "int32:" + id_of(menu, "Quit Quillfern"),
                             "string:clicked", "variant:int32:0", "uint32:0"},
                            quiet);
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    auto code = app->wait_exit(kExitLimit);
    ASSERT_TRUE(code.has_value()) << "the app did not end";
    EXPECT_EQ(*code, 0);
    const std::string out = app->out();
    // The item opened the drawer, then the icon's secondary activation hid it.
    EXPECT_EQ(count(out, "drawer opened\n"), 1u) << out;
    EXPECT_EQ(count(out, "drawer hidden\n"), 1u) << out;
    EXPECT_LT(out.find("drawer opened\n"), out.find("drawer hidden\n")) << out;
    EXPECT_EQ(count(out, switched), 1u) << out;
    EXPECT_NE(out.find("quit\n"), std::string::npos) << out;
    EXPECT_NE(app->err().find("[open] Opening files and links is not available"), std::string::npos) << app->err();
}

TEST_F(TrayOnTheBus, PauseSubmenuAboutToShowIsRebuiltAndItsRowsGoToTheActionHandler) {
    const std::string before = layout();
    const std::string old_row = id_of(before, "Pause for 15m");
    ASSERT_FALSE(old_row.empty());
    call(kMenuPath, "com.canonical.dbusmenu.AboutToShow", {id_of(before, "Pause Capture")});
    // The refill runs on its own thread: wait until the row has a new id.
    std::string after;
    (void)eventually(
        [&] {
            after = layout();
            return id_of(after, "Pause for 15m") != old_row;
        },
        kExitLimit);
    const std::string new_row = id_of(after, "Pause for 15m");
    ASSERT_FALSE(new_row.empty());
    EXPECT_NE(new_row, old_row);

    click(new_row);
    const std::string paused = R"(host pauseFor {"minutes":15})" "\n";
    EXPECT_TRUE(eventually([&] { return app->out().find(paused) != std::string::npos; }, kExitLimit)) << app->out();
}

}  // namespace
}  // namespace qf::test
