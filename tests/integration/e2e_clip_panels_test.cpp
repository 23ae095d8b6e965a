// SPDX-License-Identifier: MIT
// Edit before paste and Type instead of paste in the real app and host under
// a private Xvfb with openbox, keys pressed with xdotool: the drawer opens
// over a small X11 application; Ctrl+E edits the chosen clip and
// Ctrl+Return pastes the edited text into the application, the history
// keeping the clip as it was; the action bar's Type instead of paste types
// the clip into the application key by key; a clip marked to burn is gone
// after its paste, not stored again from the paste's own clipboard write.
// A text clip just under the capture limit opens in Peek and in Transform's
// preview with a line under its beginning saying how much is left out,
// Escape closes the panel, and a search typed right after is made; what the
// page shows is read through the accessibility service, as a screen reader
// reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json.h"
#include "integration/support/big_clip.h"
#include "integration/support/key_target.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"
#include "integration/support/text_client.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClip = "panel base words";

class ClipPanels : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = XSession::start(XSessionOptions::desktop());
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        const auto seeded =
            seed_store(*session, {welcome_seen_request(), Json{{"method", "copied"}, {"params", {{"text", kClip}}}}});
        ASSERT_TRUE(seeded.ok()) << seeded.error();
        auto running = RunningApp::start(*session);
        ASSERT_TRUE(running.ok()) << running.error();
        app = std::move(running.value());
        ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
        auto client_started = TextClient::start(*session);
        ASSERT_TRUE(client_started.ok()) << client_started.error();
        client = std::move(client_started.value());
        ASSERT_TRUE(client->wait_for_text("", 30s)) << client->text();
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }
    bool key(const std::string& keys) { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }
    bool type(const std::string& text) { return run({"xdotool", "type", "--delay", "40", text}).exit_code == 0; }

    size_t asked(const std::string& method) const {
        const std::string what = "\"method\":\"" + method + "\"";
        const std::string sent = app->to_host();
        size_t n = 0;
        for (size_t at = sent.find(what); at != std::string::npos; at = sent.find(what, at + what.size())) ++n;
        return n;
    }

    // Opens the drawer over the client and waits until its rows are in.
    void open_drawer() {
        const size_t pages = asked("drawerPage");
        const bool shown = eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+alt+v"));
                return eventually([&] { return app->drawer_visible(); }, 3s);
            },
            30s);
        ASSERT_TRUE(shown) << app->err();
        ASSERT_TRUE(eventually([&] { return asked("drawerPage") > pages; }, 60s)) << app->err();
        // The answer still has to cross into the page and be drawn.
        std::this_thread::sleep_for(700ms);
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<RunningApp> app;
    std::unique_ptr<TextClient> client;
};

TEST_F(ClipPanels, EditBeforePastePastesTheEditedTextIntoTheApplication) {
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    const size_t reads = asked("content");
    ASSERT_TRUE(key("ctrl+e"));
    ASSERT_TRUE(eventually([&] { return asked("content") > reads; }, 30s)) << app->to_host();
    std::this_thread::sleep_for(500ms);
    // The caret starts at the beginning of the text.
    ASSERT_TRUE(type("edited "));
    ASSERT_TRUE(key("ctrl+Return"));
    EXPECT_TRUE(client->wait_for_text(std::string("edited ") + kClip, 60s))
        << "the client reads \"" << client->text() << "\"; app: " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
    EXPECT_NE(app->to_host().find(R"("text":"edited panel base words")"), std::string::npos) << app->to_host();
    // The history keeps the clip as it was.
    EXPECT_EQ(app->to_host().find(R"("method":"replaceClipText")"), std::string::npos);
}

TEST_F(ClipPanels, TypeInsteadOfPasteTypesTheClipIntoTheApplication) {
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    ASSERT_TRUE(key("ctrl+k"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(type("type instead"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(client->wait_for_text(kClip, 30s)) << "the client reads \"" << client->text() << "\"; app: " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
}

// A clip marked to burn leaves with its paste. The paste writes its text to
// the clipboard, and the app's own listener captures that write: it once
// came back as a new, unmarked clip with the same text.
TEST_F(ClipPanels, ABurnedClipIsGoneAfterItsPaste) {
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    // Burn after paste from the action bar, then Return pastes the clip.
    const size_t pages = asked("drawerPage");
    ASSERT_TRUE(key("ctrl+k"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(type("burn after"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(eventually([&] { return asked("setBurn") > 0 && asked("drawerPage") > pages; }, 30s)) << app->to_host();
    std::this_thread::sleep_for(700ms);  // the reloaded rows drawn
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(client->wait_for_text(kClip, 60s)) << "the client reads \"" << client->text() << "\"; app: " << app->err();
    // The paste's own write comes back to the host as a copy, which it drops.
    ASSERT_TRUE(eventually([&] { return asked("copied") > 0; }, 30s)) << app->to_host();
    const RunOutcome found = app->client({"search", "panel base"});
    EXPECT_EQ(found.out.find(kClip), std::string::npos) << found.out;
}

// A text of 7,900,000 characters, under the capture limit of 8,000,000:
// laid out whole, it held WebKit's page for tens of seconds, Escape and
// typing included. A panel draws its first 20,000 characters.
// The line under the part drawn: 7,900,000 - 20,000 characters left out.
constexpr const char* kLeftOut = "\u2026 7,880,000 more characters";
// Generous: the machine is shared and loaded, and WebKit lays the page out
// on one thread.
constexpr auto kDrawnLimit = 60s;

Json copied(const std::string& text) { return Json{{"method", "copied"}, {"params", {{"text", text}}}}; }

class BigClipPanels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start({copied(big_text())}, true)); }

    // Starts the app on a store that got `seeds` (after the welcome), and
    // with `drawer` opens the drawer and waits until its first card is drawn.
    void start(const std::vector<Json>& seeds, bool drawer) {
        auto started = XSession::start(XSessionOptions::typing_desktop());
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        std::vector<Json> requests = {welcome_seen_request()};
        requests.insert(requests.end(), seeds.begin(), seeds.end());
        const auto seeded = seed_store(*session, requests);
        ASSERT_TRUE(seeded.ok()) << seeded.error();
        auto running = RunningApp::start_in(session->home(), accessible_environment(*session));
        ASSERT_TRUE(running.ok()) << running.error();
        app = std::move(running.value());
        ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
        if (drawer) {
            ASSERT_NO_FATAL_FAILURE(open_drawer());
        }
    }

    void open_drawer() {
        ASSERT_EQ(app->client({"open"}).exit_code, 0);
        ASSERT_TRUE(eventually([&] { return app->drawer_visible(); }, 60s)) << app->err();
        // The clip's card drawn: the page has its rows and listens for keys.
        ASSERT_TRUE(find_text_on_screen(*session, "The quick brown fox", kDrawnLimit)) << app->err();
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }
    bool key(const std::string& keys) const { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }
    bool type(const std::string& text) const { return run({"xdotool", "type", "--delay", "40", text}).exit_code == 0; }

    bool asked(const std::string& what) const { return app->to_host().find(what) != std::string::npos; }
    size_t times_asked(const std::string& what) const { return occurrences(app->to_host(), what); }

    // Runs an action of the selected clip from the action bar.
    void run_action(const std::string& title) {
        ASSERT_TRUE(key("ctrl+k"));
        ASSERT_TRUE(find_on_screen(*session, ATSPI_ROLE_DIALOG, "Actions", kDrawnLimit)) << "no action bar";
        ASSERT_TRUE(type(title));
        ASSERT_TRUE(key("Return"));
    }

    // Escape closes the open panel: a search typed right after it reaches
    // the search field (an open panel takes every key) and is made, and the
    // line the panel showed is gone.
    void escape_then_search() {
        ASSERT_TRUE(key("Escape"));
        ASSERT_TRUE(type("riverbank"));
        EXPECT_TRUE(eventually([&] { return asked(R"("query":"riverbank")"); }, kDrawnLimit)) << app->to_host();
        EXPECT_FALSE(find_text_on_screen(*session, kLeftOut, 0s)) << "the panel still shows";
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<RunningApp> app;
};

TEST_F(BigClipPanels, PeekAtAClipAtTheLimitSaysHowMuchItLeavesOutAndEscapeClosesIt) {
    ASSERT_TRUE(key("ctrl+y"));
    ASSERT_TRUE(eventually([&] { return asked(R"("method":"peek")"); }, kDrawnLimit)) << app->to_host();
    EXPECT_TRUE(find_text_on_screen(*session, kLeftOut, kDrawnLimit)) << "no Peek with its left-out line";
    ASSERT_NO_FATAL_FAILURE(escape_then_search());
}

TEST_F(BigClipPanels, TransformPreviewsTheBeginningOfAClipAtTheLimitAndEscapeClosesIt) {
    ASSERT_TRUE(key("ctrl+k"));
    ASSERT_TRUE(find_on_screen(*session, ATSPI_ROLE_DIALOG, "Actions", kDrawnLimit)) << "no action bar";
    ASSERT_TRUE(type("transform"));
    ASSERT_TRUE(key("Return"));
    // The first transform, UPPERCASE, keeps the length.
    ASSERT_TRUE(eventually([&] { return asked(R"("method":"transform")"); }, kDrawnLimit)) << app->to_host();
    EXPECT_TRUE(find_text_on_screen(*session, kLeftOut, kDrawnLimit)) << "no preview with its left-out line";
    EXPECT_TRUE(find_text_on_screen(*session, "THE QUICK BROWN FOX", 0s)) << "the preview shows no beginning";
    ASSERT_NO_FATAL_FAILURE(escape_then_search());
}

// Compare of the clip at the limit with a short one: 110,000 rows, each
// drawn as a line of its own, once held the page for 33 to 48 s and lost the
// keys typed meanwhile. The panel shows the rows of the first 20,000
// characters and says how much it leaves out.
class BigClipCompare : public BigClipPanels {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start({copied(big_text(0, true)), copied("a short riverbank note")}, true));
    }
};

TEST_F(BigClipCompare, CompareWithAShortClipShowsItsBeginningAndTheKeysAfterReachTheSearch) {
    // The short clip is the first row: mark it and the clip at the limit under it.
    ASSERT_TRUE(key("ctrl+m"));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("ctrl+m"));
    ASSERT_TRUE(key("ctrl+shift+x"));
    ASSERT_TRUE(eventually([&] { return asked(R"("method":"compare")"); }, kDrawnLimit)) << app->to_host();
    // The short clip's row (22 characters), then 109,722 rows of 71 and one of
    // 16, each with its mark, blank and line break: 8,119,472; 20,000 shown.
    EXPECT_TRUE(find_text_on_screen(*session, "\u2026 8,099,472 more characters", kDrawnLimit)) << "no Compare with its left-out line";
    EXPECT_TRUE(find_text_on_screen(*session, "\u2212 a short riverbank note", 0s)) << "no row of the first marked";
    EXPECT_TRUE(find_text_on_screen(*session, "+ The quick brown fox", 0s)) << "no row of the second marked";
    ASSERT_NO_FATAL_FAILURE(escape_then_search());
}

// Fix spelling on a clip at the limit takes seconds (a suggestion for each
// misspelled word): its panel says at once that it is working, and once the
// user has gone elsewhere (the drawer closed, a new search), its result is
// dropped; it once opened over the later search with Paste focused, where
// Return would have pasted the clip into the application in front.
class BigClipSpelling : public BigClipPanels {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start({copied(big_text(400))}, true)); }
};

TEST_F(BigClipSpelling, FixSpellingSaysItWorksAndItsResultNeverOpensOverALaterSearch) {
    // Once to the end, to know how long the checking takes on this machine
    // now; the panel says at once that it is working.
    auto began = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(run_action("fix spelling"));
    EXPECT_TRUE(find_text_on_screen(*session, "Working\u2026", kDrawnLimit)) << "nothing says it is working";
    ASSERT_TRUE(find_on_screen(*session, ATSPI_ROLE_DIALOG, "Spelling fixed", 300s)) << "no result";
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(eventually([&] { return !find_on_screen(*session, ATSPI_ROLE_DIALOG, "Spelling fixed", 0s); }, kDrawnLimit));

    // Again; while it works, the user closes the drawer, opens it again and searches.
    began = std::chrono::steady_clock::now();
    const size_t reads = times_asked(R"("method":"content")");
    ASSERT_NO_FATAL_FAILURE(run_action("fix spelling"));
    ASSERT_TRUE(eventually([&] { return times_asked(R"("method":"content")") > reads; }, kDrawnLimit)) << app->to_host();
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("Escape"));
            return eventually([&] { return !app->drawer_visible(); }, 2s);
        },
        kDrawnLimit));
    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return app->drawer_visible(); }, kDrawnLimit)) << app->err();
    ASSERT_TRUE(find_text_on_screen(*session, "The quick brown fox", kDrawnLimit)) << app->err();
    ASSERT_TRUE(type("riverbank"));
    ASSERT_TRUE(eventually([&] { return asked(R"("query":"riverbank")"); }, kDrawnLimit)) << app->to_host();
    // Twice as long as the checking took, and more: no result opens.
    const auto until = began + 2 * took + 10s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(find_on_screen(*session, ATSPI_ROLE_DIALOG, "Spelling fixed", 0s)) << "the old result opened";
        std::this_thread::sleep_for(500ms);
    }
}

// A click on a pinned clip at the limit in the Quick Palette takes seconds
// to reach the clipboard: its title says at once that it is copying.
class BigClipPalette : public BigClipPanels {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start({copied(big_text()), Json{{"method", "pin"}, {"params", {{"id", "1"}, {"on", true}}}},
                                       Json{{"method", "setSetting"}, {"params", {{"key", "quickPalette"}, {"value", true}}}}},
                                      false));
    }
};

TEST_F(BigClipPalette, AClickOnAPinnedClipAtTheLimitSaysCopyingBeforeCopied) {
    const auto row = find_on_screen(*session, ATSPI_ROLE_PUSH_BUTTON, "The quick brown fox", 90s);
    ASSERT_TRUE(row) << "no palette row; app: " << app->err();
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(row->centre_x()), std::to_string(row->centre_y()), "click", "1"}).exit_code == 0);
    ASSERT_TRUE(eventually([&] { return asked(R"("method":"paletteUse")"); }, kDrawnLimit)) << app->to_host();
    // The title line says one thing at a time: "Copying…" shows before "Copied".
    EXPECT_TRUE(find_text_on_screen(*session, "Copying\u2026", kDrawnLimit)) << "nothing says it is copying";
    EXPECT_TRUE(find_text_on_screen(*session, "Copied. Press Ctrl V to paste", kDrawnLimit)) << "never copied";
}

// Return on a clip at the limit takes seconds before the drawer hides (its
// "Pasting…" shows only then, while the page is too busy for the
// accessibility tree to be read): a second Return meanwhile pastes nothing
// more. Replace clip of Transform's long output says at once that
// it works, and a Return meanwhile neither replaces again nor pastes.
class BigClipPaste : public BigClipPanels {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start({copied(big_text())}, false));
        target = std::make_unique<KeyTarget>(session->display(), true);
        ASSERT_TRUE(eventually([&] { return target->focused(); }, 30s));
        ASSERT_NO_FATAL_FAILURE(open_drawer());
    }

    std::unique_ptr<KeyTarget> target;
};

TEST_F(BigClipPaste, ASecondReturnBeforeTheDrawerHidesPastesNothingMore) {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(run({"xdotool", "key", "Return", "sleep", "0.3", "key", "Return"}).exit_code == 0);
    ASSERT_TRUE(eventually([&] { return !target->pastes().empty(); }, kDrawnLimit)) << app->err();
    const auto took = std::chrono::steady_clock::now() - began;
    // Twice as long as the paste took, and more: no second paste comes.
    std::this_thread::sleep_for(took + 10s);
    const auto pastes = target->pastes();
    ASSERT_EQ(pastes.size(), 1u) << "pasted " << pastes.size() << " times";
    EXPECT_EQ(pastes[0].size(), kBigChars);
    EXPECT_EQ(pastes[0].rfind(kBigLine, 0), 0u) << pastes[0].substr(0, 200);
    EXPECT_EQ(times_asked(R"("method":"use")"), 1u) << "the clip was read for a second paste";
}

TEST_F(BigClipPaste, ReplaceClipSaysAtOnceThatItWorksAndAReturnMeanwhileDoesNothingMore) {
    ASSERT_NO_FATAL_FAILURE(run_action("transform"));
    ASSERT_TRUE(find_text_on_screen(*session, kLeftOut, kDrawnLimit)) << "no preview";
    const auto button = find_on_screen(*session, ATSPI_ROLE_PUSH_BUTTON, "Replace clip", kDrawnLimit);
    ASSERT_TRUE(button) << "no Replace clip";
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(button->centre_x()), std::to_string(button->centre_y()),
                     "click", "1", "sleep", "0.3", "key", "Return"})
                    .exit_code == 0);
    EXPECT_TRUE(find_text_on_screen(*session, "Working…", kDrawnLimit)) << "nothing says it works";
    // The drawer reads its rows again once the host has the new text ("Clip
    // replaced" shows then for two seconds, while the page is too busy for
    // the accessibility tree to be read).
    EXPECT_TRUE(eventually([&] { return app->from_host().find(R"("preview":"THE QUICK BROWN FOX)") != std::string::npos; },
                           2 * kDrawnLimit))
        << "never replaced";
    EXPECT_EQ(times_asked(R"("method":"replaceClipText")"), 1u);
    EXPECT_FALSE(asked(R"("method":"use")")) << "the Return meanwhile pasted";
    EXPECT_TRUE(target->pastes().empty());
}

}  // namespace
}  // namespace qf::test
