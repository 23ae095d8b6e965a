// SPDX-License-Identifier: MIT
// The real quillfern program as a command-line client: with no instance it
// says so and exits 3; with one it sends its arguments and, for the verbs
// that take it, its standard input. The "instance" here is the test's own
// listener behind a cli.json in a private data folder, so the test sees the
// exact request the program sent. A stranger where a stale cli.json points
// hears nothing from it, and the program takes the app for not running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/stranger.h"
#include "platform/linux/posix/linux_network.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";
const std::string kNotRunning =
    "Quillfern is not running. Start it, then run the command again (quillfern help lists them).\n";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

class ClientAlone : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("qf-entry-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(data_dir());
        env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin"};
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::filesystem::path data_dir() const { return home / "data" / "com.quillfernapp.desktop"; }

    RunOutcome run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        args.insert(args.begin(), kProgram);
        RunOptions options;
        options.env = env;
        options.input = std::move(input);
        options.limit = 20s;
        return run_program(args, options);
    }

    std::filesystem::path home;
    std::vector<std::string> env;
};

TEST_F(ClientAlone, VerbWithNoInstanceSaysNotRunningAndExitsThree) {
    const struct Row {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"a verb that needs the app", {"count"}},
        {"a deep link whose scheme is in capitals", {"QUILLFERN://open"}},
        {"an empty argument before the verb is dropped", {"", "list"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunOutcome outcome = run(row.args);
        EXPECT_EQ(outcome.exit_code, 3) << outcome.err;
        EXPECT_EQ(outcome.err, kNotRunning);
        EXPECT_EQ(outcome.out, "");
    }
}

// A mistyped verb is named by the real program with its host beside it, as
// the running app would name it.
TEST_F(ClientAlone, UnknownVerbWithNoInstanceIsNamedUnknown) {
    const RunOutcome outcome = run({"lsit"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "Unknown command: lsit (quillfern help lists them)\n");
    EXPECT_EQ(outcome.out, "");
}

// A data folder the app cannot write: made read-only by a read-only bind
// mount in a mount namespace of the program's own when the test runs as root
// (whom permissions do not stop), by its mode otherwise.
TEST_F(ClientAlone, AReadOnlyDataFolderIsTheOneReasonGivenAndTheAppDoesNotStart) {
    const std::string dir = data_dir().string();
    std::vector<std::string> argv{kProgram};
    std::string reason;
    if (::geteuid() == 0) {
        const RunOutcome probe = run_program({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}, {});
        if (probe.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
        argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\"", dir, kProgram};
        reason = "Read-only file system";
    } else {
        std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        reason = "Permission denied";
    }
    RunOptions options;
    options.env = env;
    options.limit = 20s;
    const RunOutcome outcome = run_program(argv, options);
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.err, "Quillfern cannot start: its data folder " + dir + " cannot be written (" + reason + ")\n");
    EXPECT_EQ(outcome.out, "");
}

TEST_F(ClientAlone, StrangerAtAStaleRecordHearsNothingAndTheAppIsNotRunning) {
    // The app that wrote cli.json has ended; another program listens at its
    // socket's path and answers like the app.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string where = (home / "control").string();
    auto stranger = Stranger::start(where);
    ASSERT_TRUE(stranger.ok()) << stranger.error();
    std::ofstream(data_dir() / "cli.json")
        << json_dump(Json{{"path", where}, {"pid", ended}, {"token", std::string(kToken)}});

    const RunOutcome saved = run({"save"}, "my bank PIN is 4921");
    EXPECT_EQ(saved.exit_code, 3) << saved.err;
    EXPECT_EQ(saved.err, kNotRunning);
    // A start without arguments does not take the stranger for the app: it
    // becomes the app itself (which here, with no display, cannot start).
    const RunOutcome bare = run({});
    EXPECT_EQ(bare.exit_code, 101) << bare.err;
    EXPECT_NE(bare.err.find("cannot open the display"), std::string::npos) << bare.err;
    EXPECT_EQ(stranger.value()->received(), "");
}

// A stand-in instance: cli.json names its socket and the test's process; each connection's request
// line is kept and answered with code 0 and the text "ok".
class ClientOfInstance : public ClientAlone {
protected:
    void SetUp() override {
        ClientAlone::SetUp();
        auto made = network.listen_local((home / "run").string(), "control", 8);
        ASSERT_TRUE(made.ok()) << made.error();
        listener = std::move(made.value());
        std::ofstream(data_dir() / "cli.json") << json_dump(Json{
            {"path", (home / "run" / "control").string()}, {"pid", ::getpid()}, {"token", std::string(kToken)}});
    }
    void TearDown() override {
        listener->close();
        ClientAlone::TearDown();
    }

    // Serves one connection on a thread; the future holds its request.
    std::future<Json> serve_one() {
        return std::async(std::launch::async, [this]() -> Json {
            auto connection = listener->accept();
            if (!connection) return Json::object();
            std::string line;
            char buffer[65536];
            while (line.find('\n') == std::string::npos) {
                auto n = connection.value()->read_some(buffer, sizeof buffer, 60s);
                if (!n || n.value() == 0) break;
                line.append(buffer, n.value());
            }
            (void)connection.value()->write_all("{\"code\":0,\"out\":\"ok\"}\n", 5s);
            return json_parse(line.substr(0, line.find('\n'))).value_or(Json::object());
        });
    }

    // The request, or null when none came in time (the listener is then
    // closed, so the serving thread ends).
    Json take(std::future<Json>& request) {
        if (request.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no request came";
            listener->close();
        }
        return request.get();
    }

    LinuxNetwork network;
    std::unique_ptr<Listener> listener;
};

// Runs the program with standard input on a terminal nobody types into: a
// read would wait for ever, so an answer at all shows it was not read.
int run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    const std::string slave_name = ::ptsname(master);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), kProgram);
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        const int null = ::open("/dev/null", O_WRONLY);
        if (slave < 0 || null < 0) ::_exit(120);
        ::dup2(slave, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(c_argv[0], c_argv.data(), c_env.data());
        ::_exit(121);
    }
    int status = -1;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        status = -1;
    }
    ::close(master);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ClientOfInstance, SendsStandardInputOnlyForTheVerbsThatTakeIt) {
    const struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string piped;
        std::string sent;
    } rows[] = {
        {"save alone: line ends at the end go", {"save"}, "abc\r\n\r\n", "abc"},
        {"a blank before the last line feed stays", {"save"}, "abc \n", "abc "},
        {"save with a further argument leaves it unread", {"save", "x"}, "abc", ""},
        {"format with one further argument", {"format", "json"}, "{\"a\":1}\n", "{\"a\":1}"},
        {"format with two further arguments", {"format", "json", "x"}, "abc", ""},
        {"Save with a capital S", {"Save"}, "abc", ""},
        {"an empty argument before the verb", {"", "recipe"}, "r\n", "r"},
        {"input beyond the cap is cut", {"save"}, std::string(8'000'001, 'a'), std::string(8'000'000, 'a')},
        {"a cut inside a character empties it", {"save"}, std::string(7'999'999, 'a') + "\xC3\xA9", ""},
        {"input that is not UTF-8", {"save"}, "a\xFF", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = serve_one();
        const RunOutcome outcome = run(row.args, row.piped);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "ok\n");
        const Json sent = take(request);
        std::vector<std::string> args;
        for (const auto& a : row.args)
            if (!a.empty()) args.push_back(a);
        EXPECT_EQ(sent.value("args", Json()), Json(args));
        EXPECT_EQ(sent.value("token", ""), kToken);
        const std::string input = sent.value("input", "<none>");
        EXPECT_EQ(input.size(), row.sent.size());
        EXPECT_TRUE(input == row.sent) << "input starts " << input.substr(0, 40);
    }
}

TEST_F(ClientOfInstance, ReadsARedirectedFileButNeverATerminal) {
    const auto file = home / "input.txt";
    std::ofstream(file) << "from a file\n";
    auto request = serve_one();
    const RunOutcome outcome =
        run_program({"/bin/sh", "-c", "exec \"$0\" recipe < \"$1\"", kProgram, file.string()}, RunOptions{env, {}, 20s});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(take(request).value("input", Json()), "from a file");

    auto on_terminal = serve_one();
    EXPECT_EQ(run_on_terminal({"save"}, env), 0);
    EXPECT_EQ(take(on_terminal).value("input", Json()), "");
}

}  // namespace
}  // namespace qf::test
