// SPDX-License-Identifier: MIT
// The queue between the clipboard listener and the store.
#include "clipboard/capture_queue.h"

#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "notice_shell.h"

namespace qf {
namespace {

CaptureQueue::Copy text_copy(std::string text, std::optional<SourceApp> source = std::nullopt) {
    return {CapturedContent{CapturedContent::Text{std::move(text)}}, std::move(source)};
}

TEST(CaptureQueue, CopiesAreStoredInTheOrderReadWithTheirProgramAndTheStoreEndsOnceClosed) {
    FakeHost host;
    host.always("copied", Json{{"id", "clip"}});
    FakeClock clock;
    AppHandle app = std::make_shared<App>();
    app->host = &host;
    app->platform.clock = &clock;

    CaptureQueue queue(clock);
    queue.push(text_copy("first", SourceApp{"Text Editor", "/usr/bin/gedit"}));
    queue.push({CapturedContent{CapturedContent::Files{{"/home/u/a.txt"}}}, std::nullopt});
    queue.push(text_copy("third"));
    queue.close();
    queue.push(text_copy("after the close"));  // the listener has gone: dropped

    store_captures(app, queue);  // returns: closed and empty
    const auto calls = host.calls_of("copied");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params.at("text"), "first");
    EXPECT_EQ(calls[0].params.at("source"), "Text Editor");
    EXPECT_EQ(calls[1].params.at("files"), Json::array({"/home/u/a.txt"}));
    EXPECT_EQ(calls[2].params.at("text"), "third");
    EXPECT_FALSE(queue.pop().has_value());
}

// A copy bigger than the whole bound still goes through an empty queue:
// the bound only makes the listener wait, it never drops a copy.
TEST(CaptureQueue, ACopyOverTheBoundPassesAnEmptyQueue) {
    FakeClock clock;
    CaptureQueue queue(clock);
    queue.push(text_copy(std::string(kQueuedBytesLimit + 1, 'x')));
    const auto popped = queue.pop();
    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(std::get<CapturedContent::Text>(popped->content.value).text.size(), kQueuedBytesLimit + 1);
}

// The store's side while the host is replaced, on the fake clock: a copy
// that reached no host is sent again until a host takes it, and the copies
// after it follow in order. One that no host takes in time is dropped, and
// the user is told, long enough to read it.
struct HostAwayRig {
    HostAwayRig() {
        app->host = &host;
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        web.install(app->platform);
    }
    void store(std::vector<std::string> texts) {
        CaptureQueue queue(clock);
        for (auto& text : texts) queue.push(text_copy(std::move(text)));
        queue.close();
        FakeClock::JumpingSleeps jumping;
        store_captures(app, queue);
        threads.run_all();  // the notice cards, each to its end
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        for (const auto& call : host.calls_of("copied")) texts.push_back(call.params.at("text"));
        return texts;
    }

    FakeHost host;
    FakeClock clock;
    FakeThreads threads;
    NoticeWebShell web;
    AppHandle app = std::make_shared<App>();
};

TEST(CaptureQueue, CopyThatReachedNoHostIsSentAgainUntilTheNewHostTakesIt) {
    using namespace std::chrono_literals;
    LogCapture log;
    HostAwayRig rig;
    rig.host.fail("copied", "The host process stopped");
    rig.host.fail("copied", "The host process is not running: no host is running");
    rig.host.fail("copied", "The host did not answer copied");
    rig.host.always("copied", Json{{"id", "clip"}});
    rig.store({"made as the host died", "made right after"});
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{"made as the host died", "made as the host died",
                                                     "made as the host died", "made as the host died",
                                                     "made right after"}));
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<Clock::Duration>(3, kHostAwayRetryPause)));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(rig.web.notices().empty());

    // The host's own refusal is no absence: logged once, not sent again.
    HostAwayRig refused;
    refused.host.fail("copied", "The text is too large");
    refused.store({"big"});
    EXPECT_EQ(refused.sent(), (std::vector<std::string>{"big"}));
    EXPECT_TRUE(refused.clock.sleeps().empty());
}

TEST(CaptureQueue, CopiesNoHostTakesAreDroppedAndTheUserIsToldLongEnoughToRead) {
    LogCapture log;
    HostAwayRig rig;
    rig.host.always("copied", Json{{"id", "clip"}});
    for (int i = 0; i < 1000; ++i) rig.host.fail("copied", "The host process is not running: no host is running");
    rig.store({"first lost", "second lost"});
    // Each was tried for the whole limit, then dropped; one notice for both.
    const auto sent = rig.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "first lost");
    EXPECT_EQ(sent.back(), "second lost");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "first lost"), kHostAwayLimit / kHostAwayRetryPause + 1);
    EXPECT_EQ(rig.web.notices(), (std::vector<std::string>{std::string(kCopiesNotSavedNotice)}));
    const Clock::Duration readable = hud_reading_time(kCopiesNotSavedNotice);
    EXPECT_GE(readable, Clock::Duration{4000});
    const auto sleeps = rig.clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), readable), sleeps.end());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[clipboard] a copy was not saved: no host answered"), 2);

    // Once the link has given up it shows its own notice: the copies are
    // dropped at once, without another.
    HostAwayRig down;
    down.host.down = true;
    down.host.fail("copied", "The host process is not running: no host is running");
    down.store({"lost at once"});
    EXPECT_EQ(down.sent(), (std::vector<std::string>{"lost at once"}));
    EXPECT_TRUE(down.clock.sleeps().empty());
    EXPECT_TRUE(down.web.notices().empty());
}

// A host bringing an older store up to date answers nothing for as long as
// that takes (a minute on a loaded machine): it is not away, and the copies
// made meanwhile wait for it however long, each stored once. The away limit
// counts again once it no longer says so.
TEST(CaptureQueue, CopiesWaitForAHostUpdatingItsStoreAndTheAwayLimitCountsFromItsEnd) {
    using namespace std::chrono_literals;
    LogCapture log;
    HostAwayRig rig;
    rig.host.updating = true;
    // 90 s of failures (a host replaced while it updates, say), then answers.
    for (int i = 0; i < 360; ++i) rig.host.fail("copied", "The host did not answer copied");
    rig.host.always("copied", Json{{"id", "clip"}});
    rig.store({"made while it updated", "made next"});
    const auto sent = rig.sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "made while it updated"), 361);
    EXPECT_EQ(sent.back(), "made next");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "made next"), 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(rig.web.notices().empty());

    // It stops saying so 60 s in and still takes nothing: the copy is
    // dropped a whole limit later, not at once.
    HostAwayRig ended;
    ended.host.updating = true;
    for (int i = 0; i < 1000; ++i) ended.host.fail("copied", "The host process stopped");
    ended.clock.at(ended.clock.now() + 60s, [&] { ended.host.updating = false; });
    ended.store({"lost after the update"});
    const auto tries = static_cast<long>(ended.sent().size());
    const long expected = (60s + kHostAwayLimit) / kHostAwayRetryPause;
    EXPECT_GE(tries, expected - 1);
    EXPECT_LE(tries, expected + 1);
    EXPECT_EQ(ended.web.notices(), (std::vector<std::string>{std::string(kCopiesNotSavedNotice)}));
}

// The queue's bounds while no host takes a copy: the listener waits for room
// kQueueFullWait at most, then the copy is dropped with a log line, the
// user told once until copies are saved again. Room made within the wait
// takes the copy.
TEST(CaptureQueue, AFullQueueDropsTheCopyAfterItsWaitAndTheUserIsToldOnce) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::vector<size_t> queued;  // the sizes of the copies already waiting
        size_t next;                 // the size of the copy pushed
    };
    const Case cases[] = {
        {"as many copies as it holds", std::vector<size_t>(kQueuedCopiesLimit, 10), 10},
        {"as many bytes as it holds", {kQueuedBytesLimit - 10}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HostAwayRig rig;
        CaptureQueue queue(rig.clock);
        FakeClock::JumpingSleeps jumping;
        for (size_t size : c.queued) ASSERT_TRUE(queue.push(text_copy(std::string(size, 'q'))));
        const auto before = rig.clock.now();
        EXPECT_FALSE(queue.push(text_copy(std::string(c.next, 'x'))));
        EXPECT_EQ(rig.clock.now() - before, kQueueFullWait);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("[clipboard] a copy was not saved: " + std::to_string(c.queued.size()) +
                                               " copies already wait for the host"))
            << log.lines()[0];

        // The store takes one 4 s into the next wait: the copy is queued, last.
        rig.clock.at(rig.clock.now() + 4s, [&] { ASSERT_TRUE(queue.pop().has_value()); });
        EXPECT_TRUE(queue.push(text_copy("made room for")));
        queue.close();
        std::optional<CaptureQueue::Copy> last;
        while (auto copy = queue.pop()) last = std::move(copy);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(std::get<CapturedContent::Text>(last->content.value).text, "made room for");
    }

    // Told once for every copy lost until one is saved, then again.
    HostAwayRig rig;
    CaptureQueue queue(rig.clock);
    tell_copies_not_saved(rig.app, queue);
    tell_copies_not_saved(rig.app, queue);
    queue.saved();
    tell_copies_not_saved(rig.app, queue);
    rig.threads.run_all();
    EXPECT_EQ(rig.web.notices(), std::vector<std::string>(2, std::string(kCopiesNotSavedNotice)));
}

}  // namespace
}  // namespace qf
