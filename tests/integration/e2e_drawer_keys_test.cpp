// SPDX-License-Identifier: MIT
// The drawer's search keys as WebKitGTK delivers them, in the real app and
// host under a private Xvfb with openbox, pressed with xdotool:
// - Shift+Tab (the keysym ISO_Left_Tab, which reaches the page with no key
//   name, only the key's code) steps the filter suggestions back;
// - while the suggestion list shows, the drawer's own keys still work;
// - words typed as soon as the reopened drawer has the focus are kept whole;
// - a pop-up open when the open key hides the drawer does not outlive it;
// - in the action bar Shift+Tab lights the chip before, and the focus never
//   reaches the cards behind the shade.
// Each search the page makes is a `drawerPage` request whose query the test reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class DrawerSearchKeys : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_seeded(XSessionOptions::typing_desktop(),
                                             {welcome_seen_request(), Json{{"method", "copied"}, {"params", {{"text", "lime pie"}}}}}));
        ASSERT_NO_FATAL_FAILURE(open_drawer());
        ASSERT_TRUE(eventually([&] { return app->from_host().find("\"preview\":\"lime pie\"") != std::string::npos; }, 60s))
            << app->err();
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }
    bool key(const std::string& keys) { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }

    // How many searches for exactly `query` the page has made.
    size_t searches(const std::string& query) const {
        return count_of(app->to_host(), "\"query\":" + json_dump(Json(query)));
    }

    // Types `text` into the search field, which has the focus once the page
    // is up; typed again until the page searches for it (keys typed before
    // the page listens are lost).
    void type_search(const std::string& text) {
        const bool searched = eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+a"));
                EXPECT_EQ(run({"xdotool", "type", "--delay", "30", text}).exit_code, 0);
                return eventually([&] { return searches(text) > 0; }, 3s);
            },
            30s);
        ASSERT_TRUE(searched) << app->to_host();
    }

};

TEST_F(DrawerSearchKeys, TabAppliesTheSuggestionsInTurnAndShiftTabStepsBack) {
    ASSERT_NO_FATAL_FAILURE(type_search("li"));
    // Each step waits for its search, so no press is taken before the last one landed.
    const struct {
        const char* keys;
        const char* query;
        size_t times;
    } steps[] = {{"Tab", "type:url ", 1}, {"Tab", "has:link ", 1}, {"shift+Tab", "type:url ", 2}};
    for (const auto& step : steps) {
        ASSERT_TRUE(key(step.keys));
        ASSERT_TRUE(eventually([&] { return searches(step.query) >= step.times; }, 30s))
            << step.keys << " should search for \"" << step.query << "\": " << app->to_host();
    }
    EXPECT_EQ(searches("has:link "), 1u) << app->to_host();
}

TEST_F(DrawerSearchKeys, TheDrawersKeysWorkWhileTheSuggestionsShow) {
    // "li" shows type:url and has:link under the field; Ctrl+1 pastes the first row.
    ASSERT_NO_FATAL_FAILURE(type_search("li"));
    ASSERT_TRUE(key("ctrl+1"));
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    EXPECT_NE(app->to_host().find(R"("method":"use")"), std::string::npos) << app->to_host();
}

// Words typed the moment the reopened drawer has the focus are the search,
// first letter included: the open key's Ctrl and Alt, which the page saw as
// the drawer hid, once left its view deaf to the next key; and the page hears
// of the opening (search cleared) before the keys come.
TEST_F(DrawerSearchKeys, WordsTypedAsSoonAsTheDrawerHasTheFocusAreTheSearch) {
    ASSERT_NO_FATAL_FAILURE(type_search("li"));
    ASSERT_TRUE(key("ctrl+alt+v"));
    ASSERT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    ASSERT_TRUE(key("ctrl+alt+v"));
    ASSERT_TRUE(eventually([&] { return run({"xdotool", "getwindowfocus", "getwindowname"}).out == "Quillfern\n"; }, 60s))
        << app->err();
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "pie"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return searches("pie") > 0; }, 30s)) << app->to_host();
    EXPECT_EQ(searches("lipie"), 0u) << app->to_host();
}

// Shift+Tab from the bar's first chip wraps to its last, Clipboard undo,
// which Return runs (the host is asked for the previous clipboard). Space
// between goes to the filter: on a card's Delete behind the shade it once
// deleted the clip while the bar stayed open.
TEST_F(DrawerSearchKeys, ShiftTabInTheActionBarLightsTheChipBeforeAndStaysInTheBar) {
    // A search that has come back and been drawn: the page has its keys and the clip is selected.
    const auto drawn = [&] { return count_of(app->from_host(), "\"preview\":\"lime pie\""); };
    const size_t before = drawn();
    ASSERT_NO_FATAL_FAILURE(type_search("lime"));
    ASSERT_TRUE(eventually([&] { return drawn() > before; }, 30s)) << app->from_host();
    for (const char* keys : {"ctrl+k", "shift+Tab", "space", "shift+Tab", "Return"}) ASSERT_TRUE(key(keys)) << keys;
    EXPECT_TRUE(eventually([&] { return app->to_host().find(R"("method":"previous")") != std::string::npos; }, 30s))
        << app->to_host();
    EXPECT_EQ(app->to_host().find(R"("method":"use")"), std::string::npos) << "the bar pasted instead";
    EXPECT_EQ(app->to_host().find(R"("method":"delete")"), std::string::npos) << app->to_host();
    EXPECT_TRUE(app->drawer_visible());
}

// A pop-up owns the drawer's keys while it shows. One open when the open key
// hides the drawer is gone at the next opening: Ctrl+1 pastes again.
TEST_F(DrawerSearchKeys, APopupOpenWhenTheDrawerHidesIsGoneAtTheNextOpening) {
    const auto asked = [&](const std::string& method) { return count_of(app->to_host(), "\"method\":\"" + method + "\""); };
    // Ctrl+/ asks for the shortcuts (as the shell does at start) and shows them in a pop-up.
    const size_t shortcut_asks = asked("hotkeys");
    const size_t shortcuts_told = count_of(app->from_host(), "\"combo\":");
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+slash"));
            return eventually([&] { return asked("hotkeys") > shortcut_asks; }, 3s);
        },
        60s))
        << app->to_host();
    // Answered: the pop-up shows once the page has the answer, before or after the hiding.
    ASSERT_TRUE(eventually([&] { return count_of(app->from_host(), "\"combo\":") > shortcuts_told; }, 30s));
    ASSERT_TRUE(key("ctrl+alt+v"));
    ASSERT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    const size_t loads = asked("drawerPage");
    ASSERT_TRUE(key("ctrl+alt+v"));
    ASSERT_TRUE(eventually([&] { return app->drawer_visible() && asked("drawerPage") > loads; }, 60s)) << app->err();
    // Pressed again until it lands: a key pressed before the window has the focus is lost.
    const bool pasted = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+1"));
            return eventually([&] { return asked("use") > 0; }, 3s);
        },
        60s);
    EXPECT_TRUE(pasted) << app->to_host();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
}

}  // namespace
}  // namespace qf::test
