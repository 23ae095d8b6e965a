// SPDX-License-Identifier: MIT
#include "integration/support/text_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(QF_BIN_DIR) + "/text_client";
constexpr auto kStartLimit = 20s;

}  // namespace

Result<std::unique_ptr<TextClient>> TextClient::start(const XSession& session, bool accessible) {
    std::vector<std::string> env = session.environment();
    std::erase(env, std::string("NO_AT_BRIDGE=1"));
    if (!accessible) env.push_back("NO_AT_BRIDGE=1");
    auto client = launch(session.home(), env);
    if (!client) return client;
    // A window manager gives the focus to a window that asks; xdotool makes
    // sure of it, also without one.
    RunOptions options;
    options.env = session.environment();
    options.limit = kStartLimit;
    // A window the search finds can still be replaced while the client maps
    // (xdotool then meets a window that is gone): asked again until it holds.
    RunOutcome activated;
    eventually(
        [&] {
            activated = run_program(
                {"xdotool", "search", "--sync", "--name", "^Quillfern test client$", "windowactivate", "--sync"},
                options);
            return activated.exit_code == 0;
        },
        kStartLimit);
    if (activated.exit_code != 0) return Error{"cannot focus the text client: " + activated.err};
    if (!eventually([&] { return !client.value()->changes().empty(); }, kStartLimit))
        return Error{"the text client never got the focus"};
    return client;
}

Result<std::unique_ptr<TextClient>> TextClient::start_in(const std::string& home, const std::vector<std::string>& env) {
    auto client = launch(home, env);
    if (!client) return client;
    if (!eventually([&] { return !client.value()->changes().empty(); }, kStartLimit))
        return Error{"the text client never got the focus"};
    return client;
}

Result<std::unique_ptr<TextClient>> TextClient::launch(const std::string& home, const std::vector<std::string>& env) {
    std::unique_ptr<TextClient> client(new TextClient);
    client->m_log = home + "/text_client.log";
    std::vector<std::string> argv = {kProgram, client->m_log};
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const std::string err = home + "/text_client.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&client->m_pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        client->m_pid = -1;
        return Error{"cannot start the text client: " + std::string(std::strerror(spawned))};
    }
    return client;
}

TextClient::~TextClient() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::vector<TextClient::Change> TextClient::changes() const {
    std::ifstream in(m_log);
    std::vector<Change> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        auto text = json_parse(std::string_view(line).substr(space + 1));
        if (!text || !text->is_string()) continue;  // a line still being written
        out.push_back({std::stoll(line.substr(0, space)), text->get<std::string>()});
    }
    return out;
}

std::string TextClient::text() const {
    auto all = changes();
    return all.empty() ? std::string() : all.back().text;
}

bool TextClient::wait_for_text(const std::string& expected, std::chrono::milliseconds limit) const {
    return eventually([&] { return text() == expected; }, limit);
}

}  // namespace qf::test
