// SPDX-License-Identifier: MIT
// The control server and the command-line client over real Unix sockets: the
// real accept loop, the real client, a scripted host. Limits are shrunk so
// the misbehaving-client cases end in well under a second. Strangers (other
// programs where a stale endpoint points) run as processes of their own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "client/client.h"
#include "control/server.h"
#include "control/token.h"
#include "fakes/fake_console.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "integration/support/stranger.h"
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

// Real threads, but the next `refused` connection threads (and the next
// `refused_named` named ones) cannot be made.
class RefusingThreads final : public Threads {
public:
    std::atomic<int> refused{0};
    std::atomic<int> refused_named{0};
    std::atomic<int> connection_starts{0};

    Result<void> start(std::string_view what, std::function<void()> work) override {
        if (refused_named.load() > 0) {
            --refused_named;
            return Error{"Resource temporarily unavailable"};
        }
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
        server->app.platform.network = &server->network;
        server->app.host = &server->host;
        limits.receive_timeout = 300ms;
        limits.request_deadline = 600ms;
        limits.accept_retry_pause = 10ms;
    }

    std::filesystem::path data_dir() const { return root / "com.quillfernapp.desktop"; }

    void start() {
        auto listener = server->network.listen_local((root / "run").string(), kControlSocketName, kCliListenBacklog);
        ASSERT_TRUE(listener.ok()) << listener.error();
        socket_path = (root / "run" / kControlSocketName).string();
        // Shared with the loop: TearDown closes it while the loop ends, so it
        // must outlive the loop's thread.
        listening = std::shared_ptr<Listener>(std::move(listener.value()));
        auto made = make_cli_token(server->random, system_clock(), static_cast<uint32_t>(::getpid()));
        ASSERT_TRUE(made.ok()) << made.error();
        token = made.value();
        ASSERT_TRUE(write_cli_endpoint(server->files, data_dir().string(), CliEndpoint{socket_path, ::getpid(), token}).ok());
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
        auto c = server->network.connect_local(socket_path, 1s);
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
    std::string socket_path;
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

TEST_F(CliServer, ControlCharactersOfClipsReachATerminalOnlyAsEscapes) {
    start();
    const std::string listed = "1  \x1b]52;c;aGVsbG8=\x07\n2  \x1b[2Jcleared\t\xc2\x9b" "5m";
    const std::string shown = "1  \\x1b]52;c;aGVsbG8=\\x07\n2  \\x1b[2Jcleared\t\\u009b5m\n";
    server->host.always("cli", Json{{"code", 0}, {"out", listed}});
    Printed terminal;
    terminal.out_terminal = true;
    EXPECT_EQ(client({"list"}, "", &terminal), 0);
    EXPECT_EQ(terminal.out, shown);
    // Piped, the text goes on byte for byte.
    Printed piped;
    piped.err_terminal = true;
    EXPECT_EQ(client({"search", "x"}, "", &piped), 0);
    EXPECT_EQ(piped.out, listed + "\n");

    // A failure's text goes to standard error, judged by that stream.
    server->host.always("cli", Json{{"code", 1}, {"out", "no clip \x1b[8mhidden"}});
    Printed failed;
    failed.err_terminal = true;
    EXPECT_EQ(client({"paste", "9"}, "", &failed), 1);
    EXPECT_EQ(failed.err, "no clip \\x1b[8mhidden\n");
    Printed failed_piped;
    failed_piped.out_terminal = true;
    EXPECT_EQ(client({"paste", "9"}, "", &failed_piped), 1);
    EXPECT_EQ(failed_piped.err, "no clip \x1b[8mhidden\n");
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
    std::ofstream(data_dir() / "cli.json") << cli_endpoint_json(CliEndpoint{socket_path, ::getpid(), wrong});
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
        // With the right token, arguments nested past the reader's bound are
        // refused as unreadable, never built.
        {"nested too deeply",
         request(std::string(kJsonMaxDepth, '[') + "\"open\"" + std::string(kJsonMaxDepth, ']'), token) + "\n",
         std::nullopt},
        {"nested just enough",
         request(std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']'), token) + "\n",
         Json::array()},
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
    // The socket's folder can be made; cli.json's cannot.
    server->env.variables["XDG_RUNTIME_DIR"] = root.string();
    server->env.variables["XDG_DATA_HOME"] = (root / "missing").string();
    outcome = start_control_server(app, pid, limits);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "cannot write " + (root / "missing" / "com.quillfernapp.desktop" / "cli.json").string() +
                                   ": open: No such file or directory");
    // A server that did not start leaves no socket, and no cli.json naming one.
    const auto sockets_left = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) n += entry.is_socket();
        return n;
    };
    EXPECT_EQ(sockets_left(), 0);
    server->env.variables["XDG_DATA_HOME"] = root.string();
    server->threads.refused_named = 1;
    outcome = start_control_server(app, pid, limits);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "cannot start the control server's thread: Resource temporarily unavailable");
    EXPECT_EQ(sockets_left(), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "com.quillfernapp.desktop" / "cli.json"));

    // The accept thread started here lives until the test process ends.
    ASSERT_TRUE(start_control_server(app, pid, limits).ok());
    server->host.always("cli", Json{{"code", 0}, {"out", "up"}});
    Printed printed;
    EXPECT_EQ(client({"count"}, "", &printed), 0);
    EXPECT_EQ(printed.out, "up\n");
}

TEST_F(CliServer, NoRunningAppIsNotAnswered) {
    // No cli.json at all.
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
    // A record left by an app that has ended: its socket file is still there,
    // but nobody listens, and connecting is refused at once.
    const std::string stale = (root / "run" / kControlSocketName).string();
    ASSERT_TRUE(server->network.listen_local((root / "run").string(), kControlSocketName, 1).ok());
    ASSERT_TRUE(std::filesystem::is_socket(stale));
    std::ofstream(data_dir() / "cli.json") << cli_endpoint_json(CliEndpoint{stale, ::getpid(), "00"});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // A folder where the file goes cannot be read: no app answers either.
    std::filesystem::remove(root / "com.quillfernapp.desktop" / "cli.json");
    std::filesystem::create_directory(root / "com.quillfernapp.desktop" / "cli.json");
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
}

// What a stale record can lead the client to: a program that is not the app
// listening where it points, answering like the app. The client tells it by
// the kernel's word on who listens (its process and user), sends it nothing,
// neither the token nor the input, and counts the app as not running.
TEST_F(CliServer, StrangerWhereTheRecordPointsIsSentNothing) {
    const auto open_folder = root / "open";
    std::filesystem::create_directories(open_folder);
    std::filesystem::permissions(open_folder, std::filesystem::perms::all);
    const auto ended = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return static_cast<int64_t>(child);
    };
    struct Row {
        const char* name;
        std::optional<uid_t> user;  // the stranger's, when not ours
        bool names_stranger;        // the record names the stranger's own pid
    } rows[] = {
        {"the app has ended; another program took its socket's place", std::nullopt, false},
        {"the record's pid is the stranger's, but it is another user", 65534, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.user && ::geteuid() != 0) {
            std::cout << "skipped (needs root to run a stranger as another user): " << row.name << "\n";
            continue;
        }
        const std::string where = (open_folder / "control").string();
        auto stranger = test::Stranger::start(where, row.user);
        ASSERT_TRUE(stranger.ok()) << stranger.error();
        const int64_t pid = row.names_stranger ? stranger.value()->pid() : ended();
        std::ofstream(data_dir() / "cli.json") << cli_endpoint_json(CliEndpoint{where, pid, std::string(32, 'a')});
        Printed printed;
        EXPECT_EQ(client({"save"}, "my bank PIN is 4921", &printed), std::nullopt);
        EXPECT_EQ(printed.out + printed.err, "");
        EXPECT_EQ(stranger.value()->received(), "");
    }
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
    const auto path = data_dir() / "cli.json";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"path\":" + Json(socket_path).dump() + ",\"pid\":" + std::to_string(::getpid()) +
                        ",\"token\":\"" + token + "\"}");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token.size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written again over a wider file: replaced whole, mode included.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ASSERT_TRUE(write_cli_endpoint(server->files, path.parent_path().string(), CliEndpoint{"/s", 1, "t"}).ok());
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::file_size(path), std::string(R"({"path":"/s","pid":1,"token":"t"})").size());
    EXPECT_FALSE(write_cli_endpoint(server->files, (root / "missing").string(), CliEndpoint{"/s", 1, "t"}).ok());
}

TEST_F(CliServer, SocketFolderIsTheUsersAlone) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
    };
    // Made for the owner alone, and so is the socket, whatever the umask;
    // a folder others could enter is closed to them.
    const auto made = root / "made";
    const mode_t umask_was = ::umask(0);
    const bool listening = server->network.listen_local(made.string(), "control", 1).ok();
    ::umask(umask_was);
    ASSERT_TRUE(listening);
    EXPECT_EQ(mode(made), 0700u);
    EXPECT_TRUE(fs::is_socket(made / "control"));
    EXPECT_EQ(mode(made / "control"), 0600u);
    const auto wide = root / "wide";
    fs::create_directories(wide);
    fs::permissions(wide, fs::perms::all);
    ASSERT_TRUE(server->network.listen_local(wide.string(), "control", 1).ok());
    EXPECT_EQ(mode(wide), 0700u);
    // A link in the folder's place, or a file in the socket's, is not used.
    fs::create_directory_symlink(made, root / "link");
    EXPECT_FALSE(server->network.listen_local((root / "link").string(), "other", 1).ok());
    EXPECT_FALSE(fs::exists(made / "other"));
    std::ofstream(made / "file") << "kept";
    EXPECT_FALSE(server->network.listen_local(made.string(), "file", 1).ok());
    EXPECT_TRUE(fs::is_regular_file(made / "file"));
    // A folder of another user is refused.
    if (::geteuid() == 0) {
        const auto theirs = root / "theirs";
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(server->network.listen_local(theirs.string(), "control", 1).ok());
    }
}

// A second app on the same socket path must not take it from the one that
// serves it: listening there fails and the first keeps its clients. Once
// nobody serves it, the socket left behind is replaced.
TEST_F(CliServer, ASocketThatIsServedIsNeverReplaced) {
    const std::string folder = (root / "served").string();
    auto first = server->network.listen_local(folder, "control", 8);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = server->network.listen_local(folder, "control", 8);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), folder + "/control is served by another process");
    auto reached = server->network.connect_local(folder + "/control", 5s);
    ASSERT_TRUE(reached.ok()) << reached.error();
    EXPECT_TRUE(first.value()->accept().ok());
    first.value().reset();
    auto after = server->network.listen_local(folder, "control", 8);
    EXPECT_TRUE(after.ok()) << after.error();
}

TEST_F(CliServer, AnotherUsersConnectionIsNotServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    start();
    server->host.always("cli", Json{{"code", 0}, {"out", "ran"}});
    // Let another user reach the socket, as a careless folder would; the
    // token alone would then be all that stands in the way.
    std::filesystem::permissions(root / "run", std::filesystem::perms::all);
    std::filesystem::permissions(socket_path, std::filesystem::perms::all);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const std::string line = request("[\"list\"]", token) + "\n";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // The server may have closed the connection already: no SIGPIPE.
        (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) (void)!::write(answer[1], buffer, static_cast<size_t>(n));
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "");
    EXPECT_TRUE(server->host.calls().empty());
    // Our own user is served on the same socket.
    EXPECT_EQ(client({"list"}, ""), 0);
}

TEST_F(CliServer, WithdrawingRemovesOnlyTheEndpointThisProcessWrote) {
    Platform& platform = server->app.platform;
    platform.random = &server->random;
    platform.private_files = &server->files;
    server->env.variables["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    std::filesystem::create_directories(root / "runtime");
    const auto pid = static_cast<uint32_t>(::getpid());
    // The accept thread started here lives until the test process ends.
    ASSERT_TRUE(start_control_server(AppHandle(server, &server->app), pid, limits));
    const auto record = data_dir() / "cli.json";
    const auto socket = root / "runtime" / "com.quillfernapp.desktop" / kControlSocketName;
    ASSERT_TRUE(std::filesystem::exists(record));
    ASSERT_TRUE(std::filesystem::is_socket(socket));
    // A record another app wrote meanwhile is its own.
    withdraw_control_endpoint(server->env, pid + 1);
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    withdraw_control_endpoint(server->env, pid);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(socket));
    withdraw_control_endpoint(server->env, pid);  // nothing left: nothing happens
    EXPECT_EQ(client({"list"}, ""), std::nullopt);
}

}  // namespace
}  // namespace qf
