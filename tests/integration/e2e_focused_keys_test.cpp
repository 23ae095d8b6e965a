// SPDX-License-Identifier: MIT
// Keys in the real app and host under a private Xvfb with openbox, pressed
// with xdotool; what the page shows is read through the accessibility
// service, as a screen reader reads it:
// - on a German layout Ctrl+Shift+7 types "/": it opens the keyboard
//   shortcuts and pastes nothing, and Ctrl+7 still pastes the seventh clip;
// - while the keyboard shortcuts show, typing does not reach the search
//   field behind them;
// - Return or Space on a button that Tab focused in a panel presses that
//   button, never the panel's own Return (paste the lit entry, go forward):
//   Peek, Transform, Copy Color As and the welcome walkthrough.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"
#include "integration/support/text_client.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and loaded.
constexpr auto kLimit = 60s;

class PageKeys : public AppTest {
protected:
    // A session whose keyboard is `layout` (the server's own when empty), a
    // store holding `clips` (oldest first) after the `before` requests, and
    // the app, read by the accessibility service.
    void start(const std::vector<std::string>& clips, bool welcome_seen = true, const std::string& layout = "",
               const std::vector<Json>& before = {}) {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::typing_desktop()));
        if (!layout.empty()) {
            ASSERT_EQ(run({"setxkbmap", "-display", session->display(), layout}).exit_code, 0);
        }
        std::vector<Json> seeds = before;
        if (welcome_seen) seeds.push_back(welcome_seen_request());
        for (const auto& text : clips) seeds.push_back(Json{{"method", "copied"}, {"params", {{"text", text}}}});
        if (!seeds.empty()) {
            ASSERT_NO_FATAL_FAILURE(seed(seeds));
        }
        ASSERT_NO_FATAL_FAILURE(
            start_app({.args = {}, .program = {}, .extra_env = {}, .env = accessible_environment(*session)}));
    }

public:
    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }

protected:
    bool key(const std::string& keys) const { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }
    bool type(const std::string& text) const { return run({"xdotool", "type", "--delay", "40", text}).exit_code == 0; }
    std::string clipboard() const { return run({"xclip", "-selection", "clipboard", "-o"}).out; }
    size_t asked(const std::string& method) const { return occurrences(app->to_host(), "\"method\":\"" + method + "\""); }
    size_t searches(const std::string& query) const {
        return occurrences(app->to_host(), "\"query\":" + json_dump(Json(query)));
    }

    // Opens the drawer with the open key (the application in front stays
    // the paste's target) and waits until the page has its rows.
    void open_drawer() {
        const size_t pages = asked("drawerPage");
        ASSERT_TRUE(eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+alt+v"));
                return eventually([&] { return app->drawer_visible(); }, 3s);
            },
            kLimit))
            << app->err();
        ASSERT_TRUE(eventually([&] { return asked("drawerPage") > pages; }, kLimit)) << app->err();
    }

    // Types `words` into the search field (which has the focus once the page
    // is up) until the page searched for them, then waits until `shown` is
    // drawn: the matching clip is the selected row.
    void search(const std::string& words, const std::string& shown) {
        ASSERT_TRUE(eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+a"));
                EXPECT_TRUE(type(words));
                return eventually([&] { return searches(words) > 0; }, 3s);
            },
            kLimit))
            << app->to_host();
        ASSERT_TRUE(find_text_on_screen(*session, shown, kLimit)) << "\"" << shown << "\" is not drawn";
    }
};

// On a German keyboard "/" is Shift+7. The drawer once read the 7 key's
// place before the character it typed, and pasted the seventh clip.
TEST_F(PageKeys, OnAGermanLayoutCtrlSlashShowsTheShortcutsAndCtrl7StillPastes) {
    ASSERT_NO_FATAL_FAILURE(start({"clip 1", "clip 2", "clip 3", "clip 4", "clip 5", "clip 6", "clip 7"}, true, "de"));
    auto client_started = TextClient::start(*session);
    ASSERT_TRUE(client_started.ok()) << client_started.error();
    const auto client = std::move(client_started.value());
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    ASSERT_TRUE(find_text_on_screen(*session, "clip 1", kLimit)) << "the rows are not drawn";

    // Pressed again until it lands: a key pressed before the window has the focus is lost.
    const auto popover = [&] { return find_on_screen(*session, ATSPI_ROLE_DIALOG, "Keyboard shortcuts", 0s).has_value(); };
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+shift+7"));
            return eventually([&] { return asked("use") > 0 || popover(); }, 3s);
        },
        kLimit))
        << app->to_host();
    EXPECT_EQ(asked("use"), 0u) << "Ctrl+Shift+7 pasted a clip: " << client->text();
    EXPECT_TRUE(popover()) << "no shortcuts popover";
    EXPECT_TRUE(app->drawer_visible());

    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(key("ctrl+7"));
    // The seventh row, newest first, is the first clip.
    EXPECT_TRUE(client->wait_for_text("clip 1", kLimit)) << "the client reads \"" << client->text() << "\"; " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
}

TEST_F(PageKeys, TypingWhileTheShortcutsShowDoesNotReachTheSearchField) {
    ASSERT_NO_FATAL_FAILURE(start({"lime pie"}));
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    ASSERT_TRUE(find_text_on_screen(*session, "lime pie", kLimit)) << "the rows are not drawn";
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+slash"));
            return find_on_screen(*session, ATSPI_ROLE_DIALOG, "Keyboard shortcuts", 3s).has_value();
        },
        kLimit))
        << "no shortcuts popover";
    ASSERT_TRUE(type("abc"));
    // Escape closes the popover; a letter typed after it goes to the search field.
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(type("x"));
    EXPECT_TRUE(eventually([&] { return searches("x") > 0; }, kLimit)) << app->to_host();
    EXPECT_EQ(occurrences(app->to_host(), "\"query\":\"abc"), 0u) << "the popover let the typing through";
}

// The size of the app's tooltip window while one shows ("302x45"), or
// empty: GTK shows a tooltip in a small window of its own, and the page's
// accessible tree does not hold it.
std::string tooltip_size(const PageKeys& test);

// The web view takes a tooltip as the pointer moves; a click that turned
// the Paste Stack's Stop into Clear under the resting pointer once left
// Stop's tooltip, a longer one, showing over Clear.
TEST_F(PageKeys, ATooltipFollowsTheButtonAClickChangedUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(start({"stacked words"}, true, "", {Json{{"method", "stackCollect"}, {"params", {{"on", true}}}}}));
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    const auto stop = find_on_screen(*session, ATSPI_ROLE_PUSH_BUTTON, "Stop", kLimit);
    ASSERT_TRUE(stop) << "no Stop in the Paste Stack's banner";
    const std::string x = std::to_string(stop->centre_x()), y = std::to_string(stop->centre_y());
    const auto pointer_away = [&] {
        EXPECT_EQ(run({"xdotool", "mousemove", "5", "5"}).exit_code, 0);
        EXPECT_TRUE(eventually([&] { return tooltip_size(*this).empty(); }, kLimit)) << "a tooltip stays";
    };
    // Onto the button and pressed at once, before its tooltip shows.
    ASSERT_NO_FATAL_FAILURE(pointer_away());
    ASSERT_EQ(run({"xdotool", "mousemove", x, y, "click", "1"}).exit_code, 0);
    ASSERT_TRUE(find_on_screen(*session, ATSPI_ROLE_PUSH_BUTTON, "Clear", kLimit)) << "Stop did not turn into Clear";
    std::string after_click;
    eventually([&] { return !(after_click = tooltip_size(*this)).empty(); }, 5s);
    // Clear's own tooltip, as a pointer coming to it finds it.
    ASSERT_NO_FATAL_FAILURE(pointer_away());
    ASSERT_EQ(run({"xdotool", "mousemove", x, std::to_string(stop->centre_y() + 1)}).exit_code, 0);
    ASSERT_EQ(run({"xdotool", "mousemove", x, y}).exit_code, 0);
    std::string clears;
    ASSERT_TRUE(eventually([&] { return !(clears = tooltip_size(*this)).empty(); }, kLimit)) << "no tooltip on Clear";
    if (!after_click.empty()) {
        EXPECT_EQ(after_click, clears) << "after the click another button's tooltip showed over Clear";
    }
}

std::string tooltip_size(const PageKeys& test) {
    const RunOutcome found = test.run({"xdotool", "search", "--onlyvisible", "--name", "^quillfern$"});
    std::istringstream ids(found.out);
    for (std::string id; ids >> id;) {
        const std::string geometry = test.run({"xdotool", "getwindowgeometry", id}).out;
        const size_t at = geometry.find("Geometry: ");
        if (at == std::string::npos) continue;
        const std::string size = geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
        const size_t by = size.find('x');
        // The drawer's window is far taller than a line of tooltip.
        if (by != std::string::npos && std::stoi(size.substr(by + 1)) < 100) return size;
    }
    return "";
}

// One panel: the clip it opens on, the keys that open it and bring the
// focus to one of its buttons, the key pressed there, and what that button
// does. Each step is a key for xdotool, or "type:" words, or a wait for a
// dialog ("dialog:" its name) or a text ("text:") to show.
struct FocusedButton {
    const char* name;
    bool first_start;  // the walkthrough opens the drawer by itself
    const char* search;
    const char* drawn;
    std::vector<std::string> steps;
    const char* press;
    const char* copied;  // what the clipboard then holds, the drawer still open
    const char* shown;   // or what the page then shows
    const char* sent;    // or what the page then asks the host
};

void PrintTo(const FocusedButton& c, std::ostream* out) { *out << c.name; }

class PanelButtons : public PageKeys, public ::testing::WithParamInterface<FocusedButton> {};

TEST_P(PanelButtons, ReturnOrSpaceOnATabFocusedButtonPressesThatButton) {
    const FocusedButton& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({"panel base words", "#ff8800"}, !c.first_start));
    if (!c.first_start) {
        ASSERT_NO_FATAL_FAILURE(open_drawer());
        ASSERT_NO_FATAL_FAILURE(search(c.search, c.drawn));
    }
    for (const std::string& step : c.steps) {
        if (step.rfind("type:", 0) == 0) {
            ASSERT_TRUE(type(step.substr(5)));
        } else if (step.rfind("dialog:", 0) == 0) {
            ASSERT_TRUE(find_on_screen(*session, ATSPI_ROLE_DIALOG, step.substr(7), kLimit)) << "no " << step;
        } else if (step.rfind("text:", 0) == 0) {
            ASSERT_TRUE(find_text_on_screen(*session, step.substr(5), kLimit)) << "no " << step;
        } else {
            ASSERT_TRUE(key(step)) << step;
        }
    }
    ASSERT_TRUE(key(c.press));
    if (*c.copied) {
        EXPECT_TRUE(eventually([&] { return clipboard() == c.copied; }, kLimit)) << "the clipboard holds \"" << clipboard() << "\"";
        EXPECT_TRUE(app->drawer_visible()) << "the panel pasted instead of copying";
    }
    if (*c.shown) {
        EXPECT_TRUE(find_text_on_screen(*session, c.shown, kLimit)) << "\"" << c.shown << "\" is not shown";
    }
    if (*c.sent) {
        EXPECT_TRUE(eventually([&] { return app->to_host().find(c.sent) != std::string::npos; }, kLimit)) << app->to_host();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelButtons,
    ::testing::Values(
        // Shift+Tab from the panel goes round to its last button, Copy (Return pastes in Peek).
        FocusedButton{"PeekCopyByReturn", false, "panel base", "panel base words", {"ctrl+y", "dialog:Text", "shift+Tab"},
                      "Return", "panel base words", "", ""},
        // Space closes Peek, but not on a button.
        FocusedButton{"PeekCopyBySpace", false, "panel base", "panel base words", {"ctrl+y", "dialog:Text", "shift+Tab"},
                      "space", "panel base words", "", ""},
        // The buttons are Replace clip, Copy and Paste; the first transform is UPPERCASE.
        FocusedButton{"TransformCopy", false, "panel base", "panel base words",
                      {"ctrl+k", "dialog:Actions", "type:transform", "Return", "dialog:Transform", "text:PANEL BASE WORDS",
                       "shift+Tab", "shift+Tab"},
                      "Return", "PANEL BASE WORDS", "", ""},
        // The first row, HEX, is lit; Tab reaches it, then RGB.
        FocusedButton{"CopyColorAsSecondRow", false, "ff8800", "FF8800",
                      {"ctrl+k", "dialog:Actions", "type:copy color", "Return", "dialog:Copy Color As", "Tab", "Tab"},
                      "Return", "rgb(255, 136, 0)", "", ""},
        // The walkthrough's buttons: Skip, Back (hidden on the first page) and the forward one, which has the focus.
        FocusedButton{"WelcomeSkip", true, "", "", {"dialog:Welcome", "shift+Tab"}, "Return", "", "",
                      R"("key":"onboardingShown")"},
        FocusedButton{"WelcomeBack", true, "", "", {"dialog:Welcome", "Return", "text:Paste in", "shift+Tab"}, "Return",
                      "", "Everything you copy", ""}),
    [](const ::testing::TestParamInfo<FocusedButton>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qf::test
