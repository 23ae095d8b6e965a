// SPDX-License-Identifier: MIT
// The clipboard change listener on the fake clock: coalescing, the sequence
// number test and the polling fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipboard/listener.h"
#include "fakes/detached_threads.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_foreground_app.h"
#include "fakes/fake_host.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// Changes reported within this pause after a report make one capture.
constexpr auto kChangePause = 40ms;
// Without change reports, the clipboard is looked at this often.
constexpr auto kPollEvery = 250ms;

TEST(ChangeTest, CountsZeroOnceAndEqualNumbersNever) {
    struct Case {
        const char* name;
        uint32_t start;
        std::vector<uint32_t> numbers;
        std::vector<bool> changes;
    } cases[] = {
        {"same number is no change", 7, {7, 7}, {false, false}},
        {"new numbers are changes", 7, {8, 9, 9}, {true, true, false}},
        {"zero after non-zero once", 7, {0, 0, 0}, {true, false, false}},
        {"zero at start is no change", 0, {0, 3, 0}, {false, true, true}},
        {"back to an older number is a change", 7, {8, 7}, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeTest test(c.start);
        std::vector<bool> got;
        for (uint32_t n : c.numbers) got.push_back(test.is_change(n));
        EXPECT_EQ(got, c.changes);
    }
}

bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ListenerTest : public testing::Test {
protected:
    ListenerTest() {
        m_app->platform.threads = &detached_threads();
        m_app->platform.clock = &clock;
        m_app->platform.clipboard = &clipboard;
        m_app->platform.foreground_app = &foreground;
        m_app->host = &m_hooked;
        host.always("copied", Json{{"id", "c1"}});
    }
    ~ListenerTest() override {
        if (!m_thread.joinable()) return;
        m_thread.request_stop();
        while (!m_ended) clock.advance(1s);  // ends any sleep on the fake clock
        m_thread.join();
    }

    void start(std::optional<uint32_t> counted_from = std::nullopt) {
        m_thread = std::jthread([this, counted_from](std::stop_token stop) {
            run_clipboard_listener(m_app, stop, counted_from);
            m_ended = true;
        });
        // The listener has watched and taken the first sequence number.
        ASSERT_TRUE(eventually([&] { return clipboard.sequence_reads() >= 1; }));
    }

    // A change report, then the 40 ms pause passes and the test is applied:
    // the listener either captures what it read during the pause or looks
    // at the sequence number again.
    void report_and_settle() {
        clipboard.notify();
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        const int reads = clipboard.sequence_reads();
        const size_t captures = host.calls_of("copied").size();
        clock.advance(kChangePause);
        ASSERT_TRUE(eventually(
            [&] { return clipboard.sequence_reads() > reads || host.calls_of("copied").size() > captures; }));
    }

    // Waits until the listener begins its next sleep on the fake clock,
    // checks its length and moves time past it.
    void pass_sleep(std::chrono::milliseconds expected) {
        const size_t n = ++m_sleeps_passed;
        ASSERT_TRUE(eventually([&] { return clock.sleeps().size() >= n && clock.sleepers() == 1; }));
        EXPECT_EQ(clock.sleeps()[n - 1], expected);
        clock.advance(expected);
    }

    std::vector<std::string> copied_texts() const {
        std::vector<std::string> out;
        for (const auto& c : host.calls_of("copied")) out.push_back(c.params.value("text", "?"));
        return out;
    }

    FakeClock clock;
    FakeClipboard clipboard;
    FakeForegroundApp foreground;
    FakeHost host;
    LogCapture log;
    // Runs on the listener thread while the host answers `copied`.
    std::function<void(const Json& params)> on_copied;

private:
    // The fake host, with on_copied run before each `copied` answer.
    struct HookedHost final : HostCaller {
        explicit HookedHost(ListenerTest& test) : test(test) {}
        Result<Json> call(std::string_view method, Json params) override {
            if (method == "copied" && test.on_copied) test.on_copied(params);
            return test.host.call(method, std::move(params));
        }
        ListenerTest& test;
    };
    HookedHost m_hooked{*this};
    size_t m_sleeps_passed = 0;

    AppHandle m_app = std::make_shared<App>();
    std::atomic<bool> m_ended{false};
    std::jthread m_thread;
};

TEST_F(ListenerTest, TwoCopiesWithinTheDelayAreCapturedOnceWithTheLaterContent) {
    start();
    clipboard.set_offer({{}, "first", {}, {}});
    clipboard.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(20ms);
    clipboard.set_offer({{}, "second", {}, {}});
    clipboard.notify();
    clock.advance(20ms);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));

    // A report after which the number did not move captures nothing; the
    // next real change is captured by itself.
    report_and_settle();
    clipboard.set_offer({{}, "third", {}, {}});
    report_and_settle();
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 2; }));
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"second", "third"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, RepeatedZeroSequenceNumbersCaptureOnce) {
    clipboard.set_sequence(5);
    clipboard.set_offer({{}, "text", {}, {}});
    clipboard.set_sequence(5);
    start();
    clipboard.set_sequence(0);
    report_and_settle();
    report_and_settle();
    report_and_settle();
    EXPECT_EQ(host.calls_of("copied").size(), 1u);
}

TEST_F(ListenerTest, WatchRefusedLogsOnlyItsLineAndPolls) {
    struct Case {
        Clipboard::WatchFailure failure;
        std::string line;
    } cases[] = {
        {Clipboard::WatchFailure::NoWindowClass, "[clipboard] cannot register the listener's window class"},
        {Clipboard::WatchFailure::NoWindow, "[clipboard] cannot make the listener's window"},
        {Clipboard::WatchFailure::ListenerRefused, "[clipboard] Windows refused the clipboard listener"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture lines;
        FakeClipboard polled;
        polled.fail_watch = c.failure;
        FakeHost polled_host;
        polled_host.always("copied", Json::object());
        auto app = std::make_shared<App>();
        app->platform.threads = &detached_threads();
        app->platform.clock = &clock;
        app->platform.clipboard = &polled;
        app->host = &polled_host;
        std::atomic<bool> ended{false};
        std::jthread thread([&](std::stop_token stop) {
            run_clipboard_listener(app, stop);
            ended = true;
        });
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        // Two copies within one tick: only the later is seen.
        polled.set_offer({{}, "a", {}, {}});
        polled.set_offer({{}, "b", {}, {}});
        clock.advance(kPollEvery);
        ASSERT_TRUE(eventually([&] { return polled_host.calls_of("copied").size() == 1; }));
        EXPECT_EQ(polled_host.calls_of("copied")[0].params, (Json{{"text", "b"}}));
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.line});
        thread.request_stop();
        while (!ended) clock.advance(1s);
    }
}

TEST_F(ListenerTest, EndOfReportsSwitchesToPolling) {
    start();
    clipboard.stop_reports();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(clock.sleeps().back(), kPollEvery);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[clipboard] the clipboard listener stopped; checking every 250 ms from now on"});
    clipboard.set_offer({{}, "polled", {}, {}});
    clock.advance(kPollEvery);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"polled"});
}

TEST_F(ListenerTest, TheDelayCountsFromTheReportNotFromTheEndOfTheCaptureBefore) {
    // Reporting "one" takes the host 30 ms; "two", made 50 ms after "one",
    // is reported 10 ms into that. Its pause ends 40 ms after its report,
    // 20 ms after the capture of "one": a capture that runs long must not
    // push the next copy towards the one after it.
    on_copied = [&](const Json& params) {
        if (params.value("text", "") != "one") return;
        clock.advance(10ms);
        clipboard.set_offer({{}, "two", {}, {}});
        clipboard.notify();
        clock.advance(20ms);
    };
    start();
    clipboard.set_offer({{}, "one", {}, {}});
    clipboard.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kChangePause);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1 && clock.sleepers() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), 20ms);
    clock.advance(20ms);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 2; }));
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ListenerTest, ACopyReplacedJustAfterItsPauseKeepsItsOwnContent) {
    // "one" is read while its pause runs. The thread is then woken late, on
    // a busy machine: "two" replaces "one" 50 ms after it, before the thread
    // gets to the end of the pause. "two" came after the pause, so the rule
    // keeps both; a read only at the pause's end would find "two" there and
    // lose "one".
    start();
    clipboard.set_offer({{}, "one", {}, {}});
    clipboard.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.hold_sleepers();
    clock.advance(50ms);
    clipboard.set_offer({{}, "two", {}, {}});
    clipboard.notify();
    clock.release_sleepers();
    // The capture of "one" leaves "two" its own pause, counted from its report.
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1 && clock.sleepers() == 1; }));
    EXPECT_EQ(clock.sleeps().back(), kChangePause);
    clock.advance(kChangePause);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 2; }));
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, AFailedReadIsTriedAgainWhileItsCopyIsTheNewest) {
    start();
    // The owner answers neither the read during the pause nor the one at its
    // end: the copy is read again after a pause and reported once, with its
    // text.
    clipboard.fail_next("text", std::string(Clipboard::kHeldByAnotherParty), 2);
    clipboard.set_offer({{}, "slow owner", {}, {}});
    clipboard.notify();
    pass_sleep(kChangePause);
    pass_sleep(kReadRetryMs);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"slow owner"});
    EXPECT_TRUE(log.lines().empty());

    // Privacy that cannot be checked is never read in clear: after every
    // attempt fails, the copy goes as private and the failure is logged.
    clipboard.fail_next("formats", std::string(Clipboard::kHeldByAnotherParty), 1 + kReadAttempts);
    clipboard.set_offer({{{"x-kde-passwordManagerHint", "secret"}}, "hunter2", {}, {}});
    clipboard.notify();
    pass_sleep(kChangePause);
    for (int retry = 1; retry < kReadAttempts; ++retry) pass_sleep(kReadRetryMs);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 2; }));
    EXPECT_EQ(host.calls_of("copied")[1].params, (Json{{"concealed", true}, {"text", ""}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[clipboard] the copy could not be read: " +
                                                    std::string(Clipboard::kHeldByAnotherParty)});
}

TEST_F(ListenerTest, AFailedReadOfACopyAlreadyReplacedIsLeftToTheNewerOne) {
    start();
    // Both the read during the pause and the one at its end fail.
    clipboard.fail_next("text", std::string(Clipboard::kHeldByAnotherParty), 2);
    clipboard.set_offer({{}, "replaced", {}, {}});
    clipboard.notify();
    pass_sleep(kChangePause);
    // During the pause before the retry a newer copy comes. The retry finds
    // the sequence moved and leaves the capture to the newer copy, whose
    // delay has run out meanwhile.
    ASSERT_TRUE(eventually([&] { return clock.sleeps().size() == 2 && clock.sleepers() == 1; }));
    clipboard.set_offer({{}, "newer", {}, {}});
    clipboard.notify();
    clock.advance(kReadRetryMs);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"newer"});
    EXPECT_EQ(clock.sleeps().size(), 2u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, AReadThatMetTheNextCopyIsLeftToThatCopy) {
    // "one" is reported and read during its pause, but the read finds "two",
    // made meanwhile, whose report comes only after the pause (a busy
    // machine). That read stands for "two", captured once on its own report.
    start();
    clipboard.before_text_read = [&] {
        clipboard.before_text_read = nullptr;
        clipboard.set_offer({{}, "two", {}, {}});
    };
    clipboard.set_offer({{}, "one", {}, {}});
    clipboard.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kCoalesceDelayMs);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    report_and_settle();  // the late report of "two"
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"two"});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, ACopyMadeBeforeTheListenerCameIsCapturedAtItsStart) {
    // The clipboard counted changes from `counted_from`; it is at 2 when the
    // listener starts, holding a copy made meanwhile. A later copy follows.
    struct Case {
        const char* name;
        uint32_t counted_from;
        std::vector<std::string> captured;
    } cases[] = {
        {"a copy since counting began", 1, {"made while starting", "later"}},
        {"no copy since", 2, {"later"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard starting;
        starting.set_offer({{}, "made while starting", {}, {}});
        FakeHost starting_host;
        starting_host.always("copied", Json::object());
        auto app = std::make_shared<App>();
        app->platform.clock = &clock;
        app->platform.clipboard = &starting;
        app->host = &starting_host;
        const auto texts = [&] {
            std::vector<std::string> out;
            for (const auto& call : starting_host.calls_of("copied")) out.push_back(call.params.value("text", "?"));
            return out;
        };
        std::atomic<bool> ended{false};
        std::jthread thread([&](std::stop_token stop) {
            run_clipboard_listener(app, stop, c.counted_from);
            ended = true;
        });
        ASSERT_TRUE(eventually([&] { return starting.sequence_reads() >= 2; }));
        if (c.captured.size() == 2) {
            ASSERT_TRUE(clock.wait_for_sleepers(1));
            clock.advance(kCoalesceDelayMs);
            ASSERT_TRUE(eventually([&] { return texts().size() == 1; }));
        }
        starting.set_offer({{}, "later", {}, {}});
        starting.notify();
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(kCoalesceDelayMs);
        ASSERT_TRUE(eventually([&] { return texts().size() == c.captured.size(); }));
        EXPECT_EQ(texts(), c.captured);
        thread.request_stop();
        while (!ended) clock.advance(1s);
    }
}

TEST_F(ListenerTest, CaptureCarriesTheProgramInFront) {
    foreground.front_pid = 77;
    foreground.paths[77] = "/usr/bin/gedit";
    foreground.display_names["/usr/bin/gedit"] = "Text Editor";
    start();
    clipboard.set_offer({{}, "hello", {}, {}});
    report_and_settle();
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    EXPECT_EQ(json_dump(host.calls_of("copied")[0].params),
              R"({"origin":"/usr/bin/gedit","source":"Text Editor","text":"hello"})");
}

}  // namespace
}  // namespace qf
