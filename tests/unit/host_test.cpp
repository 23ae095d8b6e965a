// SPDX-License-Identifier: MIT
// The host link against in-memory pipes: request framing, the reply wait on
// the fake clock, line splitting, line kinds, the reader's logging and its
// end, the hand-over of host events to the app and the pages, and the
// replacing of a host that ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/host.h"
#include "fakes/detached_threads.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_process.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// Polls `done` in real time for at most `limit`, for work on other threads.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 5000ms) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(LineSplitter, CutsLinesAsTheHostLinkReadsThem) {
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;  // the complete lines, then the last unterminated one
    } rows[] = {
        {"plain lines", {"a\nb\n"}, {"a", "b"}},
        {"carriage return before line feed dropped", {"a\r\nb\n"}, {"a", "b"}},
        {"only one carriage return dropped", {"a\r\r\n"}, {"a\r"}},
        {"lone carriage return kept", {"a\rb\n"}, {"a\rb"}},
        {"empty lines are lines", {"\n\r\n"}, {"", ""}},
        {"line across chunks", {"{\"id\"", ":1", "}\r", "\n"}, {"{\"id\":1}"}},
        {"unterminated last line kept", {"a\nlast"}, {"a", "last"}},
        {"unterminated last line keeps its carriage return", {"last\r"}, {"last\r"}},
        {"nothing after the last line feed", {"a\n", ""}, {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& chunk : row.chunks) {
            splitter.push(chunk);
            while (auto line = splitter.next_line()) lines.push_back(*line);
        }
        if (auto last = splitter.finish()) lines.push_back(*last);
        EXPECT_EQ(lines, row.lines);
    }
}

TEST(LineSplitter, LongLineGrowsAcrossManyFills) {
    const std::string big(3 * kHostReadBufferBytes + 17, 'x');
    LineSplitter splitter;
    for (size_t at = 0; at < big.size(); at += kHostReadBufferBytes) {
        splitter.push(std::string_view(big).substr(at, kHostReadBufferBytes));
        EXPECT_FALSE(splitter.next_line());
    }
    splitter.push("\nnext\n");
    EXPECT_EQ(splitter.next_line(), big);
    EXPECT_EQ(splitter.next_line(), "next");
    EXPECT_FALSE(splitter.finish());
}

TEST(HostLine, ClassifiesRepliesEventsAndTheRest) {
    enum Kind { NotJson, Reply, Event, Unknown };
    struct Row {
        const char* line;
        Kind kind;
        uint64_t id = 0;
        std::optional<Json> result = std::nullopt;  // reply succeeded with this
        std::string error = "";                     // reply failed with this
    } rows[] = {
        {R"({"id":7,"result":{"a":1}})", Reply, 7, Json{{"a", 1}}},
        {R"({"id":7})", Reply, 7, Json(nullptr)},
        {R"({"id":7,"error":null})", Reply, 7, std::nullopt, "host error"},
        {R"({"id":7,"error":{"code":3}})", Reply, 7, std::nullopt, "host error"},
        {R"({"error":"locked","id":7,"result":1})", Reply, 7, std::nullopt, "locked"},
        {R"({"id":7,"event":"clipsChanged"})", Reply, 7, Json(nullptr)},  // id wins over event
        {R"(  {"id":0,"result":false}  )", Reply, 0, Json(false)},
        {R"({"id":18446744073709551615,"result":1})", Reply, 18446744073709551615u, Json(1)},
        {R"({"id":-1,"event":"clipsChanged"})", Event},
        {R"({"id":1.5,"event":"x"})", Event},
        {R"({"event":5})", Event},
        {R"({"id":"7"})", Unknown},
        {R"({"id":-1})", Unknown},
        {R"({"x":1})", Unknown},
        {R"([1,2])", Unknown},
        {R"("event")", Unknown},
        {"", NotJson},
        {"{\"id\":1", NotJson},
        {R"({"id":1} {"id":2})", NotJson},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        HostLine line = classify_host_line(row.line);
        ASSERT_EQ(static_cast<int>(line.index()), static_cast<int>(row.kind));
        if (auto* reply = std::get_if<HostReply>(&line)) {
            EXPECT_EQ(reply->id, row.id);
            if (row.result) {
                ASSERT_TRUE(reply->outcome.ok());
                EXPECT_EQ(reply->outcome.value(), *row.result);
            } else {
                ASSERT_FALSE(reply->outcome.ok());
                EXPECT_EQ(reply->outcome.error(), row.error);
            }
        }
    }
}

TEST(HostLine, EventFieldsReadOnlyTheirOwnTypes) {
    struct Row {
        const char* line;
        std::optional<std::string> name;
        bool on;
        std::optional<std::string> mode;
    } rows[] = {
        {R"({"event":"glassChanged","on":true})", "glassChanged", true, std::nullopt},
        {R"({"event":"glassChanged","on":"true"})", "glassChanged", false, std::nullopt},
        {R"({"event":"glassChanged","on":1})", "glassChanged", false, std::nullopt},
        {R"({"event":"slotKeysChanged","mode":"ctrlAlt"})", "slotKeysChanged", false, "ctrlAlt"},
        {R"({"event":"slotKeysChanged","mode":null})", "slotKeysChanged", false, std::nullopt},
        {R"({"event":7})", std::nullopt, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        HostLine line = classify_host_line(row.line);
        auto* event = std::get_if<HostEvent>(&line);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->name(), row.name);
        EXPECT_EQ(event->on(), row.on);
        EXPECT_EQ(event->mode(), row.mode);
    }
}

// Records every event the reader hands to the app, with the thread it came on.
struct EventRecorder {
    struct Call {
        Json event;
        std::thread::id thread;
    };

    HostEventHandler handler() {
        return [this](const AppHandle&, const HostEvent& event) {
            std::lock_guard lock(mutex);
            calls.push_back({event.object, std::this_thread::get_id()});
        };
    }

    std::vector<Call> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

// A link over fake pipes: the shell's side is real, the host is the test.
class HostLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto spawned = process.spawn({"/opt/quillfern/quillfern-host"});
        ASSERT_TRUE(spawned.ok());
        input = process.children()[0].input;
        output = process.children()[0].output;

        state = std::make_shared<AppState>();
        state->clock = &clock;
        state->host_stdin = std::move(spawned->input);
        state->host_process = std::move(spawned->process);

        app = std::make_shared<App>();
        app->platform.threads = &detached_threads();
        app->platform.clock = &clock;
        web.install(app->platform);
        app->platform.process = &process;
        app->state = state;
        app->host = state.get();
        reader = std::thread(host_reader_thread, app, std::move(spawned->output), state->pending, events.handler());
        reader_id = reader.get_id();
    }

    void TearDown() override {
        output->end();
        if (reader.joinable()) reader.join();
    }

    std::future<Result<Json>> call_async(std::string method, Json params = Json::object()) {
        return std::async(std::launch::async,
                          [this, method, params] { return host_call(*state, method, params); });
    }

    static bool ready(std::future<Result<Json>>& f, std::chrono::milliseconds wait = 5000ms) {
        return f.wait_for(wait) == std::future_status::ready;
    }

    FakeClock clock;
    FakeWebShell web;
    FakeProcess process;
    EventRecorder events;
    std::shared_ptr<FakeInputPipe> input;
    std::shared_ptr<FakeOutputPipe> output;
    std::shared_ptr<AppState> state;
    AppHandle app;
    std::thread reader;
    std::thread::id reader_id;
};

TEST_F(HostLinkTest, RequestIsOneCompactSortedLineWrittenAsTextThenLineFeed) {
    auto first = call_async("paste", Json{{"text", "caf\xC3\xA9 \"q\""}, {"direct", true}, {"a", {{"z", nullptr}, {"y", {1, 2}}}}});
    ASSERT_TRUE(input->wait_for_writes(2));
    auto second = call_async("rpc", Json("not an object"));
    ASSERT_TRUE(input->wait_for_writes(4));

    const std::vector<std::string> expected = {
        R"({"id":1,"method":"paste","params":{"a":{"y":[1,2],"z":null},"direct":true,"text":"café \"q\""}})",
        "\n",
        R"({"id":2,"method":"rpc","params":"not an object"})",
        "\n",
    };
    EXPECT_EQ(input->writes(), expected);

    output->feed("{\"id\":1,\"result\":\"one\"}\n{\"id\":2}\n");
    ASSERT_TRUE(ready(first));
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(first.get().value(), Json("one"));
    EXPECT_EQ(second.get().value(), Json(nullptr));
    EXPECT_EQ(state->pending->size(), 0u);
}

TEST_F(HostLinkTest, RepliesReachTheirOwnCallsInAnyOrder) {
    auto a = call_async("a");
    ASSERT_TRUE(input->wait_for_writes(2));
    auto b = call_async("b");
    ASSERT_TRUE(input->wait_for_writes(4));

    // The second is answered first, split across reads, with CR LF; a reply
    // that also carries `event` is still only a reply.
    output->feed("{\"id\":2,\"result\":\"for b\"}\r\n{\"event\":\"clipsChanged\",\"id\":1,");
    output->feed("\"result\":\"for a\"}\n");
    ASSERT_TRUE(ready(a));
    ASSERT_TRUE(ready(b));
    EXPECT_EQ(a.get().value(), Json("for a"));
    EXPECT_EQ(b.get().value(), Json("for b"));
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, HostErrorReachesTheCallerAsText) {
    struct Row {
        const char* reply_tail;
        const char* text;
    } rows[] = {
        {R"("error":"Vault is locked"})", "Vault is locked"},
        {R"("error":null})", "host error"},
        {R"("error":false,"result":1})", "host error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply_tail);
        const size_t before = input->writes().size();
        auto call = call_async("vaultItems");
        ASSERT_TRUE(input->wait_for_writes(before + 2));
        const uint64_t id = state->next_id.load() - 1;
        output->feed("{\"id\":" + std::to_string(id) + "," + row.reply_tail + "\n");
        ASSERT_TRUE(ready(call));
        auto outcome = call.get();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), row.text);
    }
}

TEST_F(HostLinkTest, DeadlineCountsFromTheEndOfTheWriteAndLateReplyIsDropped) {
    LogCapture log;
    // The write itself takes 5 s of fake time; the 10 s start after it.
    input->on_write([this] { clock.advance(2500ms); });
    auto call = call_async("slow");
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    input->on_write(nullptr);
    clock.advance(9999ms);
    EXPECT_FALSE(ready(call, 30ms));
    clock.advance(1ms);
    ASSERT_TRUE(ready(call));
    auto outcome = call.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host did not answer slow");
    EXPECT_EQ(state->pending->size(), 0u);

    // The late reply finds no entry; the next call still gets its own reply.
    auto next = call_async("next");
    ASSERT_TRUE(input->wait_for_writes(4));
    output->feed("{\"id\":1,\"result\":\"late\"}\n{\"id\":2,\"result\":\"on time\"}\n");
    ASSERT_TRUE(ready(next));
    EXPECT_EQ(next.get().value(), Json("on time"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, WriteFailureFailsAtOnceAndLeavesNoEntry) {
    input->fail_writes("Broken pipe");
    auto outcome = host_call(*state, "settings", Json::object());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host process is not running: Broken pipe");
    EXPECT_EQ(state->pending->size(), 0u);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST_F(HostLinkTest, EndOfOutputFailsEveryWaitingCallAndClosesTheReadEnd) {
    std::vector<std::future<Result<Json>>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(call_async("hold"));
        ASSERT_TRUE(input->wait_for_writes(2 * (i + 1)));
    }
    output->end();
    for (auto& call : calls) {
        ASSERT_TRUE(ready(call));
        auto outcome = call.get();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "The host process stopped");
    }
    reader.join();
    EXPECT_TRUE(output->closed());
    EXPECT_EQ(state->pending->size(), 0u);
}

TEST_F(HostLinkTest, ReadErrorEndsTheOutput) {
    auto call = call_async("hold");
    ASSERT_TRUE(input->wait_for_writes(2));
    output->fail_reads("Input/output error");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(call.get().error(), "The host process stopped");
    reader.join();
    EXPECT_TRUE(output->closed());
}

TEST_F(HostLinkTest, InvalidUtf8EndsTheReaderBeforeLaterLines) {
    auto call = call_async("hold");
    ASSERT_TRUE(input->wait_for_writes(2));
    output->feed("{\"event\":\"caf\xC3\x28\"}\n{\"event\":\"clipsChanged\"}\n{\"id\":1,\"result\":1}\n");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(call.get().error(), "The host process stopped");
    reader.join();
    EXPECT_TRUE(output->closed());
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, StrayLinesAreLoggedAndDropped) {
    LogCapture log;
    auto call = call_async("sync");
    ASSERT_TRUE(input->wait_for_writes(2));
    output->feed("hello there\n\n[1,2]\n{ \"x\": 1 }\n{\"id\":-3}\n{\"id\":99,\"result\":1}\n{\"id\":1,\"result\":0}\n");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(call.get().value(), Json(0));
    const std::vector<std::string> expected = {
        "[host] not JSON: hello there", "[host] not JSON: ", "[host] [1,2]", "[host] { \"x\": 1 }", "[host] {\"id\":-3}",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, LastLineWithoutLineFeedIsStillALine) {
    output->feed("{\"event\":\"clipsChanged\"}");
    output->end();
    reader.join();
    ASSERT_EQ(web.emitted().size(), 1u);
    EXPECT_EQ(web.emitted()[0].payload, (Json{{"event", "clipsChanged"}}));
}

TEST_F(HostLinkTest, EveryEventReachesTheAppOnTheReaderThreadThenThePages) {
    const char* lines[] = {
        R"({"event":"codeArmed"})",
        R"({"event":"glassChanged","on":"true"})",
        R"({"event":"clipsChanged","ids":["a"]})",
        R"({"event":5})",
        R"({"id":-2,"event":"stackChanged"})",  // no reply: an id must be a whole number of at least 0
    };
    size_t emitted = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        output->feed(std::string(line) + "\n");
        ASSERT_TRUE(eventually([&] { return web.emitted().size() == emitted + 1; }));
        ++emitted;
        const auto sent = web.emitted().back();
        EXPECT_EQ(sent.label, "");
        EXPECT_EQ(sent.event, "host-event");
        EXPECT_EQ(sent.payload, *json_parse(line));

        // The app had it before the pages, on the reader itself.
        auto calls = events.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].event, *json_parse(line));
        EXPECT_EQ(calls[0].thread, reader_id);
    }
    // Replies and stray lines are no events.
    LogCapture log;
    auto call = call_async("sync");
    ASSERT_TRUE(input->wait_for_writes(2));
    output->feed("[1]\n{\"id\":1,\"result\":true}\n");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(events.count(), 0u);
    EXPECT_EQ(web.emitted().size(), emitted);
}

TEST_F(HostLinkTest, FailedEmitIsDroppedAndReadingGoesOn) {
    web.fail_emits = true;
    output->feed("{\"event\":\"glassChanged\",\"on\":true}\n");
    auto call = call_async("sync");
    ASSERT_TRUE(input->wait_for_writes(2));
    output->feed("{\"id\":1,\"result\":true}\n");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(call.get().value(), Json(true));
    EXPECT_EQ(events.take().size(), 1u);
}


// The link's keeper over fake children: the shell's side is real; each host
// is a FakeProcess child whose output, end and kill the test drives.
struct KeeperRig {
    static inline const std::vector<std::string> kArgv = {"/opt/quillfern/quillfern-host", "--data-dir", "/d"};

    KeeperRig() {
        auto spawned = process.spawn(kArgv);
        state = std::make_shared<AppState>();
        state->clock = &clock;
        state->host_stdin = std::move(spawned->input);
        state->host_process = std::move(spawned->process);
        app = std::make_shared<App>();
        app->platform.clock = &clock;
        web.install(app->platform);
        app->state = state;
        app->host = state.get();

        HostRestart restart;
        restart.spawn = [this] { return process.spawn(kArgv); };
        restart.linked = [this] { ++linked; };
        restart.failed_at_start = [this](const std::string& how) { record("failed at start: " + how); };
        restart.gave_up = [this](const std::string& why) { record("gave up: " + why); };
        keeper = std::async(std::launch::async, [this, output = std::move(spawned->output), restart]() mutable {
            host_link_thread(app, state, std::move(output), events.handler(), restart);
        });
    }

    // Lets the keeper give up: no host starts any more, the running one
    // ends, and the fake clock runs through the pauses.
    ~KeeperRig() {
        process.fail_spawns("gone");
        for (const auto& child : process.children()) {
            child.life->end(ChildExit{0, 9});
            child.output->end();
        }
        while (keeper.wait_for(1ms) != std::future_status::ready) clock.advance(1s);
    }

    // The n-th host started (0: set-up's), once it is there.
    FakeProcess::Child host(size_t n) {
        EXPECT_TRUE(eventually([&] { return process.children().size() > n; }));
        return process.children().at(n);
    }

    std::future<Result<Json>> call_async(std::string method) {
        return std::async(std::launch::async, [this, method] { return host_call(*state, method, Json::object()); });
    }

    // The id of the request line `host` was sent as its n-th.
    static std::string request_id(const FakeProcess::Child& host, size_t n) {
        return std::to_string(json_parse(host.input->writes().at(2 * n))->at("id").get<uint64_t>());
    }

    bool ended() { return keeper.wait_for(5s) == std::future_status::ready; }

    void record(std::string what) {
        std::lock_guard lock(mutex);
        told.push_back(std::move(what));
    }
    std::vector<std::string> outcomes() {
        std::lock_guard lock(mutex);
        return told;
    }

    FakeClock clock;
    FakeWebShell web;
    FakeProcess process;
    std::shared_ptr<AppState> state;
    AppHandle app;
    EventRecorder events;
    std::atomic<int> linked{0};
    std::mutex mutex;
    std::vector<std::string> told;
    std::future<void> keeper;
};

bool ready(std::future<Result<Json>>& f) { return f.wait_for(5s) == std::future_status::ready; }

TEST(HostKeeper, EndedHostIsCollectedAndTheNextOneTakesLaterCallsAndSendsEvents) {
    KeeperRig rig;
    auto first = rig.host(0);
    auto held = rig.call_async("hold");
    ASSERT_TRUE(first.input->wait_for_writes(2));
    first.life->end(ChildExit{0, 9});
    first.output->end();
    ASSERT_TRUE(ready(held));
    EXPECT_EQ(held.get().error(), "The host process stopped");

    // Collected (no zombie), its input closed; the next waits out the first pause.
    ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
    EXPECT_TRUE(first.life->collected());
    EXPECT_FALSE(first.life->killed());
    EXPECT_TRUE(first.input->closed());
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms}));
    auto meanwhile = host_call(*rig.state, "count", Json::object());
    ASSERT_FALSE(meanwhile.ok());
    EXPECT_EQ(meanwhile.error(), "The host process is not running: no host is running");
    EXPECT_EQ(rig.process.children().size(), 1u);
    rig.clock.advance(500ms);

    auto second = rig.host(1);
    EXPECT_EQ(second.argv, KeeperRig::kArgv);
    ASSERT_TRUE(eventually([&] { return rig.linked.load() == 1; }));
    auto call = rig.call_async("count");
    ASSERT_TRUE(second.input->wait_for_writes(2));
    EXPECT_EQ(first.input->writes().size(), 2u);
    second.output->feed("{\"id\":" + KeeperRig::request_id(second, 0) + ",\"result\":4}\n{\"event\":\"clipsChanged\"}\n");
    ASSERT_TRUE(ready(call));
    EXPECT_EQ(call.get().value(), Json(4));
    ASSERT_TRUE(eventually([&] { return rig.web.emitted().size() == 1; }));
    EXPECT_EQ(rig.web.emitted()[0].payload, (Json{{"event", "clipsChanged"}}));
    EXPECT_EQ(rig.events.count(), 1u);
    EXPECT_TRUE(rig.outcomes().empty());
}

TEST(HostKeeper, PausesGrowOnTheFakeClockAndTheLinkGivesUpAfterTheLastTry) {
    LogCapture log;
    KeeperRig rig;
    rig.process.fail_spawns("No such file or directory");
    auto first = rig.host(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    const std::vector<Clock::Duration> pauses = {500ms, 1000ms, 2000ms, 4000ms};
    for (size_t i = 0; i < pauses.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == i + 1; }));
        EXPECT_EQ(rig.clock.sleeps().back(), pauses[i]);
        EXPECT_TRUE(rig.outcomes().empty());
        rig.clock.advance(pauses[i]);
    }
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.outcomes(), (std::vector<std::string>{"gave up: cannot start the host: No such file or directory"}));
    EXPECT_EQ(rig.linked.load(), 0);
    EXPECT_EQ(rig.clock.sleeps().size(), pauses.size());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[host] cannot start the host: No such file or directory"), 4);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[host] the host stopped (signal 9)"), 1);
}

TEST(HostKeeper, SetUpsHostThatEndsByItselfBeforeAWordIsNotStartedAgain) {
    struct Row {
        const char* name;
        const char* said;  // before it ended
        ChildExit how;
        bool started_again;
    } rows[] = {
        {"exits at start (a store it cannot open)", "", ChildExit{1, 0}, false},
        {"killed at start", "", ChildExit{0, 9}, true},
        {"exits after it spoke", "{\"event\":\"clipsChanged\"}\n", ChildExit{1, 0}, true},
        {"only stray lines before it exits", "starting\n", ChildExit{1, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        KeeperRig rig;
        auto first = rig.host(0);
        if (*row.said) first.output->feed(row.said);
        first.life->end(row.how);
        first.output->end();
        if (row.started_again) {
            ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
            rig.clock.advance(500ms);
            rig.host(1);
            EXPECT_TRUE(rig.outcomes().empty());
        } else {
            ASSERT_TRUE(rig.ended());
            EXPECT_EQ(rig.outcomes(), (std::vector<std::string>{"failed at start: exit code 1"}));
            EXPECT_EQ(rig.process.children().size(), 1u);
            EXPECT_TRUE(rig.clock.sleeps().empty());
            EXPECT_TRUE(first.life->collected());
        }
    }
}

TEST(HostKeeper, NewHostThatNeverSpokeUsesUpATryAndOneThatSpokeStartsTheCountAgain) {
    KeeperRig rig;
    auto first = rig.host(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    ASSERT_TRUE(rig.clock.wait_for_sleepers(1));
    rig.clock.advance(500ms);
    // The second cannot run either: the next try waits longer.
    auto second = rig.host(1);
    second.life->end(ChildExit{1, 0});
    second.output->end();
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == 2; }));
    EXPECT_EQ(rig.clock.sleeps().back(), 1000ms);
    rig.clock.advance(1000ms);
    // The third gets going, then dies: the count starts again.
    auto third = rig.host(2);
    third.output->feed("{\"event\":\"clipsChanged\"}\n");
    third.life->end(ChildExit{0, 11});
    third.output->end();
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == 3; }));
    EXPECT_EQ(rig.clock.sleeps().back(), 500ms);
    EXPECT_EQ(rig.linked.load(), 2);
    EXPECT_TRUE(rig.outcomes().empty());
}

TEST(HostKeeper, HostStillRunningWithItsOutputClosedIsKilledAfterTheGrace) {
    LogCapture log;
    KeeperRig rig;
    auto first = rig.host(0);
    first.output->end();
    // Its input is closed at once, so a host that only lost its output ends.
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == 1; }));
    EXPECT_TRUE(first.input->closed());
    rig.clock.advance(kHostExitGrace - kHostExitPoll);
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == 2; }));
    EXPECT_FALSE(first.life->killed());
    rig.clock.advance(kHostExitPoll);
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() == 3; }));
    EXPECT_TRUE(first.life->killed());
    EXPECT_TRUE(first.life->collected());
    EXPECT_EQ(rig.clock.sleeps().back(), 500ms);  // then the first pause before the next host
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[host] the host 1000 still runs with its output closed: killing it"),
              lines.end());
}

}  // namespace
}  // namespace qf
