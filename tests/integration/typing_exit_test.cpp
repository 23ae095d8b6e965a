// SPDX-License-Identifier: MIT
// Keycodes lent for typing out characters the layout lacks are given back on
// every way out of the app. typing_probe (tests/integration/apps/) is the real
// app with a page that has it type out such characters; it is ended through
// the tray's "Quit Quillfern" over D-Bus, by SIGTERM and by SIGINT, and the X
// keymap (`xmodmap -pke`) is read back after each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

// The lines of `keymap` that `before` does not hold (keycodes lent meanwhile).
std::string changed_lines(const std::string& before, const std::string& keymap) {
    std::set<std::string> old;
    std::istringstream in(before);
    for (std::string line; std::getline(in, line);) old.insert(line);
    std::string out;
    std::istringstream now(keymap);
    for (std::string line; std::getline(now, line);)
        if (!old.contains(line)) out += line + "\n";
    return out;
}

class TypingProbe {
public:
    TypingProbe(const XSession& session, std::vector<std::string> env) : m_out(session.home() + "/typing-probe.out") {
        std::string program = std::string(QF_BIN_DIR) + "/typing_probe";
        char* argv[] = {program.data(), nullptr};
        std::vector<char*> c_env;
        for (auto& e : env) c_env.push_back(e.data());
        c_env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, c_env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TypingProbe() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    std::string out() const {
        std::ifstream in(m_out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The exit code once the app ended within `limit`; -1 when a signal ended it.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        if (!eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit)) return std::nullopt;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

class TypingExit : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = XSession::start(XSessionOptions::desktop());
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        env = session->environment();
        env.push_back("XDG_SESSION_TYPE=x11");
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = env;
        options.limit = 10s;
        return run_program(argv, options);
    }
    std::string keymap() const { return run({"xmodmap", "-pke"}).out; }

    // Clicks "Quit Quillfern" in the tray menu of the app on the private bus.
    void quit_from_the_tray() {
        const std::regex unique("':[0-9.]+'");
        std::string bus_name, layout;
        eventually(
            [&] {
                const RunOutcome names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                              "--object-path", "/org/freedesktop/DBus", "--method",
                                              "org.freedesktop.DBus.ListNames"});
                for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), unique);
                     it != std::sregex_iterator(); ++it) {
                    const std::string name = it->str().substr(1, it->str().size() - 2);
                    const RunOutcome got = run({"gdbus", "call", "--session", "--dest", name, "--object-path",
                                                kMenuPath, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0",
                                                "-1", "@as []"});
                    if (got.exit_code == 0) {
                        bus_name = name;
                        layout = got.out;
                        return true;
                    }
                }
                return false;
            },
            60s);
        ASSERT_FALSE(bus_name.empty()) << "no tray menu on the bus";
        std::smatch quit;
        ASSERT_TRUE(std::regex_search(layout, quit, std::regex(R"(\((\d+), \{[^}]*'label': <'Quit Quillfern'>)")))
            << layout;
        // Quitting may end the app before its reply goes out: send without waiting.
        const RunOutcome sent = run({"dbus-send", "--session", "--type=method_call", "--dest=" + bus_name, kMenuPath,
                                     "com.canonical.dbusmenu.Event", "int32:" + quit[1].str(), "string:clicked",
                                     "variant:int32:0", "uint32:0"});
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
    }

    std::unique_ptr<XSession> session;
    std::vector<std::string> env;
};

TEST_F(TypingExit, LentKeycodesAreGivenBackOnEveryWayOut) {
    const std::string before = keymap();
    ASSERT_NE(before.find("keycode"), std::string::npos) << before;
    struct Case {
        const char* way;
        int exit_code;
    } cases[] = {{"tray Quit", 0}, {"SIGTERM", 128 + SIGTERM}, {"SIGINT", 128 + SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        TypingProbe probe(*session, env);
        ASSERT_GT(probe.pid(), 0);
        ASSERT_TRUE(eventually([&] { return probe.out().find("REPORT ") != std::string::npos; }, 40s))
            << probe.out();
        EXPECT_NE(probe.out().find(R"(REPORT {"value":null})"), std::string::npos) << probe.out();
        // The typing lends keycodes to the characters the layout lacks.
        ASSERT_TRUE(eventually([&] { return !changed_lines(before, keymap()).empty(); }, 15s))
            << "no keycode was lent";
        if (std::strcmp(c.way, "tray Quit") == 0) {
            quit_from_the_tray();
        } else {
            ::kill(probe.pid(), std::strcmp(c.way, "SIGTERM") == 0 ? SIGTERM : SIGINT);
        }
        const auto code = probe.wait_exit(20s);
        ASSERT_TRUE(code.has_value()) << "the app did not end";
        EXPECT_EQ(*code, c.exit_code);
        EXPECT_EQ(changed_lines(before, keymap()), "") << "still lent after the app ended";
    }
}

}  // namespace
}  // namespace qf::test
