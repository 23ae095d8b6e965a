// SPDX-License-Identifier: MIT
// The clipboard change listener on the fake clock: coalescing, the sequence
// number test and the polling fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipboard/listener.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_foreground_app.h"
#include "fakes/fake_host.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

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
        m_app->platform.clock = &clock;
        m_app->platform.clipboard = &clipboard;
        m_app->platform.foreground_app = &foreground;
        m_app->host = &host;
        host.always("copied", Json{{"id", "c1"}});
    }
    ~ListenerTest() override {
        if (!m_thread.joinable()) return;
        m_thread.request_stop();
        while (!m_ended) clock.advance(1s);  // ends any sleep on the fake clock
        m_thread.join();
    }

    void start() {
        m_thread = std::jthread([this](std::stop_token stop) {
            run_clipboard_listener(m_app, stop);
            m_ended = true;
        });
        // The listener has watched and taken the first sequence number.
        ASSERT_TRUE(eventually([&] { return clipboard.sequence_reads() >= 1; }));
    }

    // A change report, then the 40 ms pause passes and the test is applied.
    void report_and_settle() {
        const int before = clipboard.sequence_reads();
        clipboard.notify();
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(kCoalesceDelayMs);
        ASSERT_TRUE(eventually([&] { return clipboard.sequence_reads() > before && clock.sleepers() == 0; }));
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

private:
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
        clock.advance(kPollIntervalMs);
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
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[clipboard] the clipboard listener stopped; checking every 250 ms from now on"});
    clipboard.set_offer({{}, "polled", {}, {}});
    clock.advance(kPollIntervalMs);
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == 1; }));
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"polled"});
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
