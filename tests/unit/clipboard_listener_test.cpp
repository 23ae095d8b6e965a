// SPDX-License-Identifier: MIT
// The clipboard change listener on the fake clock, its rounds stepped on the
// test's own thread: coalescing, the sequence number test and the polling
// fallback. Its copies take the app's road, through the store's queue and
// thread; each round waits until what it queued was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "clipboard/listener.h"
#include "clipboard/refused_copy.h"
#include "common/picture_codec.h"
#include "core/l10n.h"
#include "fakes/capture_store.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_foreground_app.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "windows/hud.h"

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

class ListenerTest : public testing::Test {
protected:
    ListenerTest() {
        m_app->platform.threads = &threads;
        m_app->platform.clock = &clock;
        m_app->platform.clipboard = &clipboard;
        m_app->platform.foreground_app = &foreground;
        m_app->host = &m_hooked;
        host.always("copied", Json{{"id", "c1"}});
    }

    // Notice cards are made in a fake web shell.
    void with_windows() { shell.install(m_app->platform); }
    // The texts of the notice cards made so far, once their threads ran.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        {
            FakeClock::JumpingSleeps jumping;
            threads.run_all();
        }
        for (const auto& spec : shell.windows_made())
            if (spec.page == kHudPage) out.push_back(spec.fragment);
        return out;
    }

    // The listener watches and takes the first sequence number; its store
    // runs beside it.
    void start(std::optional<uint32_t> counted_from = std::nullopt) {
        m_store.emplace(m_app);
        m_listener.emplace(m_app, m_store->queue(), counted_from);
    }

    // The listener's next round for a change report, run on the test's own
    // thread: its pauses move the fake time to their end, running what the
    // test scheduled (after()) on the way. Without a report waiting it would
    // wait for one, so that is a failure. Returns once what the round
    // queued was stored.
    bool handle_change() { return handle_change_of(*m_listener, *m_store); }
    static bool handle_change_of(ClipboardListener& listener, CaptureStore& store) {
        if (!listener.report_waiting()) {
            ADD_FAILURE() << "no change report waits";
            return false;
        }
        FakeClock::JumpingSleeps jumping;
        const bool handled = listener.handle_change();
        store.settle();
        return handled;
    }
    // One round of polling, run the same way.
    void poll() {
        {
            FakeClock::JumpingSleeps jumping;
            m_listener->poll();
        }
        m_store->settle();
    }
    bool polling() const { return m_listener->polling(); }
    // `what` happens `delay` from now on the fake clock.
    void after(Clock::Duration delay, std::function<void()> what) { clock.at(clock.now() + delay, std::move(what)); }
    // A copy of `text`, reported.
    void copy(const std::string& text) {
        clipboard.set_offer({{}, text, {}, {}});
        clipboard.notify();
    }
    Clock::Duration elapsed() const { return std::chrono::duration_cast<Clock::Duration>(clock.now() - Clock::Instant{}); }

    std::vector<std::string> copied_texts() const {
        std::vector<std::string> out;
        for (const auto& c : host.calls_of("copied")) out.push_back(c.params.value("text", "?"));
        return out;
    }

    FakeClock clock;
    FakeThreads threads;
    FakeWebShell shell;
    FakeClipboard clipboard;
    FakeForegroundApp foreground;
    FakeHost host;
    LogCapture log;
    // Runs while the host answers `copied`.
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

    AppHandle m_app = std::make_shared<App>();
    std::optional<CaptureStore> m_store;
    std::optional<ClipboardListener> m_listener;
};

TEST_F(ListenerTest, TwoCopiesWithinTheDelayAreCapturedOnceWithTheLaterContent) {
    start();
    copy("first");
    after(20ms, [&] { copy("second"); });
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"second"});
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kChangePause});

    // A report after which the number did not move captures nothing; the
    // next real change is captured by itself.
    clipboard.notify();
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(host.calls_of("copied").size(), 1u);
    copy("third");
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"second", "third"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, RepeatedZeroSequenceNumbersCaptureOnce) {
    clipboard.set_sequence(5);
    clipboard.set_offer({{}, "text", {}, {}});
    clipboard.set_sequence(5);
    start();
    clipboard.set_sequence(0);
    for (int i = 0; i < 3; ++i) {
        clipboard.notify();
        ASSERT_TRUE(handle_change());
    }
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
        FakeClock polled_clock;
        FakeClipboard polled;
        polled.fail_watch = c.failure;
        FakeHost polled_host;
        polled_host.always("copied", Json::object());
        auto app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.clock = &polled_clock;
        app->platform.clipboard = &polled;
        app->host = &polled_host;
        CaptureStore store(app);
        ClipboardListener listener(app, store.queue());
        EXPECT_TRUE(listener.polling());
        EXPECT_FALSE(listener.handle_change());  // no reports to wait for
        // Two copies within one tick: only the later is seen, at the tick.
        polled_clock.at(polled_clock.now() + 100ms, [&] { polled.set_offer({{}, "a", {}, {}}); });
        polled_clock.at(polled_clock.now() + 200ms, [&] { polled.set_offer({{}, "b", {}, {}}); });
        {
            FakeClock::JumpingSleeps jumping;
            listener.poll();
        }
        store.settle();
        ASSERT_EQ(polled_host.calls_of("copied").size(), 1u);
        EXPECT_EQ(polled_host.calls_of("copied")[0].params, (Json{{"text", "b"}}));
        EXPECT_EQ(polled_clock.sleeps(), std::vector<Clock::Duration>{kPollEvery});
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(ListenerTest, EndOfReportsSwitchesToPolling) {
    start();
    EXPECT_FALSE(polling());
    clipboard.stop_reports();
    EXPECT_FALSE(handle_change());
    EXPECT_TRUE(polling());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[clipboard] the clipboard listener stopped; checking every 250 ms from now on"});
    after(100ms, [&] { clipboard.set_offer({{}, "polled", {}, {}}); });
    poll();
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"polled"});
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{kPollEvery});
    // A tick with no copy captures nothing.
    poll();
    EXPECT_EQ(host.calls_of("copied").size(), 1u);
}

TEST_F(ListenerTest, TheDelayCountsFromTheReportNotFromTheEndOfTheCaptureBefore) {
    // Storing "one" takes the host 30 ms; "two", made 50 ms after "one",
    // is reported 10 ms into that. Its pause ends 40 ms after its report,
    // 20 ms after the store of "one": a capture that runs long must not
    // push the next copy towards the one after it.
    on_copied = [&](const Json& params) {
        if (params.value("text", "") != "one") return;
        clock.advance(10ms);
        copy("two");
        clock.advance(20ms);
    };
    start();
    copy("one");
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"one"});
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{kChangePause, 20ms}));
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ListenerTest, ACopyReplacedJustAfterItsPauseKeepsItsOwnContent) {
    // "one" is read while its pause runs. The thread is then woken late, on
    // a busy machine: "two" replaces "one" 50 ms after it, before the thread
    // gets to the end of the pause. "two" came after the pause, so the rule
    // keeps both; a read only at the pause's end would find "two" there and
    // lose "one".
    start();
    copy("one");
    after(kChangePause, [&] {
        clock.advance(10ms);
        copy("two");
    });
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"one"});
    // "two" has its own pause, counted from its report.
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{kChangePause, kChangePause}));
    EXPECT_EQ(elapsed(), 90ms);
    EXPECT_EQ(copied_texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, AFailedReadIsTriedAgainWhileItsCopyIsTheNewest) {
    start();
    // The owner answers neither the read during the pause nor the one at its
    // end: the copy is read again after a pause and reported once, with its
    // text.
    clipboard.fail_next("text", std::string(Clipboard::kHeldByAnotherParty), 2);
    copy("slow owner");
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{kChangePause, kReadRetryMs}));
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"slow owner"});
    EXPECT_TRUE(log.lines().empty());

    // Privacy that cannot be checked is never read in clear: after every
    // attempt fails, the copy goes as private and the failure is logged.
    clipboard.fail_next("formats", std::string(Clipboard::kHeldByAnotherParty), 1 + kReadAttempts);
    clipboard.set_offer({{{"x-kde-passwordManagerHint", "secret"}}, "hunter2", {}, {}});
    clipboard.notify();
    ASSERT_TRUE(handle_change());
    std::vector<Clock::Duration> sleeps = {kChangePause, kReadRetryMs, kChangePause};
    for (int retry = 1; retry < kReadAttempts; ++retry) sleeps.push_back(kReadRetryMs);
    EXPECT_EQ(clock.sleeps(), sleeps);
    ASSERT_EQ(host.calls_of("copied").size(), 2u);
    EXPECT_EQ(host.calls_of("copied")[1].params, (Json{{"concealed", true}, {"text", ""}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[clipboard] the copy could not be read: " +
                                                    std::string(Clipboard::kHeldByAnotherParty)});
}

TEST_F(ListenerTest, AFailedReadOfACopyAlreadyReplacedIsLeftToTheNewerOne) {
    start();
    // Both the read during the pause and the one at its end fail.
    clipboard.fail_next("text", std::string(Clipboard::kHeldByAnotherParty), 2);
    copy("replaced");
    // During the pause before the retry (from 40 ms to 90 ms) a newer copy
    // comes. The retry finds the sequence moved and leaves the capture to
    // the newer copy.
    after(kChangePause + 5ms, [&] { copy("newer"); });
    ASSERT_TRUE(handle_change());
    EXPECT_TRUE(host.calls_of("copied").empty());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{kChangePause, kReadRetryMs}));
    // Its delay has run out meanwhile: it is captured without a pause.
    ASSERT_TRUE(handle_change());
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
    copy("one");
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"two"});
    clipboard.notify();  // the late report of "two"
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"two"});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ListenerTest, ACopyMadeBeforeTheListenerCameIsCapturedAtItsStart) {
    // The clipboard counted changes from `counted_from`; it is at 2 when the
    // listener starts, holding a copy made meanwhile. A later copy follows,
    // once the first copy's pause is long over.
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
        FakeClock starting_clock;
        FakeClipboard starting;
        starting.set_offer({{}, "made while starting", {}, {}});
        FakeHost starting_host;
        starting_host.always("copied", Json::object());
        auto app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.clock = &starting_clock;
        app->platform.clipboard = &starting;
        app->host = &starting_host;
        const auto texts = [&] {
            std::vector<std::string> out;
            for (const auto& call : starting_host.calls_of("copied")) out.push_back(call.params.value("text", "?"));
            return out;
        };
        CaptureStore store(app);
        ClipboardListener listener(app, store.queue(), c.counted_from);
        EXPECT_EQ(listener.report_waiting(), c.captured.size() == 2);
        if (listener.report_waiting()) {
            ASSERT_TRUE(handle_change_of(listener, store));
            EXPECT_EQ(texts(), std::vector<std::string>{c.captured[0]});
        }
        starting_clock.advance(100ms);
        starting.set_offer({{}, "later", {}, {}});
        starting.notify();
        ASSERT_TRUE(handle_change_of(listener, store));
        EXPECT_EQ(texts(), c.captured);
        // Each capture had its own pause.
        EXPECT_EQ(starting_clock.sleeps(), std::vector<Clock::Duration>(c.captured.size(), kCoalesceDelayMs));
    }
}

TEST_F(ListenerTest, CaptureCarriesTheProgramInFront) {
    foreground.front_pid = 77;
    foreground.paths[77] = "/usr/bin/gedit";
    foreground.display_names["/usr/bin/gedit"] = "Text Editor";
    start();
    copy("hello");
    ASSERT_TRUE(handle_change());
    ASSERT_EQ(host.calls_of("copied").size(), 1u);
    EXPECT_EQ(json_dump(host.calls_of("copied")[0].params),
              R"({"origin":"/usr/bin/gedit","source":"Text Editor","text":"hello"})");
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// A copy refused for its size, of which nothing else is kept, is told to the
// user once, in the current language, however many times it was read; a
// refused part beside one that is kept (a picture) is no notice; the next
// copy is captured as usual.
TEST_F(ListenerTest, ACopyTooLargeToKeepIsToldOnceInTheUsersLanguage) {
    with_windows();
    replace_translation_table({{"Not kept: the copied text is longer than 8,000,000 characters",
                                "Nicht behalten: Der kopierte Text ist länger als 8.000.000 Zeichen"}});
    const std::string refused = std::string(Clipboard::kTooLarge) + ": it holds more than 8000000 UTF-16 units";
    start();
    clipboard.fail_text = refused;
    copy("too long");
    // Read early in the pause, and again at its end for the copy made meanwhile.
    after(20ms, [&] { copy("too long again"); });
    ASSERT_TRUE(handle_change());
    clipboard.notify();            // no change: nothing more
    ASSERT_TRUE(handle_change());
    const auto reads = clipboard.reads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "text"), 2);
    EXPECT_EQ(notices(), std::vector<std::string>{hud_fragment("Nicht behalten: Der kopierte Text ist länger als 8.000.000 Zeichen")});
    // Shown long enough to be read.
    const auto sleeps = clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(),
                        hud_reading_time("Nicht behalten: Der kopierte Text ist länger als 8.000.000 Zeichen")),
              sleeps.end());
    EXPECT_TRUE(host.calls_of("copied").empty());

    // The text refused, the picture beside it kept: nothing to tell.
    // A bare 40-byte bitmap header and one pixel.
    std::string bitmap(44, '\0');
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bitmap[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(0, 40), put(4, 1), put(8, 1), put(12, 1 | (32 << 16)), put(40, 0xff336699);
    clipboard.set_offer({{}, "too long", {}, {{Clipboard::EncodedPicture::Encoding::Bitmap, bitmap}}});
    clipboard.notify();
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(threads.started(), (std::vector<std::string>{"notice", "copied picture"}));
    EXPECT_EQ(notices().size(), 1u);

    clipboard.fail_text.reset();
    copy("short");
    ASSERT_TRUE(handle_change());
    EXPECT_EQ(copied_texts(), std::vector<std::string>{"short"});
    EXPECT_EQ(notices().size(), 1u);
    replace_translation_table({});
}

TEST(RefusedCopyNotice, NamesWhatWasRefusedAndTheLimitTheReadApplies) {
    replace_translation_table({});
    const auto grouped = [](uint64_t n) {
        std::string digits = std::to_string(n), out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    };
    const uint64_t side = 8192;
    ASSERT_EQ(side * side, kMaxPicturePixels);
    struct Case {
        RefusedCopy refused;
        std::string what, limit;
    } cases[] = {
        {RefusedCopy::Text, "text", grouped(Clipboard::kMaxTextUnits) + " characters"},
        {RefusedCopy::Files, "file list", std::to_string(Clipboard::kMaxListBytes / 1'000'000) + " MB"},
        {RefusedCopy::PictureBytes, "picture", std::to_string(Clipboard::kMaxPictureBytes >> 20) + " MB"},
        {RefusedCopy::PicturePixels, "picture", std::to_string(side) + " × " + std::to_string(side) + " pixels"},
    };
    for (const auto& c : cases) {
        const std::string notice = refused_copy_notice(c.refused);
        SCOPED_TRACE(notice);
        EXPECT_NE(notice.find("copied " + c.what + " "), std::string::npos);
        EXPECT_TRUE(notice.ends_with(" " + c.limit));
    }
}

}  // namespace
}  // namespace qf
