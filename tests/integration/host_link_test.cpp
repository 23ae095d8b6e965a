// SPDX-License-Identifier: MIT
// The host link over real pipes: the shell's side (PosixProcess, host_call,
// the reader thread) against host_double, a scripted stand-in host started
// as a child process. Reply waits run on the fake clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/host.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "platform/linux/posix/posix_process.h"

#include <signal.h>
#include <sys/wait.h>

namespace qf {
namespace {

using namespace std::chrono_literals;

const std::string kDouble = std::string(QF_BIN_DIR) + "/host_double";
// A call gives up on its reply this long after its request went out.
constexpr auto kReplyLimit = 10s;

class HostLinkOverPipes : public ::testing::Test {
protected:
    void SetUp() override {
        auto spawned = process.spawn({kDouble});
        ASSERT_TRUE(spawned.ok()) << spawned.error();
        state = std::make_shared<AppState>();
        state->clock = &clock;
        state->host_stdin = std::move(spawned->input);
        state->host_process = std::move(spawned->process);

        app = std::make_shared<App>();
        app->platform.clock = &clock;
        web.install(app->platform);
        app->platform.process = &process;
        app->state = state;
        app->host = state.get();
        // What the reader hands the app: each event's name, as it comes.
        auto on_event = [this](const AppHandle&, const HostEvent& event) { record(event.name().value_or("?")); };

        reader = std::thread(host_reader_thread, app, std::move(spawned->output), state->pending, on_event);
    }

    // Closing the double's input ends it, which ends the reader.
    void TearDown() override {
        {
            std::lock_guard lock(state->host_stdin_mutex);
            state->host_stdin.reset();
        }
        if (reader.joinable()) reader.join();
        // The reader's end failed every waiting call, so the callers finish.
        for (auto& caller : m_callers) caller.join();
    }

    // Not std::async: its future would block in its destructor when a test
    // gives up early, before TearDown could end the double and free the call.
    std::future<Result<Json>> call_async(std::string method, Json params = Json::object()) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        m_callers.emplace_back([this, method, params, promise] { promise->set_value(state->call(method, params)); });
        return future;
    }

    // Generous: a loaded machine can be slow to start the double.
    static bool ready(std::future<Result<Json>>& f) { return f.wait_for(30s) == std::future_status::ready; }

    void record(std::string what) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(what));
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    FakeClock clock;
    FakeWebShell web;
    PosixProcess process;
    std::shared_ptr<AppState> state;
    AppHandle app;
    std::thread reader;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::thread> m_callers;
};

TEST_F(HostLinkOverPipes, ConcurrentCallsGetTheirOwnRepliesWhateverTheOrder) {
    // The double answers both once it holds two, newest first.
    auto a = call_async("hold", Json{{"until", 2}, {"who", "a"}});
    auto b = call_async("hold", Json{{"until", 2}, {"who", "b"}});
    ASSERT_TRUE(ready(a));
    ASSERT_TRUE(ready(b));
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();

    // Each line arrived whole, in the link's framing, and came back to its caller.
    auto line_a = *json_parse(ra->at("line").get<std::string>());
    auto line_b = *json_parse(rb->at("line").get<std::string>());
    EXPECT_EQ(line_a["params"]["who"], "a");
    EXPECT_EQ(line_b["params"]["who"], "b");
    const uint64_t id_a = line_a["id"], id_b = line_b["id"];
    EXPECT_EQ(std::max(id_a, id_b) - std::min(id_a, id_b), 1u);
    EXPECT_EQ(ra->at("line"), R"({"id":)" + std::to_string(id_a) + R"(,"method":"hold","params":{"until":2,"who":"a"}})");
}

TEST_F(HostLinkOverPipes, ReplyShapesBecomeResultsOrFailures) {
    struct Row {
        Json params;
        std::optional<Json> result;
        std::string error;
    } rows[] = {
        {{{"reply", {{"result", {1, "two"}}}}}, Json{1, "two"}, ""},
        {{{"reply", Json::object()}}, Json(nullptr), ""},
        {{{"reply", {{"result", 5}}}, {"ending", "\r\n"}}, Json(5), ""},
        {{{"reply", {{"error", nullptr}}}}, std::nullopt, "host error"},
        {{{"reply", {{"error", "Unknown method"}}}}, std::nullopt, "Unknown method"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(json_dump(row.params));
        auto outcome = state->call("reply", row.params);
        if (row.result) {
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            EXPECT_EQ(outcome.value(), *row.result);
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), row.error);
        }
    }
}

TEST_F(HostLinkOverPipes, LateReplyAfterTheDeadlineIsDropped) {
    LogCapture log;
    auto first = call_async("hold", Json{{"until", 2}});
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kReplyLimit - 1ms);
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout) << "gave up before the limit";
    // The double answers other calls meanwhile: slow on one, not stuck.
    ASSERT_TRUE(state->call("echo", Json::object()).ok());
    clock.advance(1ms);
    ASSERT_TRUE(ready(first));
    auto outcome = first.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host did not answer hold");

    // Now the double answers both: the second call first, then the late one.
    auto second = state->call("hold", Json{{"until", 2}, {"n", 2}});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(json_parse(second->at("line").get<std::string>())->at("params")["n"], 2);
    auto after = state->call("echo", Json::object());
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(state->pending->size(), 0u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkOverPipes, HostExitFailsEveryWaitingCallAtOnce) {
    std::vector<std::future<Result<Json>>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(call_async("hold", Json{{"until", 3}, {"then", "exit"}}));
    for (auto& call : calls) {
        ASSERT_TRUE(ready(call));
        auto outcome = call.get();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "The host process stopped");
    }
    reader.join();
    // The host is gone: a later call fails at once, and a write to it fails
    // instead of killing the shell.
    // Its output can end a moment before its input does, as the system
    // releases its files: wait until it is collected.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!state->host_process->try_wait() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(state->host_process->try_wait()) << "the double did not end";
    auto later = state->call("echo", Json::object());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "The host process stopped");
    // Even with the table open again the write only fails.
    state->pending->reopen();
    auto written = state->call("echo", Json::object());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "The host process is not running: Broken pipe");
}

TEST_F(HostLinkOverPipes, StrayLinesAreLoggedWithTheHostTag) {
    LogCapture log;
    auto outcome = state->call("write", Json{{"lines", {"starting up", "[1,2]", R"({"x":1})", ""}}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const std::vector<std::string> expected = {
        "[host] not JSON: starting up", "[host] [1,2]", R"([host] {"x":1})", "[host] not JSON: "};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(HostLinkOverPipes, InvalidUtf8EndsTheReader) {
    // "\xff\n" then the reply: the reader stops before the reply.
    auto outcome = state->call("write", Json{{"raw", "ff0a"}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host process stopped");
    reader.join();
}

TEST_F(HostLinkOverPipes, EventsReachTheAppAndThePages) {
    const std::vector<std::string> events = {
        R"({"event":"glassChanged","on":true})", R"({"event":"hotkeysChanged"})",
        R"({"event":"clipsChanged","ids":["x"]})"};
    auto outcome = state->call("write", Json{{"lines", events}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();

    // The reader handed each event to the app and forwarded it before it
    // read the reply.
    auto sent = web.emitted();
    ASSERT_EQ(sent.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(sent[i].event, "host-event");
        EXPECT_EQ(sent[i].payload, *json_parse(events[i]));
    }
    EXPECT_EQ(recorded(), (std::vector<std::string>{"glassChanged", "hotkeysChanged", "clipsChanged"}));
}

TEST_F(HostLinkOverPipes, LastLineBeforeExitIsReadWithoutLineFeed) {
    auto outcome = state->call("exit", Json{{"raw", "7b226576656e74223a22636c6970734368616e676564227d"}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host process stopped");
    reader.join();
    ASSERT_EQ(web.emitted().size(), 1u);
    EXPECT_EQ(web.emitted()[0].payload, (Json{{"event", "clipsChanged"}}));
}

// A host that has answered before and then answers nothing for twice the
// reply limit is killed by the call that waited, and its output ends, which
// is what makes the link replace it. One call waiting out its limit alone
// (a slow request) leaves it running.
TEST_F(HostLinkOverPipes, HostThatAnswersNothingIsKilledAndItsOutputEnds) {
    LogCapture log;
    ASSERT_TRUE(state->call("echo", Json::object()).ok());
    auto slow = call_async("hold", Json{{"until", 3}});
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kReplyLimit);
    ASSERT_TRUE(ready(slow));
    EXPECT_EQ(slow.get().error(), "The host did not answer hold");
    {
        std::lock_guard lock(state->host_process_mutex);
        EXPECT_FALSE(state->host_process->try_wait().has_value());
    }
    EXPECT_TRUE(log.lines().empty());

    auto held = call_async("hold", Json{{"until", 3}});
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kReplyLimit);
    ASSERT_TRUE(ready(held));
    auto outcome = held.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host did not answer hold");
    reader.join();  // the output ended
    std::optional<ChildExit> ended;
    {
        std::lock_guard lock(state->host_process_mutex);
        // The pipe closes as the killed child's files go, a moment before it
        // can be collected: wait for that (without collecting it) first.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(state->host_process->id()), &info, WEXITED | WNOWAIT), 0);
        ended = state->host_process->try_wait();
    }
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, SIGKILL);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("answered nothing for 20000 ms after hold: killing it"), std::string::npos);
}

TEST(PosixProcess, SpawnFailureGivesTheSystemsText) {
    PosixProcess process;
    auto spawned = process.spawn({"/nonexistent/quillfern-host", "--data-dir", "/tmp"});
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error(), "No such file or directory");
}

TEST(PosixProcess, LaterChildrenDoNotHoldAnEarlierChildsInputOpen) {
    PosixProcess process;
    auto first = process.spawn({kDouble});
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = process.spawn({kDouble});
    ASSERT_TRUE(second.ok()) << second.error();

    // Closing our end of the first child's input must end it even while the
    // second child lives: nobody else holds that pipe's write end.
    first->input.reset();
    auto ended = std::async(std::launch::async, [&] {
        std::array<char, 64> buffer;
        return first->output->read(buffer);
    });
    const bool first_ended = ended.wait_for(5s) == std::future_status::ready;
    if (!first_ended) {
        // Unblock the read so the failure is reported instead of hanging.
        ::kill(static_cast<pid_t>(first->process->id()), SIGKILL);
        ::kill(static_cast<pid_t>(second->process->id()), SIGKILL);
    }
    second->input.reset();
    ASSERT_TRUE(first_ended);
    auto got = ended.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), 0u);
}

// A child killed takes what it started with it: a process it left behind
// would hold the child's output open, and the link would never see its end.
TEST(PosixProcess, KillEndsTheChildWithWhatItStarted) {
    PosixProcess process;
    auto child = process.spawn({"/bin/sh", "-c", "sleep 600 & echo up; exec sleep 600"});
    ASSERT_TRUE(child.ok()) << child.error();
    const auto pid = static_cast<pid_t>(child->process->id());
    std::array<char, 64> said;
    auto up = child->output->read(said);  // the one it started runs now
    ASSERT_TRUE(up.ok()) << up.error();
    ASSERT_EQ(std::string(said.data(), up.value()), "up\n");
    child->process->kill();
    auto ended = std::async(std::launch::async, [&] {
        std::array<char, 64> buffer;
        return child->output->read(buffer);
    });
    const bool output_ended = ended.wait_for(30s) == std::future_status::ready;
    if (!output_ended) ::kill(-pid, SIGKILL);  // so the read ends and the failure shows
    ASSERT_TRUE(output_ended);
    auto got = ended.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), 0u);
    std::optional<ChildExit> exit;
    for (int i = 0; i < 3000 && !exit; ++i) {
        exit = child->process->try_wait();
        if (!exit) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
}

}  // namespace
}  // namespace qf
