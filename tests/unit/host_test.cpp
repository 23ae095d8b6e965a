// SPDX-License-Identifier: MIT
// The host link against in-memory pipes, its reader and keeper stepped on
// the test's own thread: request framing, the reply wait on the fake clock,
// line splitting, line kinds, the reader's logging and its end, the
// hand-over of host events to the app and the pages, and the replacing of a
// host that ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "app/commands.h"
#include "core/host.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_process.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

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
        // Keys written with escapes are the same keys; a key given twice, at any depth, fails the reply.
        {R"({"\u0069d":7,"re\u0073ult":[1]})", Reply, 7, Json::array({1})},
        {R"({"id":7,"result":1,"result":2})", Reply, 7, std::nullopt, "The host's answer gives the key \"result\" twice"},
        {R"({"id":7,"result":{"a":{"b":1,"b":2}}})", Reply, 7, std::nullopt, "The host's answer gives the key \"b\" twice"},
        {R"({"id":7,"error":"a","error":"b"})", Reply, 7, std::nullopt, "The host's answer gives the key \"error\" twice"},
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
                ASSERT_TRUE(reply->outcome.ok()) << reply->outcome.error();
                EXPECT_EQ(json_parse(reply->outcome.value()), row.result);
            } else {
                ASSERT_FALSE(reply->outcome.ok());
                EXPECT_EQ(reply->outcome.error(), row.error);
            }
        }
    }
}

TEST(HostLine, AReplysResultIsHandedOnAsWrittenWithinTheNestingBound) {
    // `depth` arrays inside one another around a 1, as a reply's result.
    const auto reply_nested = [](size_t depth) {
        return R"({"id":3,"result":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
    };
    // The reply's object is one level of the bound.
    const size_t bound = 2 * kJsonMaxDepth;
    HostLine deep = classify_host_line(reply_nested(bound - 1));
    ASSERT_TRUE(std::holds_alternative<HostReply>(deep));
    EXPECT_TRUE(std::get<HostReply>(deep).outcome.ok());
    EXPECT_TRUE(std::holds_alternative<NotJsonLine>(classify_host_line(reply_nested(bound))));
    EXPECT_TRUE(std::holds_alternative<NotJsonLine>(classify_host_line(reply_nested(1'000'000))));

    // White space, key order, escapes and number spellings stay as the host wrote them.
    const std::string result = R"({ "z" : [1, 2.50, -0, 1E3], "a":"caf\u00e9 \"}\" ", "n":null })";
    HostLine line = classify_host_line(R"({"id":9, "result" :  )" + result + "\t}");
    ASSERT_TRUE(std::holds_alternative<HostReply>(line));
    const HostReply& reply = std::get<HostReply>(line);
    EXPECT_EQ(reply.id, 9u);
    ASSERT_TRUE(reply.outcome.ok()) << reply.outcome.error();
    EXPECT_EQ(reply.outcome.value(), result);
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

// Records every event the reader hands to the app, with how many events the
// pages had been sent by then.
struct EventRecorder {
    struct Call {
        Json event;
        size_t pages_had;
    };

    HostEventHandler handler(FakeWebShell& web) {
        return [this, &web](const AppHandle&, const HostEvent& event) {
            std::lock_guard lock(mutex);
            calls.push_back({event.object, web.emitted().size()});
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

// Calls the host on the test's own thread: the wait for the reply moves the
// fake time, running on the way what the test scheduled (a reply the reader
// reads, another call), so several calls can wait at once without threads.
Result<Json> call_host(AppState& state, const std::string& method, Json params = Json::object()) {
    FakeClock::JumpingSleeps jumping;
    return host_call(state, method, std::move(params));
}
// `what` happens `delay` from now on `clock` (while a call waits, say).
void after(FakeClock& clock, Clock::Duration delay, std::function<void()> what) {
    clock.at(clock.now() + delay, std::move(what));
}
Clock::Duration elapsed(const FakeClock& clock) {
    return std::chrono::duration_cast<Clock::Duration>(clock.now() - Clock::Instant{});
}

// A link over fake pipes: the shell's side is real, the host is the test,
// and the reader is stepped by the test.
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
        app->platform.threads = &threads;
        app->platform.clock = &clock;
        web.install(app->platform);
        app->platform.process = &process;
        app->state = state;
        app->host = state.get();
        reader.emplace(app, std::move(spawned->output), state->pending, events.handler(web));
    }

    Result<Json> call(const std::string& method, Json params = Json::object()) {
        return call_host(*state, method, std::move(params));
    }
    void after(Clock::Duration delay, std::function<void()> what) { qf::after(clock, delay, std::move(what)); }

    // The host writes `bytes`; the reader reads them.
    void host_writes(std::string bytes) {
        output->feed(std::move(bytes));
        EXPECT_TRUE(reader->read_once());
    }
    // The id the next request goes out with.
    std::string next_id() const { return std::to_string(state->next_id.load()); }
    // Reads until the output ends and finishes; answers whether the host spoke.
    bool read_to_end() {
        while (reader->read_once()) {
        }
        return reader->finish();
    }

    FakeClock clock;
    FakeThreads threads;
    FakeWebShell web;
    FakeProcess process;
    EventRecorder events;
    std::shared_ptr<FakeInputPipe> input;
    std::shared_ptr<FakeOutputPipe> output;
    std::shared_ptr<AppState> state;
    AppHandle app;
    std::optional<HostReader> reader;
};
TEST_F(HostLinkTest, RequestIsOneCompactSortedLineWrittenAsTextThenLineFeed) {
    after(1ms, [&] { host_writes("{\"id\":1,\"result\":\"one\"}\n"); });
    auto first = call("paste", Json{{"text", "caf\xC3\xA9 \"q\""}, {"direct", true}, {"a", {{"z", nullptr}, {"y", {1, 2}}}}});
    after(1ms, [&] { host_writes("{\"id\":2}\n"); });
    auto second = call("rpc", Json("not an object"));

    const std::vector<std::string> expected = {
        R"({"id":1,"method":"paste","params":{"a":{"y":[1,2],"z":null},"direct":true,"text":"café \"q\""}})",
        "\n",
        R"({"id":2,"method":"rpc","params":"not an object"})",
        "\n",
    };
    EXPECT_EQ(input->writes(), expected);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(first.value(), Json("one"));
    EXPECT_EQ(second.value(), Json(nullptr));
    EXPECT_EQ(state->pending->size(), 0u);
}

TEST_F(HostLinkTest, RepliesReachTheirOwnCallsInAnyOrder) {
    // While "a" waits, "b" is called; the second is answered first, split
    // across reads, with CR LF; a reply that also carries `event` is still
    // only a reply.
    std::optional<Result<Json>> b;
    after(1ms, [&] {
        after(1ms, [&] {
            host_writes("{\"id\":2,\"result\":\"for b\"}\r\n{\"event\":\"clipsChanged\",\"id\":1,");
            host_writes("\"result\":\"for a\"}\n");
        });
        b = call("b");
    });
    auto a = call("a");
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b->ok()) << b->error();
    EXPECT_EQ(a.value(), Json("for a"));
    EXPECT_EQ(b->value(), Json("for b"));
    EXPECT_EQ(input->writes().size(), 4u);
    EXPECT_EQ(elapsed(clock), 2ms);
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
        after(1ms, [&, id = next_id()] { host_writes("{\"id\":" + id + "," + row.reply_tail + "\n"); });
        auto outcome = call("vaultItems");
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), row.text);
    }
}

// A page's `rpc` gets the host's result as the text the host wrote, however
// long, whole across many reads; the shell's own callers get it as a value.
TEST_F(HostLinkTest, APagesCallGetsTheResultTextTheHostWrote) {
    web.set_command_handler(page_command_handler(app));
    std::string content;
    for (int i = 0; content.size() < 1'000'000; ++i)
        content += "Line " + std::to_string(i) + " caf\\u00e9 \\\"q\\\" \xC3\xA9 [x]\\n";
    const std::string result = R"({"content": ")" + content + R"(", "blocks" :[{"kind":"paragraph","line":0}] })";
    const auto host_replies = [&](const std::string& id, const std::string& tail) {
        const std::string line = "{\"id\":" + id + tail + "\n";
        for (size_t at = 0; at < line.size(); at += kHostReadBufferBytes) host_writes(line.substr(at, kHostReadBufferBytes));
    };
    FakeClock::JumpingSleeps jumping;
    for (const char* tail : {",\"result\":", ",  \"result\"  :"}) {
        SCOPED_TRACE(tail);
        after(1ms, [&, id = next_id()] { host_replies(id, tail + result + "}"); });
        auto page = web.call_command("notes", "rpc", Json{{"method", "noteGet"}, {"params", {{"id", "4"}}}});
        threads.run_all();
        std::lock_guard lock(page->mutex);
        ASSERT_EQ(page->ok, std::optional<bool>(true)) << page->text.substr(0, 200);
        EXPECT_TRUE(page->text == result) << page->text.substr(0, 200);
    }
    after(1ms, [&, id = next_id()] { host_replies(id, ",\"result\":" + result + "}"); });
    auto value = call("noteGet");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), json_parse(result));
    after(1ms, [&, id = next_id()] { host_replies(id, ",\"error\":\"No such note\"}"); });
    auto refused = web.call_command("notes", "rpc", Json{{"method", "noteGet"}, {"params", {{"id", "5"}}}});
    threads.run_all();
    std::lock_guard lock(refused->mutex);
    EXPECT_EQ(refused->ok, std::optional<bool>(false));
    EXPECT_EQ(refused->text, "No such note");
}

TEST_F(HostLinkTest, ABackupsReplyIsWaitedForTenMinutes) {
    for (const char* method : {"saveBackup", "openBackup", "restoreBackup"}) {
        SCOPED_TRACE(method);
        const auto before = elapsed(clock);
        after(9min, [&, id = next_id()] { host_writes("{\"id\":" + id + ",\"result\":{\"clips\":50000}}\n"); });
        auto answered = call(method);
        ASSERT_TRUE(answered.ok()) << answered.error();
        EXPECT_EQ(answered.value(), (Json{{"clips", 50000}}));
        EXPECT_EQ(elapsed(clock) - before, 9min);
    }
    const auto before = elapsed(clock);
    auto unanswered = call("saveBackup");
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error(), "The host did not answer saveBackup");
    EXPECT_EQ(elapsed(clock) - before, 10min);
}

TEST_F(HostLinkTest, DeadlineCountsFromTheEndOfTheWriteAndLateReplyIsDropped) {
    LogCapture log;
    // The write itself takes 5 s of fake time; the 10 s start after it.
    input->on_write([this] { clock.advance(2500ms); });
    auto unanswered = call("slow");
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error(), "The host did not answer slow");
    EXPECT_EQ(elapsed(clock), 15000ms);
    EXPECT_EQ(state->pending->size(), 0u);
    // A reply in the last millisecond still counts.
    after(14999ms, [&, id = next_id()] { host_writes("{\"id\":" + id + ",\"result\":\"just in time\"}\n"); });
    auto just = call("slow");
    ASSERT_TRUE(just.ok()) << just.error();
    EXPECT_EQ(just.value(), Json("just in time"));
    input->on_write(nullptr);

    // The late reply finds no entry; the next call still gets its own reply.
    after(1ms, [&] { host_writes("{\"id\":1,\"result\":\"late\"}\n{\"id\":3,\"result\":\"on time\"}\n"); });
    auto next = call("next");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), Json("on time"));
    // The first call heard nothing at all, but the calls had not waited twice
    // the limit: one slow request is left to finish.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(process.children()[0].life->killed());
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, WriteFailureFailsAtOnceAndLeavesNoEntry) {
    input->fail_writes("Broken pipe");
    auto outcome = call("settings");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The host process is not running: Broken pipe");
    EXPECT_EQ(state->pending->size(), 0u);
    EXPECT_EQ(elapsed(clock), 0ms);
}

// A host that writes no reply at all while calls wait out twice the limit
// has stopped answering (spinning, or a stopped process): the call that
// waited kills it. A reply of any kind meanwhile, even a late one, shows it
// is alive; one call waiting out its limit may be a slow request.
TEST_F(HostLinkTest, CallThatHearsNoReplyAtAllKillsTheHost) {
    LogCapture log;
    const auto life = process.children()[0].life;
    after(4s, [&] { host_writes("{\"id\":999,\"result\":\"late\"}\n{\"event\":\"clipsChanged\"}\n"); });
    auto slow = call("page");
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "The host did not answer page");
    EXPECT_FALSE(life->killed());

    // Events alone do not count: the requests' lane may be the stuck one.
    after(4s, [&] { host_writes("{\"event\":\"clipsChanged\"}\n"); });
    auto unanswered = call("copied", Json{{"text", "x"}});
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error(), "The host did not answer copied");
    EXPECT_FALSE(life->killed());
    auto again = call("copied", Json{{"text", "x"}});
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(life->killed());
    EXPECT_EQ(elapsed(clock), 30s);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[host] the host 1000 answered nothing for 20000 ms after copied: killing it"}));
}

TEST_F(HostLinkTest, EndOfOutputFailsEveryWaitingCallAndClosesTheReadEnd) {
    // Three calls wait, one made while the one before waits; then the
    // output ends.
    std::vector<Result<Json>> outcomes;
    std::function<void(int)> hold = [&](int more) {
        after(1ms, [&, more] {
            if (more > 0) {
                hold(more - 1);
            } else {
                output->end();
                read_to_end();
            }
        });
        outcomes.push_back(call("hold"));
    };
    hold(2);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "The host process stopped");
    }
    EXPECT_EQ(input->writes().size(), 6u);
    EXPECT_TRUE(output->closed());
    EXPECT_EQ(state->pending->size(), 0u);

    // Until a new host is linked no reply can come: a call made now fails at
    // once, though its host may still take the write.
    const auto before = elapsed(clock);
    auto late = call("count");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "The host process stopped");
    EXPECT_EQ(elapsed(clock), before);
    EXPECT_EQ(state->pending->size(), 0u);
}

TEST_F(HostLinkTest, ReadErrorEndsTheOutput) {
    after(1ms, [&] {
        output->fail_reads("Input/output error");
        EXPECT_FALSE(reader->read_once());
        reader->finish();
    });
    EXPECT_EQ(call("hold").error(), "The host process stopped");
    EXPECT_TRUE(output->closed());
}

TEST_F(HostLinkTest, InvalidUtf8EndsTheReaderBeforeLaterLines) {
    after(1ms, [&] {
        output->feed("{\"event\":\"caf\xC3\x28\"}\n{\"event\":\"clipsChanged\"}\n{\"id\":1,\"result\":1}\n");
        EXPECT_FALSE(reader->read_once());
        reader->finish();
    });
    EXPECT_EQ(call("hold").error(), "The host process stopped");
    EXPECT_TRUE(output->closed());
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, StrayLinesAreLoggedAndDropped) {
    LogCapture log;
    after(1ms, [&] {
        host_writes("hello there\n\n[1,2]\n{ \"x\": 1 }\n{\"id\":-3}\n{\"id\":99,\"result\":1}\n{\"id\":1,\"result\":0}\n");
    });
    auto outcome = call("sync");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), Json(0));
    const std::vector<std::string> expected = {
        "[host] not JSON: hello there", "[host] not JSON: ", "[host] [1,2]", "[host] { \"x\": 1 }", "[host] {\"id\":-3}",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_TRUE(web.emitted().empty());
}

TEST_F(HostLinkTest, LastLineWithoutLineFeedIsStillALine) {
    host_writes("{\"event\":\"clipsChanged\"}");
    EXPECT_TRUE(web.emitted().empty());
    output->end();
    EXPECT_TRUE(read_to_end());
    ASSERT_EQ(web.emitted().size(), 1u);
    EXPECT_EQ(web.emitted()[0].payload, (Json{{"event", "clipsChanged"}}));
}

TEST_F(HostLinkTest, EveryEventReachesTheAppAsItIsReadThenThePages) {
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
        host_writes(std::string(line) + "\n");
        ASSERT_EQ(web.emitted().size(), emitted + 1);
        const auto sent = web.emitted().back();
        EXPECT_EQ(sent.label, "");
        EXPECT_EQ(sent.event, "host-event");
        EXPECT_EQ(sent.payload, *json_parse(line));

        // The app had it before the pages, as the reader read it.
        auto calls = events.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].event, *json_parse(line));
        EXPECT_EQ(calls[0].pages_had, emitted);
        ++emitted;
    }
    // Replies and stray lines are no events.
    LogCapture log;
    after(1ms, [&] { host_writes("[1]\n{\"id\":1,\"result\":true}\n"); });
    ASSERT_TRUE(call("sync").ok());
    EXPECT_EQ(events.count(), 0u);
    EXPECT_EQ(web.emitted().size(), emitted);
}

TEST_F(HostLinkTest, FailedEmitIsDroppedAndReadingGoesOn) {
    web.fail_emits = true;
    host_writes("{\"event\":\"glassChanged\",\"on\":true}\n");
    after(1ms, [&] { host_writes("{\"id\":1,\"result\":true}\n"); });
    auto outcome = call("sync");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), Json(true));
    EXPECT_EQ(events.take().size(), 1u);
}

// The link's keeper over fake children: the shell's side is real; each host
// is a FakeProcess child whose output, end and kill the test drives, and the
// keeper is stepped on the test's own thread.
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
        restart.failed_at_start = [this](const std::string& how) { told.push_back("failed at start: " + how); };
        restart.gave_up = [this](const std::string& why) { told.push_back("gave up: " + why); };
        link.emplace(app, state, std::move(spawned->output), events.handler(web), restart);
    }

    // The n-th host started (0: set-up's).
    FakeProcess::Child host(size_t n) { return process.children().at(n); }

    // The host linked now ends: the keeper reads its output to the end and
    // replaces it, its pauses moving the fake time. Answers whether a new
    // host is linked.
    bool host_ends() {
        FakeClock::JumpingSleeps jumping;
        while (link->reader().read_once()) {
        }
        return link->replace();
    }

    // The id of the request line `host` was sent as its n-th.
    static std::string request_id(const FakeProcess::Child& host, size_t n) {
        return std::to_string(json_parse(host.input->writes().at(2 * n))->at("id").get<uint64_t>());
    }

    FakeClock clock;
    FakeWebShell web;
    FakeProcess process;
    std::shared_ptr<AppState> state;
    AppHandle app;
    EventRecorder events;
    int linked = 0;
    std::vector<std::string> told;
    std::optional<HostLink> link;
};

TEST(HostKeeper, EndedHostIsCollectedAndTheNextOneTakesLaterCallsAndSendsEvents) {
    KeeperRig rig;
    auto first = rig.host(0);
    // While a call waits, the host ends; during the first pause the link is down.
    std::optional<Result<Json>> meanwhile;
    after(rig.clock, 1ms, [&] {
        first.life->end(ChildExit{0, 9});
        first.output->end();
        after(rig.clock, 100ms, [&] {
            EXPECT_TRUE(first.life->collected());
            EXPECT_FALSE(first.life->killed());
            EXPECT_TRUE(first.input->closed());
            EXPECT_EQ(rig.process.children().size(), 1u);
            meanwhile = host_call(*rig.state, "count", Json::object());
        });
        EXPECT_TRUE(rig.host_ends());
    });
    auto held = call_host(*rig.state, "hold");
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error(), "The host process stopped");
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms}));
    ASSERT_TRUE(meanwhile.has_value());
    ASSERT_FALSE(meanwhile->ok());
    EXPECT_EQ(meanwhile->error(), "The host process is not running: no host is running");

    // The next host is linked, takes the next call and its events reach the pages.
    ASSERT_EQ(rig.process.children().size(), 2u);
    auto second = rig.host(1);
    EXPECT_EQ(second.argv, KeeperRig::kArgv);
    EXPECT_EQ(rig.linked, 1);
    after(rig.clock, 1ms, [&] {
        second.output->feed("{\"id\":" + KeeperRig::request_id(second, 0) + ",\"result\":4}\n{\"event\":\"clipsChanged\"}\n");
        EXPECT_TRUE(rig.link->reader().read_once());
    });
    auto counted = call_host(*rig.state, "count");
    ASSERT_TRUE(counted.ok()) << counted.error();
    EXPECT_EQ(counted.value(), Json(4));
    EXPECT_EQ(first.input->writes().size(), 2u);
    ASSERT_EQ(rig.web.emitted().size(), 1u);
    EXPECT_EQ(rig.web.emitted()[0].payload, (Json{{"event", "clipsChanged"}}));
    EXPECT_EQ(rig.events.count(), 1u);
    EXPECT_TRUE(rig.told.empty());
}

TEST(HostKeeper, PausesGrowOnTheFakeClockAndTheLinkGivesUpAfterTheLastTry) {
    LogCapture log;
    KeeperRig rig;
    rig.process.fail_spawns("No such file or directory");
    auto first = rig.host(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    // Nothing is told before the last pause has run out.
    after(rig.clock, 7499ms, [&] { EXPECT_TRUE(rig.told.empty()); });
    EXPECT_FALSE(rig.host_ends());
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms, 1000ms, 2000ms, 4000ms}));
    EXPECT_EQ(rig.told, (std::vector<std::string>{"gave up: cannot start the host: No such file or directory"}));
    EXPECT_EQ(rig.linked, 0);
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
        EXPECT_EQ(rig.host_ends(), row.started_again);
        EXPECT_TRUE(first.life->collected());
        if (row.started_again) {
            EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms}));
            EXPECT_EQ(rig.process.children().size(), 2u);
            EXPECT_TRUE(rig.told.empty());
        } else {
            EXPECT_EQ(rig.told, (std::vector<std::string>{"failed at start: exit code 1"}));
            EXPECT_EQ(rig.process.children().size(), 1u);
            EXPECT_TRUE(rig.clock.sleeps().empty());
        }
    }
}

TEST(HostKeeper, NewHostThatNeverSpokeUsesUpATryAndOneThatSpokeStartsTheCountAgain) {
    KeeperRig rig;
    auto first = rig.host(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    ASSERT_TRUE(rig.host_ends());
    // The second cannot run either: the next try waits longer.
    auto second = rig.host(1);
    second.life->end(ChildExit{1, 0});
    second.output->end();
    ASSERT_TRUE(rig.host_ends());
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms, 1000ms}));
    // The third gets going, then dies: the count starts again.
    auto third = rig.host(2);
    third.output->feed("{\"event\":\"clipsChanged\"}\n");
    third.life->end(ChildExit{0, 11});
    third.output->end();
    ASSERT_TRUE(rig.host_ends());
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>{500ms, 1000ms, 500ms}));
    EXPECT_EQ(rig.process.children().size(), 4u);
    EXPECT_EQ(rig.linked, 3);
    EXPECT_TRUE(rig.told.empty());
}

const std::string kUpdatingLine = R"({"event":"storeUpdating","from":18,"to":22})" "\n";

// A host that stopped answering is killed by a call that waited, once calls
// have gone unanswered for twice the reply limit; its output ends as the
// system closes it, and the next host takes the calls. One call that waits out
// its limit (a slow request on a loaded machine), or a host that says it is
// bringing its store up to date, is left alone.
// A call whose host was replaced while it waited leaves the new one alone.
TEST(HostKeeper, HostThatStoppedAnsweringIsKilledAndReplaced) {
    LogCapture log;
    KeeperRig rig;
    auto first = rig.host(0);
    // It brings its store up to date for a minute, saying so every second:
    // the call waits for its reply that long, and nothing is killed.
    for (int s = 1; s <= 60; ++s) {
        after(rig.clock, std::chrono::seconds(s), [&] {
            first.output->feed(kUpdatingLine);
            EXPECT_TRUE(rig.link->reader().read_once());
        });
    }
    after(rig.clock, 60500ms, [&] {
        first.output->feed("{\"id\":" + KeeperRig::request_id(first, 0) + ",\"result\":1}\n");
        EXPECT_TRUE(rig.link->reader().read_once());
    });
    auto opened = call_host(*rig.state, "count");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value(), Json(1));
    EXPECT_EQ(elapsed(rig.clock), 60500ms);
    EXPECT_FALSE(first.life->killed());
    // Its words on its store went to nobody else: they are the link's own.
    EXPECT_EQ(rig.events.count(), 0u);
    EXPECT_TRUE(rig.web.emitted().empty());
    // Answered once, then nothing more; a line about its store now proves
    // nothing (the requests' lane may be the stuck one).
    after(rig.clock, 5s, [&] {
        first.output->feed(kUpdatingLine);
        EXPECT_TRUE(rig.link->reader().read_once());
    });

    auto slow = call_host(*rig.state, "noteGet", Json{{"id", 1}});
    EXPECT_EQ(slow.error(), "The host did not answer noteGet");
    EXPECT_FALSE(first.life->killed());

    std::optional<Result<Json>> older;
    after(rig.clock, 3s, [&] {
        // A second call waits behind the first; both time out unanswered,
        // twenty seconds after the first of the three went out.
        after(rig.clock, 1ms, [&] { older = host_call(*rig.state, "count", Json::object()); });
    });
    auto stuck = call_host(*rig.state, "page", Json{{"query", "x"}});
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error(), "The host did not answer page");
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->ok());
    EXPECT_TRUE(first.life->killed());
    first.output->end();  // what the system does to a killed child's output
    ASSERT_TRUE(rig.host_ends());
    EXPECT_TRUE(first.life->collected());
    ASSERT_EQ(rig.process.children().size(), 2u);
    auto second = rig.host(1);
    EXPECT_EQ(rig.linked, 1);

    after(rig.clock, 1ms, [&] {
        second.output->feed("{\"id\":" + KeeperRig::request_id(second, 0) + ",\"result\":7}\n");
        EXPECT_TRUE(rig.link->reader().read_once());
    });
    auto counted = call_host(*rig.state, "count");
    ASSERT_TRUE(counted.ok()) << counted.error();
    EXPECT_EQ(counted.value(), Json(7));

    // A call whose host is taken out of the link while it waits (as the
    // keeper does) leaves the host linked after it alone, however long the
    // calls before it went unanswered.
    EXPECT_FALSE(call_host(*rig.state, "count").ok());
    after(rig.clock, 5s, [&] { rig.state->host_generation.fetch_add(1); });
    auto late = call_host(*rig.state, "count");
    EXPECT_FALSE(late.ok());
    EXPECT_FALSE(second.life->killed());
}

// A host that hangs as it opens its store (it said it was updating it, then
// nothing) is killed as any host that stopped answering, though it never
// answered: calls unanswered for twice the reply limit since its last word.
// A line that it updates its store is no answer: one that ends after it as
// set-up's host is not started again.
TEST(HostKeeper, HostThatHangsWhileItUpdatesItsStoreIsKilledAndReplaced) {
    LogCapture log;
    KeeperRig rig;
    auto first = rig.host(0);
    after(rig.clock, 2s, [&] {
        first.output->feed(kUpdatingLine);
        EXPECT_TRUE(rig.link->reader().read_once());
    });
    auto waited = call_host(*rig.state, "settings");
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error(), "The host did not answer settings");
    EXPECT_EQ(elapsed(rig.clock), 12s);  // its word at 2 s kept the call one limit more
    EXPECT_FALSE(first.life->killed());
    auto copied = call_host(*rig.state, "copied", Json{{"text", "x"}});
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(elapsed(rig.clock), 22s);
    EXPECT_TRUE(first.life->killed());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[host] the host 1000 answered nothing for 20000 ms after copied: killing it"}));
    first.output->end();
    ASSERT_TRUE(rig.host_ends());
    EXPECT_EQ(rig.linked, 1);
    // The next host is heard from afresh: its own lines keep calls waiting.
    EXPECT_FALSE(rig.state->pending->updating());

    KeeperRig ends;
    auto failing = ends.host(0);
    failing.output->feed(kUpdatingLine);
    failing.life->end(ChildExit{1, 0});
    failing.output->end();
    EXPECT_FALSE(ends.host_ends());
    EXPECT_EQ(ends.told, (std::vector<std::string>{"failed at start: exit code 1"}));
}

// The app's way out: the host's input closes; one that still runs after the
// grace is killed, and no other host is started, even by a link that was
// about to replace one.
TEST(HostKeeper, StoppingTheHostClosesItsInputKillsItAfterTheGraceAndStartsNoOther) {
    struct Row {
        const char* name;
        bool ends_by_itself;
    } rows[] = {{"ends when its input closes", true}, {"answers nothing any more", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeeperRig rig;
        auto first = rig.host(0);
        if (row.ends_by_itself) {
            after(rig.clock, 40ms, [&] {
                EXPECT_TRUE(first.input->closed());
                first.life->end(ChildExit{0, 0});
            });
        }
        {
            FakeClock::JumpingSleeps jumping;
            stop_host(*rig.state);
        }
        EXPECT_TRUE(first.input->closed());
        EXPECT_TRUE(first.life->collected());
        EXPECT_EQ(first.life->killed(), !row.ends_by_itself);
        EXPECT_EQ(elapsed(rig.clock) >= kHostExitGrace, !row.ends_by_itself);
        first.output->end();
        EXPECT_FALSE(rig.host_ends());
        EXPECT_EQ(rig.process.children().size(), 1u);
        EXPECT_TRUE(rig.told.empty());
        auto after_stop = call_host(*rig.state, "count");
        ASSERT_FALSE(after_stop.ok());
        // Worded as the stop, which the logs do not count as a fault, and still a link failure.
        EXPECT_EQ(after_stop.error(), "The host process is not running: the shell has stopped");
        EXPECT_TRUE(is_host_link_failure(after_stop.error()));
    }
}

TEST(HostKeeper, HostStillRunningWithItsOutputClosedIsKilledAfterTheGrace) {
    LogCapture log;
    KeeperRig rig;
    auto first = rig.host(0);
    first.output->end();
    // Its input is closed at once, so a host that only lost its output ends;
    // it is killed only when the grace has run out.
    after(rig.clock, 1ms, [&] { EXPECT_TRUE(first.input->closed()); });
    after(rig.clock, kHostExitGrace - 1ms, [&] { EXPECT_FALSE(first.life->killed()); });
    ASSERT_TRUE(rig.host_ends());
    EXPECT_TRUE(first.life->killed());
    EXPECT_TRUE(first.life->collected());
    const auto sleeps = rig.clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), 500ms);  // then the first pause before the next host
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kHostExitPoll), kHostExitGrace / kHostExitPoll);
    EXPECT_EQ(elapsed(rig.clock), kHostExitGrace + 500ms);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[host] the host 1000 still runs with its output closed: killing it"),
              lines.end());
}

}  // namespace
}  // namespace qf
