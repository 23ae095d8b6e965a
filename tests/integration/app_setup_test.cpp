// SPDX-License-Identifier: MIT
// The real quillfern program starting as the app under a private Xvfb with a
// session bus: a host missing beside it, a store the host cannot open, or a
// control endpoint that cannot be written stops the start with the set-up
// message and exit code 101, leaving nothing running; a good start listens on
// a socket in a private folder of the runtime folder, writes cli.json (that
// socket, its pid, a token) for the owner only and compactly, answers a
// second start, and gives the drawer its minimum size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/support/process.h"
#include "integration/support/running_app.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "platform/linux/posix/linux_network.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";

// The processes whose command line holds `needle` (a data folder, say).
std::vector<pid_t> processes_naming(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class AppStart : public ::testing::Test {
protected:
    void SetUp() override {
        XSessionOptions options;
        options.dbus = true;
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        data_dir = std::filesystem::path(session->home()) / ".local/share/com.quillfernapp.desktop";
    }

    // Starts `program` as the app in the background; its pid, or -1.
    pid_t start_app(const std::string& program, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const auto& e : session->environment()) argv.push_back(e);
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> c_argv;
        for (auto& a : argv) c_argv.push_back(a.data());
        c_argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(c_argv[0], c_argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Stops the app when the test ends, however it ends.
    struct Running {
        pid_t pid;
        ~Running() {
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            int status;
            ::waitpid(pid, &status, 0);
        }
    };

    // Waits (bounded) for the running app's cli.json.
    bool endpoint_written() const {
        return eventually([&] { return std::filesystem::exists(data_dir / "cli.json"); }, 15s);
    }

    RunOptions options(std::chrono::milliseconds limit = 30s) const {
        RunOptions run;
        run.env = session->environment();
        run.limit = limit;
        return run;
    }

    std::unique_ptr<XSession> session;
    std::filesystem::path data_dir;
};

TEST_F(AppStart, MissingHostEndsWithTheSetupMessageAndLeavesNothingStarted) {
    // The shell and its libraries in a folder of their own: no host beside them.
    const auto folder = std::filesystem::path(session->home()) / "lonely";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(copy_program(folder.string()).ok());

    const RunOutcome outcome = run_program({(folder / "quillfern").string()}, options());
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    const std::string expected =
        "Failed to setup app: cannot start the host " + (folder / "quillfern-host").string() + ": No such file or directory\n";
    EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
    // Set-up stopped at the host: no control server, no link handler.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "cli.json"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(session->home()) /
                                         ".local/share/applications/com.quillfernapp.desktop.links.desktop"));
}

TEST_F(AppStart, StoreThatCannotBeOpenedEndsWithTheSetupMessageAndNothingRunning) {
    std::filesystem::create_directories(data_dir);
    std::string garbage;
    for (int i = 0; i < 8192; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    std::ofstream(data_dir / "quillfern.db", std::ios::binary) << garbage;

    const RunOutcome outcome = run_program({kProgram}, options(90s));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    EXPECT_NE(outcome.err.find("Failed to setup app: the host ended as it started (exit code 1)\n"), std::string::npos)
        << outcome.err;
    // No app, no host: the next start is not beside a half-running one.
    EXPECT_TRUE(eventually([&] { return processes_naming(data_dir.string()).empty(); }, 60s));
    // The store is left as it was.
    std::ifstream in(data_dir / "quillfern.db", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), garbage);
}

TEST_F(AppStart, EndpointThatCannotBeWrittenEndsWithTheSetupMessageAndNothingRunning) {
    // A folder where cli.json goes: its write fails as on a full disk, for
    // root too.
    std::filesystem::create_directories(data_dir / "cli.json");

    const RunOutcome outcome = run_program({kProgram}, options(90s));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    const std::string expected =
        "Failed to setup app: cannot write " + (data_dir / "cli.json").string() + ": write: Is a directory\n";
    EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
    // The host it had started ended with it, and no temporary file is left.
    EXPECT_TRUE(eventually([&] { return processes_naming(data_dir.string()).empty(); }, 60s));
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
        EXPECT_EQ(entry.path().filename().string().rfind("cli.json.tmp", 0), std::string::npos) << entry.path();
}

TEST_F(AppStart, RunningAppWritesAPrivateEndpointAnswersASecondStartAndKeepsTheDrawersMinimum) {
    const Running app{start_app(kProgram)};
    ASSERT_GT(app.pid, 0);
    const auto endpoint = data_dir / "cli.json";
    ASSERT_TRUE(endpoint_written()) << "no cli.json after 15 s";

    struct stat info {};
    ASSERT_EQ(::stat(endpoint.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(endpoint, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex(R"re(\{"path":"([^"]+)","pid":([0-9]+),"token":"[0-9a-f]{32}"\})re")))
        << text;
    const auto folder = std::filesystem::path(session->home()) / "runtime/com.quillfernapp.desktop";
    EXPECT_EQ(match[1].str(), (folder / "control").string());
    EXPECT_EQ(match[2].str(), std::to_string(app.pid));
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "control").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    LinuxNetwork network;
    auto connected = network.connect_local(match[1].str(), 5s);
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto peer = connected.value()->peer();
    ASSERT_TRUE(peer.ok()) << peer.error();
    EXPECT_EQ(peer->pid, app.pid);

    // A start without arguments hands itself to the running app and exits 0,
    // whatever the app answered.
    const RunOutcome second = run_program({kProgram}, options());
    EXPECT_EQ(second.exit_code, 0) << second.err;

    // The drawer (hidden, but known to the X server) cannot be made smaller
    // than its minimum.
    std::string hints;
    EXPECT_TRUE(eventually(
        [&] {
            const RunOutcome found = run_program({"xdotool", "search", "--name", "^Quillfern$"}, options(5s));
            std::istringstream ids(found.out);
            for (std::string id; std::getline(ids, id);) {
                hints += run_program({"xprop", "-id", id, "WM_NORMAL_HINTS"}, options(5s)).out;
            }
            return hints.find("minimum size: 595 by 320") != std::string::npos;
        },
        30s));
    EXPECT_NE(hints.find("program specified minimum size: 595 by 320"), std::string::npos) << hints;

    // The desktop learned the link handler with this program's path.
    std::ifstream entry(std::filesystem::path(session->home()) /
                        ".local/share/applications/com.quillfernapp.desktop.links.desktop");
    const std::string entry_text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    EXPECT_NE(entry_text.find("x-scheme-handler/quillfern"), std::string::npos) << entry_text;
    EXPECT_NE(entry_text.find(kProgram), std::string::npos) << entry_text;
}

TEST_F(AppStart, ViewVerbWithNoInstanceBecomesTheApp) {
    const Running app{start_app(kProgram, {"notes"})};
    ASSERT_GT(app.pid, 0);
    // It did not print the not-running message and exit: it serves.
    EXPECT_TRUE(endpoint_written());
    int status = 0;
    EXPECT_EQ(::waitpid(app.pid, &status, WNOHANG), 0);
}

}  // namespace
}  // namespace qf::test
