// SPDX-License-Identifier: MIT
// One store, one app: two bare starts of the real program at the same moment,
// each time on a fresh private home, leave exactly one app and one host; the
// other start hands itself over and exits 0. Quitting the app then ends its
// host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr int kTries = 20;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real hosts running on the store in `data_dir` (the app's host script
// runs one; the script itself is a shell and is not counted).
int hosts_on(const std::string& data_dir) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = read_file(entry.path().string() + "/cmdline");
        const std::string first = line.substr(0, line.find('\0'));
        if (first.ends_with("/quillfern-host") && line.find('\0' + data_dir + '\0') != std::string::npos) ++count;
    }
    return count;
}

// The environment of `session` with its home and XDG folders moved to `home`.
std::vector<std::string> environment_in(const XSession& session, const std::string& home) {
    std::vector<std::string> env;
    for (const std::string& entry : session.environment()) {
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
        env.push_back(entry);
    }
    for (const char* folder : {".config", ".local/share", ".cache", "runtime"})
        std::filesystem::create_directories(home + "/" + folder);
    ::chmod((home + "/runtime").c_str(), 0700);
    env.insert(env.end(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                           "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                           "XDG_RUNTIME_DIR=" + home + "/runtime"});
    return env;
}

// A second start of the program an app in `home` runs, with its output in
// files beside it.
pid_t start_beside(const std::string& home, std::vector<std::string> env) {
    std::string program = home + "/app/quillfern";
    char* argv[] = {program.data(), nullptr};
    std::vector<char*> c_env;
    for (auto& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const std::string out = home + "/second.out";
    const std::string err = home + "/second.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

TEST(OneApp, TwoStartsAtOnceMakeOneAppAndOneHost) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());

    for (int attempt = 1; attempt <= kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        const std::string home = session->home() + "/try-" + std::to_string(attempt);
        const std::vector<std::string> env = environment_in(*session, home);
        ASSERT_TRUE(seed_store(home, {welcome_seen_request()}).ok());
        auto running = RunningApp::start_in(home, env);
        ASSERT_TRUE(running.ok()) << running.error();
        std::unique_ptr<RunningApp> first = std::move(running.value());
        pid_t second = start_beside(home, env);
        ASSERT_GT(second, 0);
        // Whatever this try ends with, the second start does not outlive it.
        struct Reap {
            pid_t& pid;
            ~Reap() {
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } reap{second};

        // One of the two hands itself over to the other and exits 0.
        std::optional<int> first_exit, second_exit;
        const bool one_ended = eventually(
            [&] {
                if (!first_exit) first_exit = first->wait_exit(1ms);
                int status = 0;
                if (!second_exit && ::waitpid(second, &status, WNOHANG) == second)
                    second_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return first_exit || second_exit;
            },
            60s);
        if (second_exit) second = -1;
        const std::string second_err = read_file(home + "/second.err");
        ASSERT_TRUE(one_ended) << "both run as the app\n" << first->err() << second_err;
        ASSERT_FALSE(first_exit && second_exit) << first->err() << second_err;
        EXPECT_EQ(first_exit.value_or(second_exit.value_or(-2)), 0) << first->err() << second_err;

        // The other is the app, with the one host on the store.
        ASSERT_TRUE(first->wait_until_serving(60s)) << first->err() << second_err;
        EXPECT_TRUE(eventually([&] { return hosts_on(first->data_dir()) == 1; }, 30s)) << hosts_on(first->data_dir());
        EXPECT_EQ(hosts_on(first->data_dir()), 1);
        std::istringstream lines(second_err);
        for (std::string line; std::getline(lines, line);) EXPECT_FALSE(is_fault_line(line)) << line;

        // Quitting the app ends its host.
        if (!second_exit) {
            ::kill(second, SIGTERM);
            EXPECT_TRUE(eventually([&] { return ::waitpid(second, nullptr, WNOHANG) == second; }, 60s));
            second = -1;
        }
        first.reset();
        EXPECT_TRUE(eventually([&] { return hosts_on(RunningApp::data_dir_of(home)) == 0; }, 30s));
    }
}

}  // namespace
}  // namespace qf::test
