// SPDX-License-Identifier: MIT
// Keys typed right after a keyword, against the fakes: the hook's handler asks
// for the hold at the keyword's last key and counts what slipped through
// before it took the keyboard; the expansion erases those with the keyword,
// pastes through the hold and lets the held keys go only once the text was
// read (or a bounded wait passed); and every way out of an expansion ends the
// hold. Everything runs on the test's thread, its waits on the fake clock.
#include <gtest/gtest.h>

#include "fakes/fake_keyboard_hook.h"
#include "fakes/log_capture.h"
#include "keys/expansion.h"
#include "paste_rig.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

KeyDown typed(char32_t c, KeyHold hold = KeyHold::NotHeld) {
    KeyDown k;
    k.typed = {KeyTranslation::Kind::Character, c};
    k.hold = hold;
    return k;
}
KeyDown named(HookKey key, KeyHold hold = KeyHold::NotHeld) {
    KeyDown k;
    k.key = key;
    k.hold = hold;
    return k;
}

// The handler on the fake hook, with the table {";addr" waiting for a
// delimiter, "fx" not waiting}; the worker's channel stays open until
// close_keys().
struct HoldRig {
    HoldRig() {
        (void)rig.web.hide("picker");
        {
            std::unique_lock lock(rig.app->feature<ExpansionState>().table_mutex);
            rig.app->feature<ExpansionState>().table = {{"s1", ";addr", true}, {"s2", "fx", false}};
        }
        auto [s, r] = make_channel<KeyEvent>();
        sender = std::make_shared<ChannelSender<KeyEvent>>(std::move(s));
        receiver.emplace(std::move(r));
        hook.grant_holds = true;
        auto listened = hook.listen(KeyHoldHandler(*rig.app, sender, hold));
        listening = std::move(listened.value());
        hold->listening = listening.get();
        // Where each step of the hold falls among the keys and writes.
        hook.observe([this](const std::string& entry) {
            const auto written = rig.clipboard.last_write();
            steps.push_back(entry + " @" + std::to_string(rig.input.events().size()) + " keys, clipboard \"" +
                            (written ? written->text : "") + "\", " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               rig.clock.now() - Clock::Instant{})
                                               .count()) +
                            " ms");
            if (entry.starts_with("paste:") && read_at_paste) rig.clipboard.serve_read();
        });
    }
    ~HoldRig() {
        listening.reset();
        hold->listening = nullptr;
    }

    void press(const KeyDown& key) { ASSERT_TRUE(hook.press(key)); }
    void type(std::u32string_view text, KeyHold hold_of_keys = KeyHold::NotHeld) {
        for (char32_t c : text) press(typed(c, hold_of_keys));
    }
    // The worker takes every key sent so far, then ends.
    void run_worker() {
        *sender = ChannelSender<KeyEvent>{};
        FakeClock::JumpingSleeps jumping;
        expansion_worker(rig.app, std::move(*receiver), hold);
    }
    uint64_t slipped() {
        std::lock_guard lock(hold->mutex);
        return hold->slipped;
    }
    bool unsure() {
        std::lock_guard lock(hold->mutex);
        return hold->unsure;
    }

    PasteRig rig;
    FakeKeyboardHook hook;
    std::shared_ptr<KeyHoldState> hold = std::make_shared<KeyHoldState>();
    std::shared_ptr<ChannelSender<KeyEvent>> sender;
    std::optional<ChannelReceiver<KeyEvent>> receiver;
    std::unique_ptr<KeyboardListening> listening;
    bool read_at_paste = true;
    std::vector<std::string> steps;
};

struct KeyHolding : testing::Test, HoldRig {};

TEST_F(KeyHolding, TheKeywordsLastKeyAsksForTheHoldAndSlippedKeysAreCounted) {
    type(U"a ;addr");
    EXPECT_TRUE(hook.holds().empty());
    press(typed(U' '));  // the keyword ends here
    EXPECT_EQ(hook.holds(), Strings{"hold"});
    type(U"n", KeyHold::Slipped);
    press(named(HookKey::Shift, KeyHold::Slipped));  // types nothing by itself
    type(U"E ", KeyHold::Slipped);
    type(U"xt", KeyHold::Caught);  // held: nothing to erase
    EXPECT_EQ(slipped(), 3u);
    EXPECT_FALSE(unsure());
    // A keyword typed while the hold runs asks for no second one.
    type(U";addr ", KeyHold::Caught);
    EXPECT_EQ(hook.holds(), Strings{"hold"});
    // Every key still reaches the worker, in order.
    *sender = ChannelSender<KeyEvent>{};
    std::u32string seen;
    while (auto e = receiver->receive()) seen += e->kind == KeyEvent::Kind::Char ? e->character : U'_';
    EXPECT_EQ(seen, U"a_;addr_nE_xt;addr_");
}

// Enter: the worker asks which field has the focus, which a grab would take.
TEST_F(KeyHolding, AKeywordEndedByEnterAsksForNoHold) {
    type(U";addr");
    press(named(HookKey::Return));
    EXPECT_TRUE(hook.holds().empty());
    type(U";addr ");
    EXPECT_EQ(hook.holds(), Strings{"hold"});
}

TEST_F(KeyHolding, ASlippedKeyThatTypesNoSingleCharacterMakesTheCountUnsure) {
    struct {
        const char* name;
        KeyDown key;
    } specs[] = {
        {"Enter", named(HookKey::Return, KeyHold::Slipped)},
        {"Tab", named(HookKey::Tab, KeyHold::Slipped)},
        {"Backspace", named(HookKey::Backspace, KeyHold::Slipped)},
        {"Caps Lock (sent again it would undo itself)", named(HookKey::CapsLock, KeyHold::Slipped)},
        {"a key that types nothing", named(HookKey::Other, KeyHold::Slipped)},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        {
            std::lock_guard lock(hold->mutex);
            hold->on = false;
        }
        type(U";addr ");
        press(spec.key);
        EXPECT_TRUE(unsure());
    }
    // Keys that any program synthesized never count, slipped or not.
    {
        std::lock_guard lock(hold->mutex);
        hold->on = false;
    }
    type(U";addr ");
    KeyDown synthetic = named(HookKey::Return, KeyHold::Slipped);
    synthetic.synthetic = true;
    press(synthetic);
    EXPECT_FALSE(unsure());
    EXPECT_EQ(slipped(), 0u);
}

TEST_F(KeyHolding, TheTextIsPastedThroughTheHoldAndTheKeysGoOnOnceItWasRead) {
    FakeClipboard::Offer offer;
    offer.text = "on the clipboard";
    rig.clipboard.set_offer(offer);
    rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
    type(U"a ;addr ");
    type(U"ne", KeyHold::Slipped);
    type(U"xt", KeyHold::Caught);
    run_worker();
    // The text written first; ";addr " and the two slipped letters erased in
    // the hold with Ctrl+V, nothing through the plain keys; the slipped and
    // held keys sent on once the application read the text.
    EXPECT_EQ(steps, (Strings{R"(hold @0 keys, clipboard "", 0 ms)", R"(paste:8 @0 keys, clipboard "12 Main Street", 30 ms)",
                              R"(end+slipped @0 keys, clipboard "12 Main Street", 30 ms)"}));
    EXPECT_TRUE(rig.input.events().empty());
    // The earlier text goes back afterwards, as ever.
    ASSERT_TRUE(rig.clipboard.last_write());
    EXPECT_EQ(rig.clipboard.last_write()->text, "on the clipboard");
}

TEST_F(KeyHolding, UnreadTheHeldKeysWaitABoundedTime) {
    read_at_paste = false;
    rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
    type(U";addr ");
    run_worker();
    EXPECT_EQ(steps, (Strings{R"(hold @0 keys, clipboard "", 0 ms)", R"(paste:6 @0 keys, clipboard "12 Main Street", 30 ms)",
                              R"(end+slipped @0 keys, clipboard "12 Main Street", 3030 ms)"}));
}

// Whatever becomes of the expansion, the hold ends: the held keys go on after
// the keyword as typed, and nothing slipped is erased.
TEST(KeyHold, EveryOtherWayOutEndsTheHoldWithoutErasing) {
    struct Case {
        const char* name;
        std::function<void(HoldRig&)> set_up;
        Strings holds;
        Strings keys;
    };
    const Case cases[] = {
        {"the drawer is visible", [](HoldRig& r) { (void)r.rig.web.show("picker"); }, {"hold", "end"}, {}},
        {"the host fails", [](HoldRig& r) { r.rig.host.fail("expandKeyword", "host error"); }, {"hold", "end"}, {}},
        {"the host answers nothing to paste",
         [](HoldRig& r) { r.rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", false}}); },
         {"hold", "end"},
         {}},
        {"the text cannot be written",
         [](HoldRig& r) {
             r.rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
             r.rig.clipboard.fail_write = "clipboard busy";
         },
         {"hold", "end"},
         {}},
        {"a slipped key made the count unsure",
         [](HoldRig& r) {
             r.rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
             r.press(named(HookKey::Return, KeyHold::Slipped));
         },
         {"hold", "end"},
         {}},
        // With keys typed after the keyword, erasing from the end would take
        // them: nothing is erased or pasted.
        {"the hold is gone by the paste, with keys typed after the keyword",
         [](HoldRig& r) {
             r.rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
             r.press(typed(U'n', KeyHold::Caught));
             r.listening->end_hold(false);
         },
         {"hold", "end"},
         {}},
        // The hook ended the hold by itself (its bound passed while the host
        // was asked): the text is pasted as without one.
        {"the hold is gone by the paste",
         [](HoldRig& r) {
             r.rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}});
             r.listening->end_hold(false);
         },
         {"hold", "end"},
         {"click:Backspace", "click:Backspace", "click:Backspace", "click:Backspace", "click:Backspace",
          "click:Backspace", "down:Control", "char:v", "up:Control"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HoldRig r;
        r.type(U";addr ");
        c.set_up(r);
        r.run_worker();
        EXPECT_EQ(r.hook.holds(), c.holds);
        EXPECT_EQ(r.rig.input.events(), c.keys);
        EXPECT_FALSE(r.hook.holding());
    }
}

TEST_F(KeyHolding, FieldsEndTheHoldBeforeTheDrawerTakesTheKeys) {
    rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", true}});
    size_t shown_at_end = 99;
    hook.observe([&](const std::string& entry) {
        if (entry == "end") shown_at_end = rig.web.emitted().size();
    });
    type(U";addr ");
    run_worker();
    EXPECT_EQ(hook.holds(), (Strings{"hold", "end"}));
    EXPECT_EQ(shown_at_end, 0u);
    ASSERT_FALSE(rig.web.emitted().empty());
    EXPECT_EQ(rig.web.emitted().back().event, "expand-snippet");
}

// The worker's own buffer decides: a keyword gone from the table by the time
// it takes the key expands nothing, and the hold asked for it ends.
TEST_F(KeyHolding, AHoldWhoseKeyExpandsNothingInTheWorkerEnds) {
    type(U";addr ");
    {
        std::unique_lock lock(rig.app->feature<ExpansionState>().table_mutex);
        rig.app->feature<ExpansionState>().table.clear();
    }
    type(U"next", KeyHold::Caught);
    run_worker();
    EXPECT_EQ(hook.holds(), (Strings{"hold", "end"}));
    EXPECT_TRUE(rig.host.calls_of("expandKeyword").empty());
}

}  // namespace
}  // namespace qf
