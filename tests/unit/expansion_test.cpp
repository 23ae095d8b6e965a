// SPDX-License-Identifier: MIT
// Keyword expansion against the fakes: the strict keyword-table reader, the
// typed buffer's matching, the key classifier, the listener's switch, the
// worker's handling of the host's answers, and `paste_expansion`.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "clipboard/paste.h"
#include "core/host.h"
#include "fakes/fake_focused_field.h"
#include "fakes/fake_keyboard_hook.h"
#include "fakes/log_capture.h"
#include "keys/expansion.h"
#include "windows/drawer.h"
#include "paste_rig.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Kind = KeyEvent::Kind;

// The paste over a typed keyword starts this long after it is asked for.
constexpr auto kExpansionDelay = 150ms;

// Both strings have the same type, so a swapped id and keyword would still compile. The id comes
// first, the order the host's triples use.
Keyword kw(std::string id, std::string keyword, bool waits) { return {std::move(id), std::move(keyword), waits}; }

// Replaces the whole table under the exclusive side of `table_mutex`, so nothing of an earlier
// table stays. Tests that need certain entries without a host reply go through here.
void set_table(App& app, std::vector<Keyword> table) {
    std::unique_lock lock(app.feature<ExpansionState>().table_mutex);
    app.feature<ExpansionState>().table = std::move(table);
}

// The events a typed string stands for: space, Tab and line feed end a word,
// "\b" resets, every other character (UTF-8) is typed.
std::vector<KeyEvent> typing(std::string_view text) {
    std::vector<KeyEvent> events;
    // The header has no increment because each branch moves `i` on by the bytes it used: one for a
    // delimiter or a reset, one to four for a character.
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead == ' ' || lead == '\t' || lead == '\n') {
            events.push_back(KeyEvent::boundary(lead == ' '    ? Delimiter::Space
                                                : lead == '\t' ? Delimiter::Tab
                                                               : Delimiter::Enter));
            ++i;
            continue;
        }
        if (lead == '\b') {
            events.push_back(KeyEvent::reset());
            ++i;
            continue;
        }
        // The lead byte gives the length of the UTF-8 sequence, and the shifted mask keeps its
        // payload bits. For "é", the bytes C3 A9: n is 2, the mask is 0x1F, C3 leaves 3, and (3 <<
        // 6) | 0x29 gives 0xE9. The input must be valid UTF-8, since the bytes after the lead are
        // read without checking the end of the text.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? lead : lead & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        events.push_back(KeyEvent::typed(c));
        i += n;
    }
    return events;
}

// ---- The keyword table ----------------------------------------------------------

TEST(KeywordReader, ReadsObjectsAndTriplesStrictly) {
    // A row with `entries` expects exactly that list in that order, duplicates included. A row
    // without them expects the whole reply to be refused, even if only its last entry is wrong.
    // Positions in the error text count from 1.
    struct {
        const char* name;
        Json reply;
        std::optional<std::vector<Keyword>> entries;  // none: an error
        const char* error_names = "";                 // a part of the error text
    } specs[] = {
        {"objects and triples in order",
         Json::parse(R"([{"id":"s1","keyword":";addr","waitsForDelimiter":true},["s2","btw",false]])"),
         std::vector{kw("s1", ";addr", true), kw("s2", "btw", false)}},
        {"extra keys are skipped",
         Json::parse(R"([{"id":"s1","keyword":"x","waitsForDelimiter":false,"note":{"a":[1]}}])"),
         std::vector{kw("s1", "x", false)}},
        {"empty list", Json::array(), std::vector<Keyword>{}},
        {"equal ids and keywords and an empty keyword are all kept",
         Json::parse(R"([["a","k",true],["a","k",true],["b","",false]])"),
         std::vector{kw("a", "k", true), kw("a", "k", true), kw("b", "", false)}},
        {"null", nullptr, std::nullopt, "not a list"},
        {"an object", Json::object(), std::nullopt, "not a list"},
        {"third element lacks waitsForDelimiter",
         Json::parse(R"([["a","k",true],["b","l",false],{"id":"c","keyword":"m"}])"), std::nullopt,
         "entry 3 has no `waitsForDelimiter`"},
        {"a number for a keyword", Json::parse(R"([{"id":"a","keyword":5,"waitsForDelimiter":true}])"), std::nullopt,
         "`keyword` is a number"},
        {"a string for the flag", Json::parse(R"([{"id":"a","keyword":"k","waitsForDelimiter":"true"}])"),
         std::nullopt, "`waitsForDelimiter` is a string"},
        {"a triple of two", Json::parse(R"([["a","k"]])"), std::nullopt, "2 values, not 3"},
        {"a triple of four", Json::parse(R"([["a","k",true,1]])"), std::nullopt, "4 values, not 3"},
        {"a triple in the wrong order", Json::parse(R"([[true,"a","k"]])"), std::nullopt, "`id` is a boolean"},
        {"a bare string", Json::parse(R"(["k"])"), std::nullopt, "entry 1 is a string"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        auto read = read_keywords(spec.reply);
        if (spec.entries) {
            // Stops the row here on a failed read, because the next line takes the value, which
            // only a successful read has.
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(read.value(), *spec.entries);
        } else {
            ASSERT_FALSE(read.ok());
            // Only a part of the error is compared, so the wording around it may change as long as
            // the text still names the entry, the field or the kind of value at fault.
            EXPECT_NE(read.error().find(spec.error_names), std::string::npos) << read.error();
        }
    }
}

TEST(KeywordReader, AReplyThatRepeatsAKeyFailsAtTheLink) {
    // The parsed value would keep one of the two, so the link refuses it.
    HostLine line = classify_host_line(
        R"({"id":4,"result":[{"id":"a","keyword":"x","keyword":"y","waitsForDelimiter":true}]})");
    // A null pointer here means that the line was classified as something other than a reply, so
    // the assertion must come before the first use of `reply`. The refusal is carried as the
    // outcome of reply 4, which keeps the id that ties it to its request.
    auto* reply = std::get_if<HostReply>(&line);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id, 4u);
    ASSERT_FALSE(reply->outcome.ok());
    EXPECT_EQ(reply->outcome.error(), "The host's answer gives the key \"keyword\" twice");
    // Equal keys in different objects are no repeat.
    HostLine fine = classify_host_line(R"({"id":5,"result":[{"id":"a"},{"id":"b"}]})");
    // The ids "a" and "b" sit in two objects of one list, so the check for repeats has to start
    // afresh with each object. `std::get` throws if the line is no reply at all.
    ASSERT_TRUE(std::get<HostReply>(fine).outcome.ok());
}

// Puts one entry named "old" in the table before each test, so that a replaced table, an emptied
// one and one left alone can all be told apart afterwards.
struct LoadTest : testing::Test {
    LoadTest() {
        app->host = &host;
        set_table(*app, {kw("old", "k", true)});
    }
    AppHandle app = std::make_shared<App>();
    FakeHost host;
};

TEST_F(LoadTest, AGoodListReplacesTheTableWhole) {
    // The ids arrive as s2, s1, so the comparison below also fails if the loader sorts the entries
    // instead of keeping the order of the reply.
    host.answer("keywords", Json::parse(R"([["s2","b",false],["s1","a",true]])"));
    load_keywords(app);
    EXPECT_EQ(keyword_table(*app), (std::vector{kw("s2", "b", false), kw("s1", "a", true)}));
    EXPECT_EQ(host.calls_of("keywords")[0].params, Json::object());
    // An empty list is a valid answer and clears the table. That differs from a failed load, which
    // leaves the earlier entries in force.
    host.answer("keywords", Json::array());
    load_keywords(app);
    EXPECT_TRUE(keyword_table(*app).empty());
}

TEST_F(LoadTest, AFailedLoadLeavesTheTableAndLogsOnce) {
    LogCapture log;
    // Three ways to fail, one after the other: the request itself fails, the reply is no list, and
    // the third entry of a list is incomplete.
    host.fail("keywords", "The host did not answer keywords");
    load_keywords(app);
    host.answer("keywords", nullptr);
    load_keywords(app);
    host.answer("keywords", Json::parse(R"([["a","b",true],["c","d",true],{"id":"e","keyword":"f"}])"));
    load_keywords(app);
    // The last reply had two good entries before the bad one. Neither may show up here: the list
    // has to be read to its end before the table is touched, or a failure would leave it half
    // replaced.
    EXPECT_EQ(keyword_table(*app), std::vector{kw("old", "k", true)});
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "[expansion] The host did not answer keywords");
    EXPECT_EQ(log.lines()[1], "[expansion] the keyword list is null, not a list");
    EXPECT_NE(log.lines()[2].find("waitsForDelimiter"), std::string::npos) << log.lines()[2];
}

// ---- Matching -----------------------------------------------------------------------

TEST(TypedBufferMatching, LongestSuffixAtTheRightMoment) {
    // One keyword exactly as long as the typed buffer and one a character longer. The second can
    // never be a suffix of what the buffer holds, so it never matches.
    const std::string k48(48, 'k');
    const std::string k49(49, 'k');
    // Keeps just the two parts of a match that the rows compare. The defaulted equality is what
    // lets `EXPECT_EQ` compare whole vectors of these.
    struct Match {
        std::string id;
        uint64_t erase;
        bool operator==(const Match&) const = default;
    };
    // `erase` counts characters, plus one for the delimiter that ended a waiting keyword: "addr"
    // and a space give 4 + 1 = 5, while "ddr", which does not wait, gives 3. Since a match empties
    // the buffer, "ddr" firing at its last letter leaves nothing for "addr" to match at the space.
    struct {
        const char* name;
        std::vector<Keyword> table;
        std::string typed;
        std::vector<Match> matches;
    } specs[] = {
        {"the longer of two wins", {kw("c", "c", false), kw("abc", "abc", false)}, "abc", {{"abc", 3}}},
        {"a shorter keyword fires first and empties the buffer",
         {kw("ab", "ab", false), kw("abc", "abc", false)}, "abc", {{"ab", 2}}},
        {"space ends a waiting keyword", {kw("a", "addr", true)}, "addr ", {{"a", 5}}},
        {"Tab ends it", {kw("a", "addr", true)}, "addr\t", {{"a", 5}}},
        {"Enter ends it", {kw("a", "addr", true)}, "addr\n", {{"a", 5}}},
        {"a reset before the space", {kw("a", "addr", true)}, "addr\b ", {}},
        {"a keyword that does not wait fires first",
         {kw("a", "addr", true), kw("d", "ddr", false)}, "addr ", {{"d", 3}}},
        {"a waiting keyword is not tried after a character", {kw("x", "x", true)}, "x", {}},
        {"and fires at the boundary", {kw("x", "x", true)}, "x ", {{"x", 2}}},
        {"a keyword that does not wait is not tried at a boundary", {kw("x", "x", false)}, "ab ", {}},
        {"case counts", {kw("a", "addr", true)}, "Addr ", {}},
        {"a keyword need not begin a word", {kw("a", "addr", true)}, "xaddr ", {{"a", 5}}},
        {"the boundary empties the buffer", {kw("a", "addr", true)}, "ad dr ", {}},
        {"48 characters fit", {kw("long", k48, true)}, "zz" + k48 + " ", {{"long", 49}}},
        {"49 never do", {kw("long", k49, true)}, k49 + " ", {}},
        {"accented keyword erases characters, not bytes", {kw("e", "é→", false)}, "é→", {{"e", 2}}},
        {"and one more for its delimiter", {kw("e", "é→", true)}, "xé→ ", {{"e", 3}}},
        {"a non-Latin keyword", {kw("ru", "адр", true)}, "адр ", {{"ru", 4}}},
        {"a long word before the keyword", {kw("a", "addr", true)}, std::string(120, 'x') + "addr ", {{"a", 5}}},
        {"the later of equal keywords wins", {kw("first", "sig", true), kw("second", "sig", true)}, "sig ",
         {{"second", 4}}},
        {"an empty table matches nothing", {}, "addr abc ", {}},
        {"each keyword fires again when typed again", {kw("b", "btw", false)}, "btw btw", {{"b", 3}, {"b", 3}}},
    };
    // Each row gets its own `App` and buffer, so neither the table nor characters left over from
    // one row can complete a keyword in the next.
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        App app;
        set_table(app, spec.table);
        TypedBuffer buffer;
        std::vector<Match> found;
        // Every event is fed, also after a match, and all matches are collected in order. That way
        // a second match that should not have come fails the row as surely as a missing one.
        for (const KeyEvent& e : typing(spec.typed))
            if (auto m = buffer.feed(app, e)) found.push_back({m->keyword.id, m->erase});
        EXPECT_EQ(found, spec.matches);
    }
}

TEST(TypedBufferMatching, KeepsTheLastFortyEightCharacters) {
    App app;
    TypedBuffer buffer;
    // 12 two-byte characters go first, whole: the rest stays valid UTF-8.
    for (int i = 0; i < 60; ++i) (void)buffer.feed(app, KeyEvent::typed(i < 12 ? U'é' : i < 48 ? U'a' : U'ж'));
    // Of the 60 characters typed, the 12 "é" fall out and 36 "a" and 12 "ж" remain, which makes
    // 48. In bytes that is 36 + 24 = 60, so a limit counted in bytes would keep fewer and fail
    // here.
    std::string expected(36, 'a');
    for (int i = 0; i < 12; ++i) expected += "ж";
    EXPECT_EQ(buffer.text(), expected);
}

// ---- The key classifier -------------------------------------------------------------

KeyDown key_typing(char32_t c) {
    // Describes a press by the character it yields and leaves `key` at its default. Space is built
    // this way too: it reaches the classifier as a character, unlike Tab and Enter, which are
    // named keys.
    KeyDown k;
    k.typed = {KeyTranslation::Kind::Character, c};
    return k;
}
// The counterpart for keys known by name: `typed` stays at its default, so the result has to come
// from `key` and the modifiers.
KeyDown named(HookKey key) {
    KeyDown k;
    k.key = key;
    return k;
}
// Overwrites all four modifier flags, and those not passed become false. The order is Ctrl, Alt,
// Meta, AltGr, so `with(k, false, true)` is Alt without Ctrl.
KeyDown with(KeyDown k, bool ctrl, bool alt = false, bool meta = false, bool altgr = false) {
    k.ctrl = ctrl;
    k.alt = alt;
    k.meta = meta;
    k.altgr = altgr;
    return k;
}

TEST(KeyClassifier, TurnsPressesIntoCharBoundaryOrReset) {
    KeyDown dead;
    dead.typed = {KeyTranslation::Kind::DeadKey, 0};
    // No event means that the typed buffer is left as it is, so pressing Shift in the middle of a
    // keyword does not break it; a reset makes the buffer forget. Tab, Enter and Backspace keep
    // their meaning under Ctrl, whereas a character under Ctrl, Alt or Meta resets. AltGr outranks
    // Ctrl: "€" with both held is typed, but "e" with Ctrl and left Alt resets.
    struct {
        const char* name;
        KeyDown key;
        std::optional<KeyEvent> event;
    } specs[] = {
        {"Shift alone", named(HookKey::Shift), std::nullopt},
        {"Ctrl alone, with Alt held", with(named(HookKey::Control), false, true), std::nullopt},
        {"Alt alone", named(HookKey::Alt), std::nullopt},
        {"AltGr alone", named(HookKey::AltGr), std::nullopt},
        {"a Windows key alone, Ctrl held", with(named(HookKey::Meta), true), std::nullopt},
        {"Caps Lock", named(HookKey::CapsLock), std::nullopt},
        {"Tab", named(HookKey::Tab), KeyEvent::boundary(Delimiter::Tab)},
        {"Shift+Tab and Alt+Tab", with(named(HookKey::Tab), false, true), KeyEvent::boundary(Delimiter::Tab)},
        {"Enter", named(HookKey::Return), KeyEvent::boundary(Delimiter::Enter)},
        {"Ctrl+Enter", with(named(HookKey::Return), true), KeyEvent::boundary(Delimiter::Enter)},
        {"Backspace", named(HookKey::Backspace), KeyEvent::reset()},
        {"Ctrl+Backspace", with(named(HookKey::Backspace), true), KeyEvent::reset()},
        {"Shift+Left", named(HookKey::Left), KeyEvent::reset()},
        {"Escape", named(HookKey::Escape), KeyEvent::reset()},
        {"Page Down", named(HookKey::PageDown), KeyEvent::reset()},
        {"A with Shift or Caps Lock", key_typing(U'A'), KeyEvent::typed(U'A')},
        {"a Cyrillic letter", key_typing(U'ж'), KeyEvent::typed(U'ж')},
        {"Ctrl+C", with(key_typing(U'c'), true), KeyEvent::reset()},
        {"Alt+F", with(key_typing(U'f'), false, true), KeyEvent::reset()},
        {"Win+E", with(key_typing(U'e'), false, false, true), KeyEvent::reset()},
        {"Ctrl+Space", with(key_typing(U' '), true), KeyEvent::reset()},
        {"Space and Shift+Space", key_typing(U' '), KeyEvent::boundary(Delimiter::Space)},
        {"AltGr+E types the euro sign", with(key_typing(U'€'), false, false, false, true), KeyEvent::typed(U'€')},
        {"AltGr with Ctrl held still types", with(key_typing(U'€'), true, false, false, true), KeyEvent::typed(U'€')},
        {"Ctrl with left Alt is no AltGr", with(key_typing(U'e'), true, true), KeyEvent::reset()},
        {"F5 types nothing", named(HookKey::Other), std::nullopt},
        {"a dead key", dead, std::nullopt},
        {"a character outside the Basic Multilingual Plane", key_typing(U'\U0001F600'), std::nullopt},
        {"a control character", key_typing(U'\x01'), KeyEvent::reset()},
        {"Delete as a character", key_typing(U'\x7f'), KeyEvent::reset()},
        {"a C1 control character", key_typing(U'\x85'), KeyEvent::reset()},
        {"no-break space is a character", key_typing(U'\u00a0'), KeyEvent::typed(U'\u00a0')},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(classify_key_down(spec.key), spec.event);
    }
}

TEST(KeyClassifier, SynthesizedKeysAndKeysDuringOurOwnTypingSendNothing) {
    auto [sender, receiver] = make_channel<KeyEvent>();
    // Stands for the flag that is up while the program types by itself. The "b" pressed during
    // that time is not marked synthetic, so the flag alone has to keep it out.
    std::atomic<bool> typing_now{false};
    KeyDown synthesized = key_typing(U'a');
    synthesized.synthetic = true;
    keyboard_hook_proc(typing_now, synthesized, sender);
    typing_now = true;
    keyboard_hook_proc(typing_now, key_typing(U'b'), sender);
    typing_now = false;
    keyboard_hook_proc(typing_now, named(HookKey::Shift), sender);
    keyboard_hook_proc(typing_now, key_typing(U'c'), sender);
    { auto gone = std::move(sender); }
    // Four presses went in, and the first event to come out is "c": the synthesized "a", the "b"
    // under the flag and the lone Shift sent nothing. The empty result after it marks the end of
    // the channel, which closed when the sender was moved into a local that went out of scope.
    EXPECT_EQ(receiver.receive(), KeyEvent::typed(U'c'));
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

// ---- The listener and the worker ----------------------------------------------------

// The listener on the fakes, with the table {";addr" waiting for a
// delimiter, "fx" not waiting}.
struct ListenerRig {
    // Wires the fakes in before any test switches the listener on. The drawer starts hidden
    // because a visible one stops every expansion, and the keyword list is a standing answer
    // because each switch-on asks for it again.
    ListenerRig() {
        rig.app->platform.keyboard_hook = &hook;
        rig.app->platform.focused_field = &field;
        (void)rig.web.hide("picker");
        rig.host.always("keywords", Json::parse(R"([["s1",";addr",true],["s2","fx",false]])"));
    }
    // The destructor's body runs before the members are destroyed, so the listener stops while
    // `hook` and `field`, to which the app holds plain pointers, still exist. Many tests have
    // called `finish()` by then, so a second call must do no harm.
    ~ListenerRig() { finish(); }

    // Switches listening off, which closes the worker's channel, and runs the
    // worker through what was typed to its end, with what it starts in turn
    // (the clock jumps over their sleeps).
    void finish() {
        // Keys typed before this point have only been queued. The worker handles them in the
        // `run()` below, so it meets the drawer, the clipboard and the host's answers as they
        // stand now and not as they stood during typing.
        start_keyword_listener(rig.app, false);
        rig.run();
    }

    // Turns the events back into key presses, so that the text passes through the real hook and
    // classifier rather than straight into the buffer. A reset is played as Escape, one of several
    // keys that cause it.
    void type(std::string_view text) {
        for (const KeyEvent& e : typing(text)) {
            KeyDown k;
            if (e.kind == Kind::Boundary && e.delimiter == Delimiter::Space) k.typed = {KeyTranslation::Kind::Character, U' '};
            else if (e.kind == Kind::Boundary) k.key = e.delimiter == Delimiter::Tab ? HookKey::Tab : HookKey::Return;
            else if (e.kind == Kind::Reset) k.key = HookKey::Escape;
            else k.typed = {KeyTranslation::Kind::Character, e.character};
            // The press fails when nobody is listening, which catches a test that types before
            // switching on. The assertion leaves only this helper; the calling test goes on,
            // marked as failed.
            ASSERT_TRUE(hook.press(k));
        }
    }
    // Counts the requests made to the host, whatever came of them: one that failed or brought
    // nothing to paste counts as well.
    size_t expansions() const { return rig.host.calls_of("expandKeyword").size(); }
    // How often the drawer was opened, and the snippets handed to its page.
    size_t shown() const { return of_event("picker-opened").size(); }
    std::vector<FakeWebShell::Emitted> snippets() const { return of_event("expand-snippet"); }
    // Filters by event name and keeps the order of emission, so `at(0)` is the earliest one.
    std::vector<FakeWebShell::Emitted> of_event(std::string_view event) const {
        std::vector<FakeWebShell::Emitted> out;
        for (const auto& e : rig.web.emitted())
            if (e.event == event) out.push_back(e);
        return out;
    }

    PasteRig rig;
    FakeKeyboardHook hook;
    FakeFocusedField field;
};

// The rig is a struct of its own so that tests running through a table can build a fresh one for
// each row, while the tests of this fixture get one each.
struct KeywordListener : testing::Test, ListenerRig {};

TEST_F(KeywordListener, SwitchingOnTwiceRestartsWithOneHookAndTheTableLoadedTwice) {
    // An answer with neither text nor fields lets a test count expansions without any keys being
    // sent or the drawer opening.
    rig.host.always("expandKeyword", Json{{"text", ""}, {"fields", false}});
    start_keyword_listener(rig.app, true);
    start_keyword_listener(rig.app, true);
    EXPECT_EQ(hook.listen_calls(), 2);
    EXPECT_EQ(hook.running(), 1);
    EXPECT_EQ(hook.most_running(), 1);  // the first stopped before the second began
    EXPECT_EQ(rig.host.calls_of("keywords").size(), 2u);
    // One worker reads the keys: a keyword reaches the host once.
    type(";addr ");
    start_keyword_listener(rig.app, false);
    // The second switch-on starts a second worker. The first one's channel is closed by then, so
    // it ends without a key, and `run()` reports both although only one expansion is requested.
    EXPECT_EQ(rig.threads.started(), (Strings{"expansion worker", "expansion worker"}));
    EXPECT_EQ(rig.run(), 2u);  // both workers, to their ends
    EXPECT_EQ(expansions(), 1u);
    EXPECT_EQ(hook.running(), 0);
    // With the listener off, the fake hook has no one to deliver to and the press reports that.
    // Without this, a hook left behind by the restart could go unnoticed.
    EXPECT_FALSE(hook.press(key_typing(U'x')));
    // Off while off: nothing posted, nothing loaded.
    start_keyword_listener(rig.app, false);
    EXPECT_EQ(rig.host.calls_of("keywords").size(), 2u);
    EXPECT_EQ(hook.listen_calls(), 2);
}

TEST_F(KeywordListener, ARefusedHookIsLoggedAndTheNextSwitchOnTriesAgain) {
    LogCapture log;
    hook.refuse("the X server has no XInput 2");
    start_keyword_listener(rig.app, true);
    EXPECT_EQ(log.lines(), Strings{"[expansion] cannot listen for keywords: the X server has no XInput 2"});
    EXPECT_EQ(hook.running(), 0);
    hook.refuse(std::nullopt);
    start_keyword_listener(rig.app, true);
    EXPECT_EQ(hook.running(), 1);
    // The refused attempt counts too, so two calls mean one for each switch-on and no retries in
    // between.
    EXPECT_EQ(hook.listen_calls(), 2);
}

TEST_F(KeywordListener, AFailedLoadStillListensWithTheTableAsItWas) {
    LogCapture log;
    // The entry differs from the list the rig's host would send. The id s9 in the request below
    // therefore proves that the earlier table was used.
    set_table(*rig.app, {kw("s9", "old", false)});
    rig.host.fail("keywords", "host error");
    rig.host.always("expandKeyword", Json{{"text", ""}, {"fields", false}});
    start_keyword_listener(rig.app, true);
    // "old" does not wait for a delimiter, so it fires at the "d" and needs no space after it.
    type("old");
    finish();
    ASSERT_EQ(expansions(), 1u);
    EXPECT_EQ(rig.host.calls_of("expandKeyword")[0].params.at("id"), "s9");
    EXPECT_EQ(log.lines(), Strings{"[expansion] host error"});
}

TEST_F(KeywordListener, ATextAnswerIsPastedOverTheKeywordAndItsDelimiter) {
    FakeClipboard::Offer offer;
    offer.text = "on the clipboard";
    rig.clipboard.set_offer(offer);
    rig.host.answer("expandKeyword", Json{{"text", "12 Main Street"}, {"fields", true}});
    start_keyword_listener(rig.app, true);
    // The leading "x" checks that only the keyword goes: six Backspaces cover the five characters
    // of ";addr" and the space, and the "x" stays.
    type("x;addr ");
    finish();
    EXPECT_EQ(rig.input.events(), (Strings{"click:Backspace", "click:Backspace", "click:Backspace", "click:Backspace",
                                          "click:Backspace", "click:Backspace", "down:Control", "char:v",
                                          "up:Control"}));
    auto call = rig.host.calls_of("expandKeyword").at(0);
    // The host receives the text that was on the clipboard before the expansion wrote its own
    // there.
    EXPECT_EQ(call.params, (Json{{"id", "s1"}, {"clipboard", "on the clipboard"}}));
    EXPECT_EQ(shown(), 0u);  // a text wins over fields
    EXPECT_TRUE(rig.web.emitted().empty());
}

// Enter typed a line break into a field of several lines but nothing into a
// field of one: only there is the keyword erased without one more character.
// A field of unknown kind keeps the line break's one; space and Tab always
// typed one, and the field is not asked about them.
TEST(KeywordAtEnter, ErasesWhatTheFieldReceived) {
    constexpr auto kUnset = static_cast<FieldLines>(0xff);  // no FocusedField at all
    // ";addr" has five characters, so 5 means that the delimiter left nothing in the field and 6
    // that it left one character. `asked` shows that the field is queried once for Enter and not
    // at all for the other delimiters.
    struct {
        const char* name;
        const char* delimiter;
        FieldLines lines;
        bool fields;  // the host answers a snippet with fields
        uint64_t erase;
        int asked;
    } specs[] = {
        {"Enter in a field of one line", "\n", FieldLines::Single, false, 5, 1},
        {"Enter in a field of several lines", "\n", FieldLines::Multi, false, 6, 1},
        {"Enter in a field of unknown kind", "\n", FieldLines::Unknown, false, 6, 1},
        {"Enter with no way to ask", "\n", kUnset, false, 6, 0},
        {"space in a field of one line", " ", FieldLines::Single, false, 6, 0},
        {"Tab in a field of one line", "\t", FieldLines::Single, false, 6, 0},
        {"a snippet with fields after Enter in a field of one line", "\n", FieldLines::Single, true, 5, 1},
        {"a snippet with fields after Enter in a field of several lines", "\n", FieldLines::Multi, true, 6, 1},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        ListenerRig l;
        if (spec.lines == kUnset) l.rig.app->platform.focused_field = nullptr;
        else l.field.lines = spec.lines;
        l.rig.host.answer("expandKeyword", spec.fields ? Json{{"text", ""}, {"fields", true}}
                                                       : Json{{"text", "12 Main Street"}, {"fields", false}});
        start_keyword_listener(l.rig.app, true);
        // The space in "to: " is a word boundary and empties the buffer, so the text in front adds
        // nothing to the erase count.
        l.type(std::string("to: ;addr") + spec.delimiter);
        l.finish();
        if (spec.fields) {
            ASSERT_EQ(l.snippets().size(), 1u);
            EXPECT_EQ(l.snippets().at(0).payload, (Json{{"erase", spec.erase}, {"id", "s1"}}));
            // The page may erase what the application received, no more.
            std::optional<Result<Json>> more;
            // Asks for one character more than the snippet was announced with. This happens after
            // the worker has ended, so the limit has to outlive it in the app's state.
            invoke_handler(l.rig.app, {"picker"}, "paste_expansion",
                           Json{{"text", "12 Main"}, {"erase", spec.erase + 1}},
                           [&](Result<Json> r) { more = std::move(r); });
            ASSERT_TRUE(more.has_value());
            EXPECT_FALSE(more->ok());
        } else {
            // One Backspace for each character to erase, then the three events of Ctrl+V.
            // Comparing the whole list also catches keys sent in the wrong order.
            Strings expected(spec.erase, "click:Backspace");
            expected.insert(expected.end(), {"down:Control", "char:v", "up:Control"});
            EXPECT_EQ(l.rig.input.events(), expected);
        }
        EXPECT_EQ(l.field.asked.load(), spec.asked);
    }
}

TEST_F(KeywordListener, AnswersWithFieldsOpenTheDrawerWithTheEraseCount) {
    rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", true}});
    start_keyword_listener(rig.app, true);
    type(";addr\n");
    finish();
    EXPECT_TRUE(rig.picker_visible());
    const auto emitted = rig.web.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "picker-opened");  // the drawer first, then its snippet
    EXPECT_EQ(emitted[0].payload, (Json{{"view", nullptr}}));
    EXPECT_EQ(emitted[1].label, "picker");
    EXPECT_EQ(emitted[1].event, "expand-snippet");
    // Five characters of the keyword and one for Enter make 6. Nothing has been erased at this
    // point: the count goes to the page, which hands it back with its paste once the fields are
    // filled in.
    EXPECT_EQ(emitted[1].payload, (Json{{"erase", 6}, {"id", "s1"}}));
    EXPECT_TRUE(rig.input.events().empty());
}

TEST_F(KeywordListener, ThePagesPasteErasesNoMoreThanTheWaitingExpansionTyped) {
    rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", true}});
    // A handler that never calls back becomes a failed result with its own text, so a missing
    // answer cannot pass for a success or for the expected refusal.
    const auto paste = [&](uint64_t erase) {
        std::optional<Result<Json>> answer;
        invoke_handler(rig.app, {"picker"}, "paste_expansion", Json{{"text", "12 Main"}, {"erase", erase}},
                       [&](Result<Json> r) { answer = std::move(r); });
        return answer.value_or(Result<Json>(Error{"no answer"}));
    };
    // Shows the drawer before each attempt, because a paste that is accepted hides it. Finding it
    // still visible afterwards proves that the refusal came before any effect.
    const auto refused = [&](uint64_t erase, uint64_t typed) {
        (void)rig.web.show("picker");
        const Result<Json> answer = paste(erase);
        EXPECT_FALSE(answer.ok());
        if (!answer.ok()) {
            EXPECT_EQ(answer.error(), "The erase count " + std::to_string(erase) +
                                          " is more than the expansion typed (" + std::to_string(typed) + ")");
        }
        EXPECT_TRUE(rig.picker_visible());  // refused before anything happens
    };
    // With no expansion waiting, a page may erase nothing.
    refused(1, 0);
    (void)rig.web.hide("picker");  // a shown drawer would stop the expansion
    start_keyword_listener(rig.app, true);
    type(";addr\n");
    finish();
    ASSERT_EQ(snippets().size(), 1u);
    // Both refusals leave the waiting count as it was: the paste of exactly 6 below still goes
    // through.
    refused(40, 6);
    refused(7, 6);
    EXPECT_TRUE(rig.input.events().empty());
    ASSERT_TRUE(paste(6).ok());
    EXPECT_FALSE(rig.picker_visible());
    EXPECT_TRUE(rig.input.events().empty());  // from the paste's own worker
    // The command has returned already; the keys are sent by a separate worker, which runs here.
    // Six Backspaces and the three events of Ctrl+V make the nine.
    EXPECT_EQ(rig.run(), 1u);
    const Strings events = rig.input.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "click:Backspace"), 6);
    EXPECT_EQ(events.size(), 9u);
    // The paste took it: the same count is not given twice.
    refused(6, 0);
}

TEST_F(KeywordListener, FieldsWaitForTheDrawersPageToListenAndGiveUpInTime) {
    rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", true}});
    rig.host.answer("expandKeyword", Json{{"text", ""}, {"fields", true}});
    // The page is still loading: nothing is emitted until it listens.
    rig.web.set_listens("picker", "expand-snippet", false);
    start_keyword_listener(rig.app, true);
    type(";addr\n");
    // The page begins to listen during the second of the worker's waits.
    std::optional<size_t> before;
    // These callbacks run during the worker's first and second sleep. The first records that
    // nothing was emitted while the page was not listening, and the second lets it listen, so the
    // worker finds it ready after two sleeps and takes no third.
    rig.at_sleep(1, [&] { before = snippets().size(); });
    rig.at_sleep(2, [&] { rig.web.set_listens("picker", "expand-snippet", true); });
    finish();
    EXPECT_EQ(before, std::optional<size_t>(0));
    EXPECT_EQ(rig.clock.sleeps().size(), 2u);
    ASSERT_EQ(snippets().size(), 1u);
    EXPECT_EQ(snippets().at(0).payload, (Json{{"erase", 6}, {"id", "s1"}}));

    // A page that never listens: the keyword is given up after the wait.
    LogCapture log;
    rig.web.set_listens("picker", "expand-snippet", false);
    (void)rig.web.hide("picker");  // the user closed the drawer meanwhile
    start_keyword_listener(rig.app, true);
    type(";addr\n");
    // Taken before `finish()`, since the worker's waits pass on the fake clock inside that call.
    const auto waited_from = rig.clock.now();
    finish();
    EXPECT_EQ(log.lines(), Strings{"[expansion] the drawer's page did not listen for the snippet in time"});
    EXPECT_GE(rig.clock.now() - waited_from, kPageListenWait);
    EXPECT_EQ(snippets().size(), 1u);
    // The drawer opened in both rounds although the second snippet was never handed over: opening
    // it comes first, and the wait for its page follows.
    EXPECT_EQ(shown(), 2u);
}

TEST_F(KeywordListener, AnswersWithoutTextOrFieldsAndFailuresChangeNothing) {
    LogCapture log;
    rig.host.answer("expandKeyword", Json{{"text", ""}});
    rig.host.answer("expandKeyword", nullptr);
    rig.host.fail("expandKeyword", "That snippet is gone");
    rig.host.answer("expandKeyword", Json{{"text", "ok"}});
    start_keyword_listener(rig.app, true);
    // "fx" fires at its "x" all four times, and the answers are used up in order: no text, null, a
    // failure, then "ok". Only the failure is logged, and only the last one sends keys, two
    // Backspaces and a paste.
    type("fx fx fx fx");
    finish();
    EXPECT_EQ(expansions(), 4u);
    EXPECT_EQ(log.lines(), Strings{"[expansion] That snippet is gone"});
    EXPECT_EQ(rig.input.events(),
              (Strings{"click:Backspace", "click:Backspace", "down:Control", "char:v", "up:Control"}));
    EXPECT_EQ(shown(), 0u);
}

TEST_F(KeywordListener, AVisibleDrawerStopsTheExpansionAndForgetsTheKeyword) {
    (void)rig.web.show("picker");
    rig.host.always("expandKeyword", Json{{"text", ""}, {"fields", false}});
    start_keyword_listener(rig.app, true);
    // Counts how often the worker asked whether the drawer is visible. Each matched keyword costs
    // one look, so the count shows how many matches there were, including those that went no
    // further.
    const auto visibility_asked = [&] {
        size_t n = 0;
        for (const std::string& call : rig.web.calls()) n += call == "is_visible picker";
        return n;
    };
    // The user closes the drawer once the worker has looked at it for both
    // keywords; what was typed while it showed never fires later.
    rig.web.after_visibility_looks(2, [&] { (void)rig.web.hide("picker"); });
    type(";addr fx");
    // If the "fx" typed before had been kept for later, something could fire here, now that the
    // drawer is closed. Three looks and one expansion in total show that only the last ";addr "
    // did.
    type(" x");
    type(";addr ");
    finish();
    EXPECT_EQ(expansions(), 1u);
    EXPECT_EQ(visibility_asked(), 3u);
}

TEST_F(KeywordListener, APrivateCopyIsNeverSentWithTheKeyword) {
    rig.host.always("expandKeyword", Json{{"text", ""}, {"fields", false}});
    struct {
        const char* name;
        FakeClipboard::Offer offer;
    } specs[3];
    specs[0].name = "a password";
    specs[0].offer.text = "hunter2";
    // Text by itself is sent along with the keyword, as an earlier test shows. This extra
    // clipboard format beside the text is what holds it back.
    specs[0].offer.data["ExcludeClipboardContentFromMonitorProcessing"] = std::string(4, '\0');
    specs[1].name = "a picture";
    specs[1].offer.picture = Clipboard::EncodedPicture{};
    specs[2].name = "files";
    specs[2].offer.files = Strings{"/tmp/a"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(specs[i].name);
        rig.clipboard.set_offer(specs[i].offer);
        start_keyword_listener(rig.app, true);
        type("fx");
        finish();
        // The counts add up over the rounds because all three share one rig. The keyword is
        // expanded every time; only the content of the clipboard is kept out of the request.
        ASSERT_EQ(expansions(), i + 1);
        EXPECT_EQ(rig.host.calls_of("expandKeyword")[i].params.at("clipboard"), "");
    }
}

// ---- paste_expansion ------------------------------------------------------------------

TEST(PasteExpansionCommand, HidesTheDrawerAndPastesOverTheErasedCharacters) {
    PasteRig rig;
    // Set directly, so the command can be tested without a listener or a typed keyword. Left at
    // zero, the erase count of 2 would be refused.
    rig.app->feature<ExpansionState>().pending_erase = 2;  // a keyword of two characters waits for the page
    (void)rig.web.show("picker");
    std::optional<Result<Json>> answer;
    invoke_handler(rig.app, {"picker"}, "paste_expansion", Json{{"text", "Dear Ann"}, {"erase", 2}},
                   [&](Result<Json> r) { answer = std::move(r); });
    // The answer arrives before any key is sent, so success means that the paste was accepted, not
    // that the text has reached the application.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_TRUE(answer->value().is_null());
    EXPECT_FALSE(rig.picker_visible());
    EXPECT_TRUE(rig.input.events().empty());
    EXPECT_EQ(rig.run(), 1u);
    // The first sleep comes before the first key, which gives the hidden drawer time to hand the
    // focus back.
    EXPECT_EQ(rig.clock.sleeps().front(), kExpansionDelay);
    EXPECT_EQ(rig.input.events(),
              (Strings{"click:Backspace", "click:Backspace", "down:Control", "char:v", "up:Control"}));
}

TEST(PasteExpansionCommand, ABadEraseCountFailsBeforeTheDrawerHides) {
    // A negative number, a fraction and a string: none of them is a count, and each must be
    // refused rather than converted.
    for (const Json& erase : {Json(-1), Json(1.5), Json("2")}) {
        SCOPED_TRACE(erase.dump());
        PasteRig rig;
        (void)rig.web.show("picker");
        std::optional<Result<Json>> answer;
        invoke_handler(rig.app, {"picker"}, "paste_expansion", Json{{"text", "x"}, {"erase", erase}},
                       [&](Result<Json> r) { answer = std::move(r); });
        ASSERT_TRUE(answer && !answer->ok());
        // The name in backticks tells this refusal from the one for a count above the waiting
        // expansion, whose message has no backticks. It has to come from reading the argument.
        EXPECT_NE(answer->error().find("`erase`"), std::string::npos) << answer->error();
        EXPECT_TRUE(rig.picker_visible());
    }
}

}  // namespace
}  // namespace qf
