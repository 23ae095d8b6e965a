// SPDX-License-Identifier: MIT
// The commands `paste` and `copy_secret` and the paste workers: what is
// written, when the keys go out on the fake clock, the notices, the GNOME
// path, and the paste over a typed keyword.
#include "gnome/gnome.h"
#include "clipboard/paste.h"
#include "fakes/log_capture.h"
#include "paste_rig.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Key = Input::Key;

// Drives the paste commands and workers against the fakes of a PasteRig and compares what reached
// the clipboard, the keys, the notices and the log. A command writes the clipboard before it
// returns and leaves the rest to workers queued on FakeThreads, so a test can look at the state in
// between and then run them. Times are exact, because sleeps jump the fake clock from 0. Tests
// that call a sleeping function directly, without FakeThreads, keep a JumpingSleeps alive around
// the call. Hooks set with at_sleep() must be in place before their sleep begins, and the rig's
// destructor fails the test if one is left over.
const Strings kCtrlV = {"down:Control", "char:v", "up:Control"};
// A direct paste sends Ctrl+V this long after the clipboard is written.
constexpr auto kCtrlVDelay = 120ms;
// The paste over a typed keyword starts this long after it is asked for.
constexpr auto kExpansionDelay = 150ms;

// Both helpers call as the drawer window "picker" and answer the command's own result; what it
// queued stays queued until rig.run(). Each test gets a new fixture, so its clock starts at 0 and
// its lists of writes, keys and sleeps are empty.
struct PasteTest : testing::Test {
    Result<Json> paste(Json args) { return command_paste(rig.app, {"picker"}, args); }
    Result<Json> copy_secret(Json args) { return command_copy_secret(rig.app, {"picker"}, args); }
    PasteRig rig;
};

TEST_F(PasteTest, DirectPasteHidesTheDrawerAndSendsCtrlVAfterTheDelay) {
    // A null here stands for a call without the `direct` argument, which must behave as `direct:
    // true` does.
    for (Json direct : {Json(true), Json(nullptr)}) {
        SCOPED_TRACE(direct.dump());
        // A rig for each pass: sleeps and key events add up over a rig's life, so a shared one
        // would show the first pass's keys in the second.
        PasteRig local;
        Json args = {{"text", "hello"}, {"plain", false}};
        if (!direct.is_null()) args["direct"] = direct;
        ASSERT_TRUE(command_paste(local.app, {"picker"}, args).ok());
        EXPECT_FALSE(local.picker_visible());
        EXPECT_EQ(local.clipboard.last_write()->text, "hello");
        EXPECT_TRUE(local.input.events().empty());  // not before the delay
        local.run();
        EXPECT_EQ(local.clock.sleeps(), std::vector<std::chrono::milliseconds>{kCtrlVDelay});
        EXPECT_EQ(local.input.events(), kCtrlV);
        // All three events carry the same time: nothing sleeps between pressing Control and
        // letting it go.
        EXPECT_EQ(local.input.times_ms(), (std::vector<int64_t>{120, 120, 120}));
        EXPECT_TRUE(local.notices().empty());
    }
}

TEST_F(PasteTest, PasteWithoutDirectShowsTheTranslatedNoticeAndSendsNoKeys) {
    // The table is not part of the rig, but the rig's destructor empties it, so the translation
    // does not reach the next test.
    replace_translation_table({{"Copied. Press Ctrl V to paste", "Kopiert. Strg V zum Einfügen"}});
    ASSERT_TRUE(paste({{"text", "hello"}, {"plain", true}, {"direct", false}}).ok());
    EXPECT_FALSE(rig.picker_visible());
    // notices() first runs all the queued work. It has to come before the checks of keys and
    // sleeps below, which would otherwise look at a paste that has not had its chance to run.
    EXPECT_EQ(rig.notices(), Strings{"Kopiert. Strg V zum Einfügen"});
    EXPECT_EQ(rig.clipboard.last_write()->text, "hello");
    EXPECT_TRUE(rig.input.events().empty());
    for (auto sleep : rig.clock.sleeps()) EXPECT_EQ(sleep, kHudLifetimeMs);  // the card's, never a paste's
}

TEST_F(PasteTest, FailedWriteAnswersItsTextAndNothingFollows) {
    auto r = paste({{"text", "x"}, {"plain", false}, {"direct", true}, {"picture", "../etc/passwd"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such picture");
    // The drawer is hidden even though the paste failed; only the work that would follow a write
    // is dropped.
    EXPECT_FALSE(rig.picker_visible());

    // The clipboard now refuses each write with this text, and the command must hand the same text
    // on as its error.
    rig.clipboard.fail_write = std::string(Clipboard::kHeldByAnotherParty);
    r = copy_secret({{"text", "pw"}, {"seconds", 60}, {"paste", false}, {"direct", false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Clipboard::kHeldByAnotherParty);

    EXPECT_TRUE(rig.threads.started().empty());  // no paste, no clear, no notice
    EXPECT_TRUE(rig.notices().empty());
    EXPECT_TRUE(rig.input.events().empty());
}

TEST_F(PasteTest, GnomeExtensionPastesThroughDBusInsteadOfKeys) {
    rig.env.variables["XDG_SESSION_TYPE"] = "wayland";
    // The D-Bus path needs the extension to have reported itself; here that is recorded by hand,
    // in a session marked as Wayland.
    record_gnome_hello(*rig.app);
    LogCapture log;
    // An answer other than 0 counts as a failed call. It is logged, and Ctrl+V is not sent in its
    // place.
    rig.process.run_answer = 1;
    ASSERT_TRUE(paste({{"text", "x"}, {"plain", false}, {"direct", true}}).ok());
    EXPECT_TRUE(rig.process.runs().empty());  // not before the delay
    rig.run();
    EXPECT_EQ(rig.clock.sleeps(), std::vector<std::chrono::milliseconds>{kCtrlVDelay});
    EXPECT_EQ(rig.process.runs(),
              (std::vector<Strings>{{"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                     "/com/quillfernapp/Shell", "--method", "com.quillfernapp.Shell1.Paste"}}));
    EXPECT_EQ(log.lines(), Strings{"[paste] the GNOME extension did not answer"});
    EXPECT_TRUE(rig.input.events().empty());

    // After a shortcut it goes the same way, without waiting for the keys.
    rig.input.hold(Key::Control);
    // With an answer of 0 the second call adds no log line, so the count below stays at 1 while
    // the runs, which add up, reach 2.
    rig.process.run_answer = 0;
    paste_when_keys_released(rig.app);
    rig.run();
    EXPECT_EQ(rig.process.runs().size(), 2u);
    // Control is still held, yet no key state was read: this path does not poll the keys at all.
    EXPECT_EQ(rig.input.state_reads(), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PasteTest, SecretIsMarkedAndClearedAfterTheClampedSeconds) {
    // The wait is clamped to 5 to 600 seconds: 0 becomes 5, 6 stays 6, and 100,000 becomes 600.
    // Both bounds and the value just above the lower one are covered.
    struct Case {
        uint64_t asked;
        std::chrono::seconds after;
    } cases[] = {{0, 5s}, {5, 5s}, {6, 6s}, {60, 60s}, {600, 600s}, {100'000, 600s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        PasteRig local;
        ASSERT_TRUE(command_copy_secret(local.app, {"picker"},
                                        {{"text", "pw"}, {"seconds", c.asked}, {"paste", false}, {"direct", false}})
                        .ok());
        auto written = local.clipboard.last_write();
        EXPECT_TRUE(written->exclusions.monitors);
        EXPECT_FALSE(written->exclusions.cloud || written->exclusions.history);
        // Still there as the wait begins; cleared once it has passed, not before.
        std::optional<std::string> while_waiting;
        // The clearing worker sleeps once, for the whole wait, so sleep 1 is the last moment at
        // which the secret must still be there.
        local.at_sleep(1, [&] { while_waiting = local.clipboard.last_write()->kind; });
        local.run();
        EXPECT_EQ(while_waiting, std::optional<std::string>("write_text"));
        EXPECT_EQ(local.clock.sleeps(), std::vector<std::chrono::milliseconds>{c.after});
        EXPECT_EQ(local.clipboard.last_write()->kind, "clear");
        // Without `paste` the drawer stays and no notice shows.
        EXPECT_TRUE(local.picker_visible());
        EXPECT_TRUE(local.notices().empty());
    }
}

TEST_F(PasteTest, SecretNoticeAndPasteFollowTheFlags) {
    replace_translation_table({{"Copied, clears in 60 s. Press Ctrl V to paste", "Copié, effacé dans 60 s"}});
    ASSERT_TRUE(copy_secret({{"text", "pw"}, {"seconds", 10}, {"paste", true}, {"direct", false}}).ok());
    EXPECT_FALSE(rig.picker_visible());
    EXPECT_EQ(rig.notices(), Strings{"Copié, effacé dans 60 s"});
    EXPECT_TRUE(rig.input.events().empty());

    // A second rig, so that the keys, notices and clock of the first half do not count here.
    PasteRig direct;
    ASSERT_TRUE(command_copy_secret(direct.app, {"picker"}, {{"text", "pw"}, {"seconds", 10}, {"paste", true}, {"direct", true}}).ok());
    EXPECT_EQ(direct.threads.started(), (Strings{"clipboard clear", "paste keys"}));
    // Run by name and alone: the clear was queued first, and its 10 s jump would put the keys
    // later than 120 ms and after the secret had gone.
    ASSERT_TRUE(direct.threads.run("paste keys"));  // its delay ends long before the clear
    EXPECT_EQ(direct.input.events(), kCtrlV);
    EXPECT_EQ(direct.input.times_ms(), (std::vector<int64_t>{120, 120, 120}));
    EXPECT_EQ(direct.clipboard.last_write()->kind, "write_text");
    direct.run();  // the clear, 10 s on
    EXPECT_EQ(direct.clipboard.last_write()->kind, "clear");
    EXPECT_TRUE(direct.notices().empty());
}

TEST_F(PasteTest, TwoSecretsEachClearOnlyTheirOwn) {
    ASSERT_TRUE(copy_secret({{"text", "first"}, {"seconds", 10}, {"paste", false}, {"direct", false}}).ok());
    // 5 s into the first one's wait, a second secret is copied.
    rig.at_sleep(1, [&] {
        rig.clock.advance(5s);
        ASSERT_TRUE(copy_secret({{"text", "second"}, {"seconds", 10}, {"paste", false}, {"direct", false}}).ok());
    });
    ASSERT_TRUE(rig.threads.run("clipboard clear"));  // the first wakes and finds the second
    // The 5 s passed inside the hook count towards the first wait: it ends at 10 s, not at 5 + 10
    // = 15 s.
    EXPECT_EQ(rig.clock.now().time_since_epoch(), std::chrono::milliseconds(10s));
    EXPECT_EQ(rig.clipboard.offer().text, std::optional<std::string>("second"));
    // The last write is still the second secret's, so the first worker woke, saw text that was not
    // its own and cleared nothing.
    EXPECT_EQ(rig.clipboard.last_write()->kind, "write_text");
    ASSERT_TRUE(rig.threads.run("clipboard clear"));
    EXPECT_EQ(rig.clipboard.last_write()->kind, "clear");
}

TEST_F(PasteTest, AfterAShortcutKeysWaitForEveryKeyOfIt) {
    const KeyCombo combo{mods::kCtrl | mods::kAlt, KeyCombo::Key::Digit, '2'};
    const KeyCombo other{mods::kCtrl | mods::kAlt, KeyCombo::Key::Digit, '3'};
    struct Case {
        const char* name;
        std::optional<int64_t> alt_ms;   // Alt held: none, or until then
        std::optional<int64_t> key_ms;   // the shortcut's main key held: none, or until then (-1: throughout)
        bool other_key = false;          // a key not of this shortcut held throughout
        size_t sleeps;                   // 20 ms polls, then the 60 ms pause
        Strings events;
        int64_t at_ms;
    } cases[] = {
        {"nothing held", std::nullopt, std::nullopt, false, 1, kCtrlV, 60},
        {"Alt let go at 200 ms", 200, std::nullopt, false, 11, kCtrlV, 260},
        {"the main key let go at 1 s", 100, 1000, false, 51, kCtrlV, 1060},
        {"another key held", std::nullopt, std::nullopt, true, 1, kCtrlV, 60},
        {"Alt held throughout", -1, std::nullopt, false, 251,
         {"up:Alt", "up:Shift", "up:LeftMeta", "down:Control", "char:v", "up:Control"}, 5060},
    };
    // The keys are polled every 20 ms, for at most 250 polls. Alt let go at 200 ms takes 10 polls
    // and the 60 ms pause: 11 sleeps, keys at 260 ms. Held throughout, it takes 250 x 20 + 60 =
    // 5060 ms, and the modifiers are then let go by sent key-up events, so that Ctrl+V does not
    // arrive as Ctrl+Alt+V.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteRig local;
        local.input.attach_clock(local.clock);
        if (c.alt_ms && *c.alt_ms < 0) local.input.hold(Key::Alt);
        else if (c.alt_ms) local.input.hold_for_ms(Key::Alt, local.clock, *c.alt_ms);
        if (c.key_ms) local.input.hold_for_ms(combo, local.clock, *c.key_ms);
        if (c.other_key) local.input.hold(other);
        // The combo tells the worker which main key to wait for; a held key outside it, as in
        // "another key held", delays nothing.
        paste_when_keys_released(local.app, combo);
        local.run();
        EXPECT_EQ(local.clock.sleeps().size(), c.sleeps);
        EXPECT_EQ(local.input.events(), c.events);
        EXPECT_EQ(local.input.times_ms().front(), c.at_ms);
    }
}

// A modifier held too long is let go by sent events, but a main key held too long ends the paste:
// the answer is false and nothing is sent.
TEST_F(PasteTest, AShortcutKeyHeldPastTheWaitSendsNothing) {
    LogCapture log;
    const KeyCombo combo{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    rig.input.hold(combo);
    rig.input.hold(Key::Control);
    // Starts as true, so the false checked below can only come from the call.
    bool sent = true;
    {
        FakeClock::JumpingSleeps jumping;  // as a worker run by FakeThreads
        sent = wait_for_shortcut_keys(rig.app, combo);
    }
    EXPECT_FALSE(sent);
    // 250 polls of 20 ms make 5 s; the 60 ms pause that would come before the keys is not among
    // them.
    EXPECT_EQ(rig.clock.sleeps().size(), 250u);  // the whole wait
    EXPECT_TRUE(rig.input.events().empty());
    EXPECT_EQ(log.lines(), Strings{"[paste] " + std::string(kKeyStillHeldLog)});
}

// The earlier text is put there as an offer, not as a write, so last_write() shows only what the
// code under test wrote.
struct KeywordTest : testing::Test {
    KeywordTest() {
        FakeClipboard::Offer offer;
        offer.text = "before";
        rig.clipboard.set_offer(offer);
    }
    // Runs paste_over_keyword to its end as its worker does, the clock
    // jumping over its sleeps; `during_wait` runs as it begins to wait to put
    // the earlier text back.
    void run(uint64_t erase, const std::function<void()>& during_wait = {}) {
        std::optional<bool> after_keys, before_restore;
        rig.at_sleep(erase + 2, [&] { after_keys = rig.app->synthetic_input.load(); });
        rig.at_sleep(erase + 3, [&] {
            before_restore = rig.app->synthetic_input.load();
            if (during_wait) during_wait();
        });
        {
            FakeClock::JumpingSleeps jumping;
            paste_over_keyword(rig.app, "expanded text", erase);
        }
        EXPECT_EQ(after_keys, std::optional<bool>(true));  // keys sent, the flag still set
        EXPECT_EQ(before_restore, std::optional<bool>(false));
    }
    PasteRig rig;
};

TEST_F(KeywordTest, ErasesPastesAndPutsTheEarlierTextBack) {
    run(3);
    EXPECT_EQ(rig.input.events(), (Strings{"click:Backspace", "click:Backspace", "click:Backspace", "down:Control",
                                          "char:v", "up:Control"}));
    using std::chrono::milliseconds;
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<milliseconds>{3ms, 3ms, 3ms, 30ms, 150ms, 450ms}));
    // Ctrl+V goes out at 3 x 3 + 30 = 39 ms; the restore follows at 39 + 150 + 450 = 639 ms.
    EXPECT_EQ(rig.input.times_ms(), (std::vector<int64_t>{0, 3, 6, 39, 39, 39}));
    // The host hears of one write, the text put back, and not of the expanded text.
    ASSERT_EQ(rig.host.calls().size(), 1u);
    EXPECT_EQ(rig.host.calls()[0].method, "ownWrite");
    EXPECT_EQ(rig.host.calls()[0].params, (Json{{"text", "before"}}));
    auto restored = rig.clipboard.last_write();
    EXPECT_EQ(restored->text, "before");
    EXPECT_FALSE(restored->exclusions.monitors);
}

TEST_F(KeywordTest, PrivateEarlierTextGoesBackMarkedAndNeverToTheHost) {
    FakeClipboard::Offer offer;
    offer.text = "hunter2";
    // This Windows clipboard format asks monitors to leave the content alone. The mark must
    // survive the round trip, and the text must not appear in an ownWrite call.
    offer.data["ExcludeClipboardContentFromMonitorProcessing"] = std::string(4, '\0');
    rig.clipboard.set_offer(offer);
    run(0);
    EXPECT_EQ(rig.input.events(), kCtrlV);  // no Backspace for an erase count of 0
    EXPECT_TRUE(rig.host.calls().empty());
    auto restored = rig.clipboard.last_write();
    EXPECT_EQ(restored->text, "hunter2");
    EXPECT_TRUE(restored->exclusions.monitors);
}

TEST_F(KeywordTest, WithoutAnEarlierTextTheClipboardEndsEmpty) {
    // A picture was on the clipboard.
    FakeClipboard::Offer picture;
    // Only a text is kept for putting back. With none on offer, the expanded text is cleared away
    // instead of being left on the clipboard.
    picture.picture = Clipboard::EncodedPicture{};
    rig.clipboard.set_offer(picture);
    run(1);
    EXPECT_EQ(rig.clipboard.last_write()->kind, "clear");
    EXPECT_TRUE(rig.host.calls().empty());
}

TEST_F(KeywordTest, ACopyDuringTheWaitIsLeftAlone) {
    // The copy lands in the last wait, so the restore must notice that the clipboard no longer
    // holds the expansion.
    run(1, [&] {
        FakeClipboard::Offer offer;
        offer.text = "copied by the user";
        rig.clipboard.set_offer(offer);
    });
    EXPECT_EQ(rig.clipboard.offer().text, std::optional<std::string>("copied by the user"));
    EXPECT_EQ(rig.clipboard.last_write()->text, "expanded text");
    EXPECT_TRUE(rig.host.calls().empty());
}

TEST_F(KeywordTest, FailedWritesAreLoggedAndTheFlagCleared) {
    LogCapture log;
    rig.clipboard.fail_write = "refused";
    FakeClock::JumpingSleeps jumping;  // as the worker runs it
    paste_over_keyword(rig.app, "expanded text", 2);
    // The erasing comes before the write: both Backspaces are out when it is refused, and neither
    // the 30 ms sleep nor Ctrl+V follows. The flag has to be cleared on this early way out too.
    EXPECT_EQ(rig.clock.sleeps().size(), 2u);
    EXPECT_EQ(rig.input.events(), (Strings{"click:Backspace", "click:Backspace"}));
    EXPECT_FALSE(rig.app->synthetic_input.load());
    EXPECT_EQ(log.lines(), Strings{"[expansion] refused"});

    // A failed restore is logged too.
    rig.clipboard.fail_write.reset();
    // Two sleeps are already counted, and with nothing to erase the wait before the restore is the
    // third of this call: 2 + 3 = 5. Failing from there on lets the expanded text be written and
    // refuses only the restore.
    rig.at_sleep(5, [&] { rig.clipboard.fail_write = "still refused"; });  // the wait before the restore
    paste_over_keyword(rig.app, "expanded text", 0);
    EXPECT_EQ(log.lines(), (Strings{"[expansion] refused", "[expansion] still refused"}));
}

TEST_F(KeywordTest, ExpansionThreadWaitsBeforeErasing) {
    std::optional<size_t> keys_before_the_wait;
    rig.at_sleep(1, [&] { keys_before_the_wait = rig.input.events().size(); });
    {
        FakeClock::JumpingSleeps jumping;
        paste_expansion_thread(rig.app, "expanded text", 1);
    }
    EXPECT_EQ(keys_before_the_wait, std::optional<size_t>(0));
    EXPECT_EQ(rig.clock.sleeps().front(), kExpansionDelay);
    // The starting delay, then one Backspace sleep, 30 ms, 150 ms and 450 ms.
    EXPECT_EQ(rig.clock.sleeps().size(), 5u);
    EXPECT_EQ(rig.input.times_ms().front(), 150);
}

}  // namespace
}  // namespace qf
