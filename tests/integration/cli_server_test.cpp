// SPDX-License-Identifier: MIT
// The control server and the command-line client over real sockets on
// 127.0.0.1: the real accept loop, the real client, a scripted host. Limits
// are shrunk so the misbehaving-client cases end in well under a second.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cli/client/client.h"
#include "cli/control/server.h"
#include "cli/control/token.h"
#include "fakes/fake_console.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "integration/support/wait.h"
#include "platform/linux/posix/linux_network.h"
#include "platform/linux/posix/linux_private_files.h"
#include "platform/linux/posix/linux_random.h"
#include "platform/linux/posix/posix_threads.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A host whose `cli` answers wait until the test opens the gate, counting how
// many wait at once.
class GatedHost final : public HostCaller {
public:
    Result<Json> call(std::string_view, Json params) override {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_max_waiting = std::max(m_max_waiting, m_waiting);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_waiting;
        return Json{{"code", 0}, {"out", params["args"].dump()}};
    }
    bool wait_for_waiting(int n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_waiting >= n; });
    }
    int max_waiting() {
        std::lock_guard lock(m_mutex);
        return m_max_waiting;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_max_waiting = 0;
    bool m_open = false;
};

// Real threads, but the next `refused` connection threads cannot be made.
class RefusingThreads final : public Threads {
public:
    std::atomic<int> refused{0};
    std::atomic<int> connection_starts{0};

    Result<void> start(std::string_view what, std::function<void()> work) override {
        return m_real.start(what, std::move(work));
    }
    Result<void> start_prepared(std::function<void()> work) override {
        ++connection_starts;
        if (refused.load() > 0) {
            --refused;
            return Error{"Resource temporarily unavailable"};
        }
        return m_real.start_prepared(std::move(work));
    }
    Result<void> submit(std::function<void()> job) override { return m_real.submit(std::move(job)); }

private:
    PosixThreads m_real{2};
};

// The app and its fakes in one block that connection threads keep alive.
struct Server {
    RefusingThreads threads;
    FakeEnvironment env;
    FakeHost host;
    GatedHost gated;
    LinuxNetwork network;
    LinuxRandom random;
    LinuxPrivateFiles files;
    App app;
};

class CliServer : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("qf-cli-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(root / "com.quillfernapp.desktop");
        server->env.variables["XDG_DATA_HOME"] = root.string();
        server->app.platform.clock = &system_clock();
        server->app.platform.threads = &server->threads;
        server->app.platform.environment = &server->env;
        server->app.host = &server->host;
        limits.receive_timeout = 300ms;
        limits.request_deadline = 600ms;
        limits.accept_retry_pause = 10ms;
    }

    void start() {
        auto listener = server->network.listen_loopback(kCliListenBacklog);
        ASSERT_TRUE(listener.ok()) << listener.error();
        port = listener.value()->port();
        // Shared with the loop: TearDown closes it while the loop ends, so it
        // must outlive the loop's thread.
        listening = std::shared_ptr<Listener>(std::move(listener.value()));
        auto made = make_cli_token(server->random, system_clock(), static_cast<uint32_t>(::getpid()));
        ASSERT_TRUE(made.ok()) << made.error();
        token = made.value();
        ASSERT_TRUE(write_cli_endpoint(server->files, (root / "com.quillfernapp.desktop").string(), port, token).ok());
        loop = std::thread(cli_accept_loop, AppHandle(server, &server->app), listening, token, limits);
    }

    void TearDown() override {
        if (listening) listening->close();
        if (loop.joinable()) loop.join();
        listening.reset();
        std::filesystem::remove_all(root);
    }

    using Printed = FakeConsole;

    std::optional<int32_t> client(std::vector<std::string> args, std::string input, Printed* printed = nullptr) {
        FakeConsole ignored;
        return cli_request(server->network, server->env, printed ? *printed : ignored, args, input);
    }

    std::unique_ptr<Connection> connect() {
        auto c = server->network.connect_loopback(port);
        EXPECT_TRUE(c.ok()) << c.error();
        return c.ok() ? std::move(c.value()) : nullptr;
    }

    // Everything the server sends until it closes; nothing when it does not
    // close within `limit`.
    static std::optional<std::string> read_to_end(Connection& c, std::chrono::milliseconds limit = 3s) {
        std::string got;
        char buf[4096];
        for (;;) {
            auto n = c.read_some(buf, sizeof buf, limit);
            if (!n) return n.error().find("timed out") != std::string::npos ? std::nullopt : std::optional(got);
            if (n.value() == 0) return got;
            got.append(buf, n.value());
        }
    }

    std::string request(const std::string& args_json, const std::string& tok) {
        return "{\"args\":" + args_json + ",\"token\":\"" + tok + "\"}";
    }

    std::shared_ptr<Server> server = std::make_shared<Server>();
    CliServerLimits limits;
    std::filesystem::path root;
    std::shared_ptr<Listener> listening;
    std::thread loop;
    uint16_t port = 0;
    std::string token;
};

TEST_F(CliServer, ClientRequestIsAnsweredEndToEnd) {
    start();
    server->host.answer("cli", Json{{"code", 0}, {"out", "1  hi\n2  there"}});
    server->host.answer("cli", Json{{"code", 2}, {"out", "no clip 9"}});
    Printed printed;
    EXPECT_EQ(client({"list"}, "", &printed), 0);
    EXPECT_EQ(printed.out, "1  hi\n2  there\n");
    EXPECT_EQ(client({"save"}, "hi", &printed), 2);
    EXPECT_EQ(printed.err, "no clip 9\n");
    const auto calls = server->host.calls_of("cli");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params, (Json{{"args", {"save"}}, {"input", "hi"}}));
    EXPECT_EQ(client({"quillfern://nowhere"}, ""), 64);
}

TEST_F(CliServer, ExitStatusFollowsTheAnswersCode) {
    start();
    struct Row {
        Json code;
        int status;
    } rows[] = {{0, 0}, {3, 3}, {64, 64}, {-1, 255}, {256, 1}, {4294967296LL, 0}, {"x", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code.dump());
        server->host.answer("cli", Json{{"code", row.code}, {"out", ""}});
        const auto code = client({"count"}, "");
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(cli_exit_status(*code), row.status);
    }
}

TEST_F(CliServer, RequestWithoutTheRightTokenGetsNoReply) {
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "secret"}});
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::string& line : {request("[\"list\"]", wrong), std::string("{\"args\":[\"list\"]}"),
                                   request("[\"list\"]", token.substr(1)), std::string("[\"" + token + "\"]"),
                                   std::string("{\"args\":[\"list\"],\"token\":5}")}) {
        SCOPED_TRACE(line);
        auto c = connect();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->write_all(line + "\n", 1s).ok());
        EXPECT_EQ(read_to_end(*c), std::optional<std::string>(""));
    }
    EXPECT_TRUE(server->host.calls().empty());

    // The real client with a stale token counts the app as not answering.
    std::ofstream(root / "com.quillfernapp.desktop" / "cli.json")
        << cli_endpoint_json(port, wrong);
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
}

TEST_F(CliServer, RequestLinesAreReadTolerantly) {
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", ""}});
    struct Row {
        const char* name;
        std::string line;
        std::optional<Json> args;  // nothing: no reply
    } rows[] = {
        {"crlf", request("[\"open\"]", token) + "\r\n", Json{"open"}},
        {"mixed args", request("[\"open\",3,null,\"x\"]", token) + "\n", Json{"open", "x"}},
        {"token only", "{\"token\":\"" + token + "\"}\n", Json::array()},
        {"more after the line", request("[\"a\"]", token) + "\nnot read", Json{"a"}},
        {"not utf-8", "{\"args\":[\"\xFF\"],\"token\":\"" + token + "\"}\n", std::nullopt},
        {"not json", "hello\n", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = server->host.calls().size();
        auto c = connect();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->write_all(row.line, 1s).ok());
        const auto got = read_to_end(*c);
        ASSERT_TRUE(got.has_value());
        if (!row.args) {
            EXPECT_EQ(*got, "");
            continue;
        }
        EXPECT_EQ(*got, "{\"code\":0,\"out\":\"\"}\n");  // 19 characters and the line end
        const auto calls = server->host.calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().params["args"], *row.args);
        EXPECT_EQ(calls.back().params["input"], "");
    }
}

TEST_F(CliServer, OversizeRequestIsCutAndRefused) {
    limits.max_request_bytes = 4096;
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "ran"}});
    auto c = connect();
    ASSERT_TRUE(c);
    const std::string big = "{\"token\":\"" + token + "\",\"input\":\"" + std::string(100'000, 'a') + "\"}\n";
    (void)c->write_all(big, 1s);  // the server may close before taking it all
    const auto got = read_to_end(*c);
    EXPECT_TRUE(!got || got->empty());
    EXPECT_TRUE(server->host.calls().empty());

    const std::string fits = "{\"token\":\"" + token + "\",\"input\":\"" + std::string(3'000, 'a') + "\"}\n";
    auto d = connect();
    ASSERT_TRUE(d && d->write_all(fits, 1s).ok());
    EXPECT_EQ(read_to_end(*d), std::optional<std::string>("{\"code\":0,\"out\":\"ran\"}\n"));
}

TEST_F(CliServer, WrongTokenIsRefusedBeforeTheRestOfTheLineIsRead) {
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "ran"}});
    std::string wrong = token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    // 40 MB after the token: far more than the system buffers between the
    // two sockets, so the send fails once the server has closed.
    const std::string line =
        "{\"token\":\"" + wrong + "\",\"args\":[\"save\"],\"input\":\"" + std::string(40'000'000, 'a') + "\"}\n";
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->write_all(line, 10s).ok());
    EXPECT_TRUE(server->host.calls().empty());
}

TEST_F(CliServer, TokenLessLinesShareOneSmallPoolWhileVerifiedOnesMayBeLarge) {
    limits.unverified_allowance_bytes = 1024;
    limits.unverified_pool_bytes = 64 * 1024;
    limits.receive_timeout = 20s;
    limits.request_deadline = 20s;
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "answered"}});
    // Five senders each hold 40 KiB of a line whose token would come last:
    // the pool has room for one of them at most.
    std::vector<std::unique_ptr<Connection>> senders;
    for (int i = 0; i < 5; ++i) {
        senders.push_back(connect());
        ASSERT_TRUE(senders.back());
        ASSERT_TRUE(senders.back()->write_all("{\"args\":[\"" + std::string(40 * 1024, 'a'), 1s).ok());
    }
    const auto closed = [](Connection& c) {
        char byte;
        auto n = c.read_some(&byte, 1, 10ms);
        return n.ok() && n.value() == 0;
    };
    size_t dropped = 0;
    EXPECT_TRUE(test::eventually([&] {
        dropped = 0;
        for (auto& sender : senders) dropped += closed(*sender) ? 1 : 0;
        return dropped >= 4;
    })) << dropped << " dropped";

    // Meanwhile a client is answered, however large its request: its token
    // comes first.
    Printed printed;
    EXPECT_EQ(client({"save"}, std::string(2'000'000, '\x01'), &printed), 0);
    EXPECT_EQ(printed.out, "answered\n");
    const auto calls = server->host.calls_of("cli");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["input"].get<std::string>().size(), 2'000'000u);

    // A line whose token comes last is served while it fits in what the
    // pool has left.
    auto small = connect();
    ASSERT_TRUE(small);
    ASSERT_TRUE(small->write_all("{\"args\":[\"" + std::string(20 * 1024, 'a') + "\"],\"token\":\"" + token + "\"}\n", 1s)
                    .ok());
    EXPECT_EQ(read_to_end(*small), std::optional<std::string>("{\"code\":0,\"out\":\"answered\"}\n"));
}

TEST_F(CliServer, SilentAndTricklingClientsAreCutOffAtTheirDeadline) {
    start();
    auto silent = connect();
    ASSERT_TRUE(silent);
    EXPECT_EQ(read_to_end(*silent), std::optional<std::string>(""));

    // A byte every 100 ms never waits out one receive, but runs past the
    // request's deadline.
    auto trickle = connect();
    ASSERT_TRUE(trickle);
    std::atomic<bool> closed{false};
    std::thread reader([&] {
        EXPECT_EQ(read_to_end(*trickle, 5s), std::optional<std::string>(""));
        closed = true;
    });
    (void)trickle->write_all("{\"args\":[\"", 100ms);
    for (int i = 0; i < 40 && !closed; ++i) {
        (void)trickle->write_all("a", 100ms);
        std::this_thread::sleep_for(100ms);
    }
    reader.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server->host.calls().empty());
}

TEST_F(CliServer, ConnectionsServedAtOnceAreBounded) {
    limits.max_connections = 3;
    start();
    server->app.host = &server->gated;
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < 6; ++i) {
        conns.push_back(connect());
        ASSERT_TRUE(conns.back());
        ASSERT_TRUE(conns.back()->write_all(request("[\"n" + std::to_string(i) + "\"]", token) + "\n", 1s).ok());
    }
    ASSERT_TRUE(server->gated.wait_for_waiting(3));
    std::this_thread::sleep_for(200ms);  // room for a fourth that must not come
    EXPECT_EQ(server->gated.max_waiting(), 3);
    server->gated.open();
    for (auto& c : conns) {
        const auto got = read_to_end(*c);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->rfind("{\"code\":0,", 0), 0u) << *got;
    }
}

TEST_F(CliServer, FloodOfIdleConnectionsDoesNotStopARealClient) {
    limits.max_connections = 4;
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "answered"}});
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect());
    Printed printed;
    EXPECT_EQ(client({"count"}, "", &printed), 0);
    EXPECT_EQ(printed.out, "answered\n");
}

TEST_F(CliServer, FailedThreadStartCostsOnlyThatConnection) {
    server->threads.refused = 1;
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "answered"}});
    EXPECT_EQ(client({"count"}, ""), std::nullopt);
    Printed printed;
    EXPECT_EQ(client({"count"}, "", &printed), 0);
    EXPECT_EQ(printed.out, "answered\n");
    EXPECT_EQ(server->threads.connection_starts.load(), 2);
}

TEST_F(CliServer, SetUpStepStartsTheServerOnlyWhenItsFileIsWritten) {
    Platform& platform = server->app.platform;
    platform.network = &server->network;
    platform.random = &server->random;
    platform.private_files = &server->files;
    const AppHandle app(server, &server->app);
    const auto pid = static_cast<uint32_t>(::getpid());

    server->env.variables.erase("XDG_DATA_HOME");
    server->env.variables.erase("HOME");
    auto outcome = start_control_server(app, pid, limits);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "no folder for the control endpoint");
    server->env.variables["XDG_DATA_HOME"] = (root / "missing").string();
    outcome = start_control_server(app, pid, limits);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "cannot write " + (root / "missing" / "com.quillfernapp.desktop" / "cli.json").string() +
                                   ": open: No such file or directory");

    // The accept thread started here lives until the test process ends.
    server->env.variables["XDG_DATA_HOME"] = root.string();
    ASSERT_TRUE(start_control_server(app, pid, limits).ok());
    server->host.always("cli", Json{{"code", 0}, {"out", "up"}});
    Printed printed;
    EXPECT_EQ(client({"count"}, "", &printed), 0);
    EXPECT_EQ(printed.out, "up\n");
}

TEST_F(CliServer, NoRunningAppIsNotAnswered) {
    // No cli.json at all.
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
    // A file left by an app that has ended: its port refuses at once.
    uint16_t stale;
    {
        auto gone = server->network.listen_loopback(1);
        ASSERT_TRUE(gone.ok());
        stale = gone.value()->port();
    }
    std::ofstream(root / "com.quillfernapp.desktop" / "cli.json") << cli_endpoint_json(stale, "00");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // A folder where the file goes cannot be read: no app answers either.
    std::filesystem::remove(root / "com.quillfernapp.desktop" / "cli.json");
    std::filesystem::create_directory(root / "com.quillfernapp.desktop" / "cli.json");
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
}

TEST_F(CliServer, AnAppThatTookTheRequestButIsSlowIsStillTheRunningApp) {
    // The app holds the request longer than the client waits (as its first
    // opening of the drawer may on a busy machine): the client answers 1 and
    // says so, and the entry never starts a second app.
    server->app.host = &server->gated;
    start();
    Printed printed;
    EXPECT_EQ(client({"open"}, "", &printed), 1);
    EXPECT_EQ(printed.err, std::string(kCliBusyText) + "\n");
    server->gated.open();
}

TEST_F(CliServer, EndpointFileIsCompactAndOwnerOnly) {
    start();
    const auto path = root / "com.quillfernapp.desktop" / "cli.json";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"port\":" + std::to_string(port) + ",\"token\":\"" + token + "\"}");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token.size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written again over a wider file: replaced whole, mode included.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ASSERT_TRUE(write_cli_endpoint(server->files, path.parent_path().string(), 1, "t").ok());
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::file_size(path), std::string(R"({"port":1,"token":"t"})").size());
    EXPECT_FALSE(write_cli_endpoint(server->files, (root / "missing").string(), 1, "t").ok());
}

}  // namespace
}  // namespace qf
