// SPDX-License-Identifier: MIT
// The tray's status rows: which host requests each row sends, the notices of
// their outcomes, the rows that are dropped, and the log line of a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/app.h"
#include "core/l10n.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "notice_shell.h"
#include "keys/hotkeys.h"
#include "tray/tray_actions.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

// Feeds row ids to handle_tray_action and compares the host requests, notices and log lines that
// result. The fixture wires one App to fakes, with `host` as the standing host; a test that needs
// other answers points app->host at a FakeHost of its own and puts `host` back before that one is
// destroyed. Notices run on queued threads, so tests read them through shown(), which drains the
// queue with settle() first. The web fake keeps the notices of a whole test, so later checks count
// from the earlier ones.
class TrayActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is not part of the app, so texts left by another test would change the English
        // notices expected here.
        replace_translation_table({});
        app->host = &host;
        app->platform.clock = &clock;
        web.install(app->platform);
        app->platform.clipboard = &clipboard;
        app->platform.global_shortcuts = &registrar;
        app->platform.threads = &threads;
        // `always` is a standing answer, while `answer` and `fail` are used up one call at a time,
        // in the order they were set.
        for (const char* method : {"setSetting", "pauseFor", "stackCollect", "stackClear", "slotClear"})
            host.always(method, nullptr);
    }
    void TearDown() override {
        // Must run while the fakes still exist: a queued notice thread holds the app, and through
        // it pointers to them.
        settle();
        replace_translation_table({});
    }

    // Runs every notice card to its end (their waits jump on the fake
    // clock), so the cards built are all there is.
    void settle() {
        threads.run_all();
        // One owner means the fixture's own handle; a thread that still kept a copy would raise
        // the count.
        ASSERT_EQ(app.use_count(), 1);
    }
    // Registers the stack's shortcut as `combo` (none: no shortcut at all),
    // as the hotkeys module does from the host's list.
    void register_stack_shortcut(const std::optional<std::string>& combo) {
        // A host of its own answers here, so the calls made by apply_hotkeys do not show up among
        // the requests a test compares.
        FakeHost lists;
        Json list = Json::array();
        if (combo) list.push_back({{"action", "stackNext"}, {"fallback", *combo}});
        lists.answer("hotkeys", list);
        lists.always("setHotkeysActive", nullptr);
        app->host = &lists;
        apply_hotkeys(app);
        // `lists` is destroyed on return. This also means that a test must set its own host after
        // calling this, not before.
        app->host = &host;
    }
    // The notices shown, once every card ran out.
    Strings shown() {
        settle();
        return web.notices();
    }

    // Each call as "method params".
    Strings requests() {
        Strings out;
        for (const auto& call : host.calls()) out.push_back(call.method + " " + call.params.dump());
        return out;
    }

    FakeHost host;
    FakeClock clock;
    NoticeWebShell web;
    FakeClipboard clipboard;
    FakeGlobalShortcuts registrar;
    FakeThreads threads;
    // Declared last, so destroyed first, while the fakes its platform points to are still there.
    AppHandle app = std::make_shared<App>();
};

TEST(UnsignedDecimal, DigitsWithAnOptionalPlusThatFitIn64Bits) {
    struct {
        const char* text;
        // Nothing means the text is refused, which is not the same as the value 0.
        std::optional<uint64_t> value;
    } specs[] = {
        {"15", 15},
        {"+30", 30},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one past the top
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", std::nullopt},
        {"1h", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.text);
        EXPECT_EQ(parse_unsigned_decimal(spec.text), spec.value);
    }
}

TEST_F(TrayActionsTest, PauseRowsWriteThePauseAndShowNothing) {
    struct {
        const char* id;
        // Compared as dumped text, so the JSON type counts too: minutes must be the number 15, not
        // the string "15". An empty list means that the row sends nothing.
        Strings requests;
    } specs[] = {
        {"pause:resume", {R"(setSetting {"key":"capturePaused","value":false})"}},
        {"pause:on", {R"(setSetting {"key":"capturePaused","value":true})"}},
        {"pause:15", {R"(pauseFor {"minutes":15})"}},
        {"pause:+480", {R"(pauseFor {"minutes":480})"}},
        {"pause:18446744073709551615", {R"(pauseFor {"minutes":18446744073709551615})"}},
        {"pause:", {}},
        {"pause:abc", {}},
        {"pause:18446744073709551616", {}},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.id);
        // A fresh host for each row, so its call list holds that row's requests alone.
        FakeHost local;
        local.always("setSetting", nullptr);
        local.always("pauseFor", nullptr);
        app->host = &local;
        handle_tray_action(app, spec.id);
        Strings got;
        for (const auto& call : local.calls()) got.push_back(call.method + " " + call.params.dump());
        EXPECT_EQ(got, spec.requests);
        app->host = &host;
    }
    // Notices add up over the test, so one check after the loop covers all the rows.
    EXPECT_TRUE(shown().empty());
}

TEST_F(TrayActionsTest, SlotRowSavesWithTheKeySchemeTheHostReports) {
    FakeClipboard::Offer offer;
    offer.text.emplace("to save");  // not assigned: GCC 12 at -Os warns falsely (-Wmaybe-uninitialized)
    clipboard.set_offer(offer);
    host.always("slotSave", Json::object());
    // One "slots" result is queued for each of the next three saves: a known scheme, a value of
    // the wrong type, and a failure. Only the first puts keys into the notice, but the save goes
    // ahead in all three cases.
    host.answer("slots", {{"keys", "ctrlShift"}});
    handle_tray_action(app, "slot:3");
    host.answer("slots", {{"keys", 7}});
    handle_tray_action(app, "slot:4");
    host.fail("slots", "The host process stopped");
    // The plus sign is accepted and dropped: the request carries 5 and the notice says Slot 5. The
    // two ids after it hold no number and save nothing.
    handle_tray_action(app, "slot:+5");
    handle_tray_action(app, "slot:");
    handle_tray_action(app, "slot:x");
    Strings saved;
    for (const auto& call : host.calls_of("slotSave")) saved.push_back(call.params.dump());
    EXPECT_EQ(saved, (Strings{R"({"slot":3,"text":"to save"})", R"({"slot":4,"text":"to save"})",
                              R"({"slot":5,"text":"to save"})"}));
    // The notices name the keys of the scheme in force; without one, none.
    // Each shows on a thread of its own, so in any order.
    Strings notices = shown();
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (Strings{"Saved to Slot 3 · paste anywhere with Ctrl Shift 3", "Saved to Slot 4",
                                "Saved to Slot 5"}));
}

TEST_F(TrayActionsTest, ClearAllSlotsClearsOneToNineAndSaysSoOnlyWhenAllWent) {
    handle_tray_action(app, "slots:clear");
    Strings expected;
    for (int n = 1; n <= 9; ++n) expected.push_back("slotClear {\"slot\":" + std::to_string(n) + "}");
    // The whole list is compared, so the slots must go in ascending order with no other request in
    // between.
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(shown(), Strings{"Cleared all slots"});

    LogCapture log;
    FakeHost failing;
    // Three successes and then one failure, so the row gets as far as slot 4.
    for (int n = 1; n <= 3; ++n) failing.answer("slotClear", nullptr);
    failing.fail("slotClear", "The host did not answer slotClear");
    app->host = &failing;
    handle_tray_action(app, "slots:clear");
    EXPECT_EQ(failing.calls().size(), 4u);  // the ones after the failure are not tried
    // This one notice is from the successful run above; the failed run adds none.
    EXPECT_EQ(shown().size(), 1u);
    EXPECT_EQ(log.lines(), Strings{"[tray] slots:clear: The host did not answer slotClear"});
    // TearDown runs after `failing` is gone, so the app must not point to it any more.
    app->host = &host;
}

TEST_F(TrayActionsTest, StackRowsAndTheirNotices) {
    struct {
        const char* name;
        const char* id;
        std::optional<Json> stack;  // the host's "stack" answer; none: it fails
        // "ctrl+alt+s" appears in the notice as Ctrl+Alt+S; without a shortcut the words "its
        // shortcut" take its place.
        std::optional<std::string> shortcut;  // the stack's, as the host lists it
        Strings requests;  // after the "stack" question
        std::string notice;
    } specs[] = {
        {"clear", "stack:clear", Json(), {}, {"stackClear {}"}, "Paste Stack cleared"},
        {"order from fifo", "stack:order", Json{{"order", "fifo"}}, {},
         {R"(setSetting {"key":"pasteStackOrder","value":"lifo"})"}, "Paste Stack: Stack (newest pastes first)"},
        {"order from lifo", "stack:order", Json{{"order", "lifo"}}, {},
         {R"(setSetting {"key":"pasteStackOrder","value":"fifo"})"}, "Paste Stack: Queue (oldest pastes first)"},
        {"order unknown", "stack:order", std::nullopt, {},
         {R"(setSetting {"key":"pasteStackOrder","value":"fifo"})"}, "Paste Stack: Queue (oldest pastes first)"},
        {"stop", "stack:collect", Json{{"collecting", true}}, {}, {R"(stackCollect {"on":false})"}, "Stopped collecting"},
        {"start", "stack:collect", Json{{"collecting", "yes"}}, std::string("ctrl+alt+s"),
         {R"(stackCollect {"on":true})"}, "Collecting: copy a few things, then Ctrl+Alt+S to paste them newest-first"},
        {"start without shortcut", "stack:collect", std::nullopt, {}, {R"(stackCollect {"on":true})"},
         "Collecting: copy a few things, then its shortcut to paste them newest-first"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        FakeHost local;
        for (const char* method : {"setSetting", "stackCollect", "stackClear"}) local.always(method, nullptr);
        // The answer decides the direction. "fifo" switches to "lifo", while "lifo" and a failed
        // question both give "fifo". Collecting stops on the boolean true; the string "yes" counts
        // as not collecting, so that row starts it.
        if (spec.stack)
            local.answer("stack", *spec.stack);
        else
            local.fail("stack", "The host process stopped");
        // Has to come before app->host is set to `local`, because it leaves app->host at `host`.
        // It runs for rows without a shortcut too, which clears the one a previous row registered.
        register_stack_shortcut(spec.shortcut);
        app->host = &local;
        // Earlier rows' notices are still in the list, so the row is judged by the one it adds.
        const size_t before = shown().size();
        handle_tray_action(app, spec.id);
        Strings got;
        for (const auto& call : local.calls())
            if (call.method != "stack") got.push_back(call.method + " " + call.params.dump());
        EXPECT_EQ(got, spec.requests);
        ASSERT_EQ(shown().size(), before + 1);
        EXPECT_EQ(shown().back(), spec.notice);
        app->host = &host;
    }
}

TEST_F(TrayActionsTest, AFailedRequestIsLoggedWithTheRowAndShowsNothing) {
    LogCapture log;
    FakeHost failing;
    // The question succeeds, so stack:collect goes on to its stackCollect request, and that is the
    // one that fails.
    failing.always("stack", Json{{"collecting", false}});
    // One failure for each method is enough, since the four rows below each use a different one.
    for (const char* method : {"setSetting", "pauseFor", "stackCollect", "stackClear"})
        failing.fail(method, "The host process stopped");
    app->host = &failing;
    for (const char* id : {"pause:resume", "pause:60", "stack:collect", "stack:clear"}) handle_tray_action(app, id);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(log.lines(), (Strings{"[tray] pause:resume: The host process stopped", "[tray] pause:60: The host process stopped",
                                    "[tray] stack:collect: The host process stopped",
                                    "[tray] stack:clear: The host process stopped"}));
    app->host = &host;
    // Ids no row has: nothing at all.
    for (const char* id : {"slots", "stack", "pause", "stack:Clear", "Slots:clear"}) handle_tray_action(app, id);
    // `host` served no earlier row of this test, so an empty call list speaks for these five ids.
    // "stack:Clear" and "Slots:clear" show that case matters.
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
}  // namespace qf
