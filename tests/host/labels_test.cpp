// SPDX-License-Identifier: MIT
// Labels and the labels row: making, renaming, filing clips and deleting a
// label with what hangs on it; the row's order and hidden chips; label
// icons and label shortcuts with their refusals; and the header tips' record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

// Makes, renames, files and deletes labels by method name, then reads the outcome back through
// other methods such as labels, page, settings and hotkeys. Two helpers split the outcomes: one
// expects success and returns the result, the other expects an error and returns its message. The
// remaining helpers build on the first, so an unexpected refusal is reported wherever it happens.
// Ids travel as strings. The chip order, the hidden tabs and the shortcut list know a label as
// "label:" plus its id, while the icon and shortcut settings use the bare id as key.
class LabelsTest : public HostProcessTest {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // refusal the test therefore goes on with whatever result came back.
    Json ok(const std::string& method, const Json& params = Json::object()) {
        Reply reply = m_host.call(method, params);
        EXPECT_FALSE(reply.error) << method << ": " << reply.error.value_or("");
        return reply.result;
    }
    // Fails the test if the call was accepted, and then returns an empty string.
    std::string refusal(const std::string& method, const Json& params) {
        Reply reply = m_host.call(method, params);
        EXPECT_TRUE(reply.error) << method << " was accepted: " << params.dump();
        return reply.error.value_or("");
    }
    std::string make(const std::string& name) { return ok("createLabel", {{"name", name}}).at("id"); }
    std::string copy(const std::string& text) { return ok("copied", {{"text", text}}).at("id"); }
    Json labels() { return ok("labels"); }
    // at() throws if the settings record has no such key, so a missing setting cannot pass for an
    // empty one.
    Json setting(const std::string& key) { return ok("settings").at(key); }
    // Returns null for an action that is not listed, which is how the tests check that a label has
    // no shortcut.
    Json hotkey(const std::string& action) {
        for (const Json& e : ok("hotkeys"))
            if (e.at("action") == action) return e;
        return nullptr;
    }
};

// A clip lists its labels by name, and Add to label ticks by it: two labels
// named alike were both ticked, and a click on the other took the clip out.
TEST_F(LabelsTest, NoTwoLabelsShareAName) {
    const std::string bills = make("Bills");
    const std::string home = make("Home");
    // Names are compared without regard to case or to spaces around them, for a new label and for
    // a rename alike.
    for (const char* name : {"Bills", " bills ", "BILLS"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal("createLabel", {{"name", name}}), "Another label already has that name.");
        EXPECT_EQ(refusal("renameLabel", {{"id", home}, {"name", name}}), "Another label already has that name.");
    }
    // A label does not clash with itself, so changing only the case of its name is allowed.
    ok("renameLabel", {{"id", bills}, {"name", "bills"}});  // its own name, written anew
    EXPECT_EQ(labels(), (Json::array({{{"id", bills}, {"name", "bills"}, {"count", 0}},
                                      {{"id", home}, {"name", "Home"}, {"count", 0}}})));
}

TEST_F(LabelsTest, MakeRenameFileAndDelete) {
    std::string clip = copy("an address");
    m_host.take_events();
    // The spaces around the name are dropped before it is stored, as the list below shows.
    std::string work = make("  Work  ");
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
    // With a clipId the new label is made and the clip filed under it in one call, so its count
    // starts at 1.
    std::string home = ok("createLabel", {{"name", "Home"}, {"clipId", clip}}).at("id");
    EXPECT_EQ(labels(), (Json::array({{{"id", work}, {"name", "Work"}, {"count", 0}},
                                      {{"id", home}, {"name", "Home"}, {"count", 1}}})));

    ok("addToLabel", {{"labelId", work}, {"clipId", clip}});
    ok("addToLabel", {{"labelId", work}, {"clipId", clip}});  // twice is once
    EXPECT_EQ(ok("page", {{"labelId", work}}).size(), 1u);
    ok("removeFromLabel", {{"labelId", home}, {"clipId", clip}});
    ok("renameLabel", {{"id", work}, {"name", "Office"}});
    // The row shows the new name, and Home is gone from it.
    EXPECT_EQ(ok("page").at(0).at("labels"), Json::array({"Office"}));

    // The next four calls put the label's id in four separate settings, so that deleting the label
    // has something to clear in each.
    ok("setLabelIcon", {{"id", work}, {"icon", "star.fill"}});
    ok("setLabelHotkey", {{"id", work}, {"combo", "ctrl+alt+o"}});
    ok("setChipOrder", {{"visible", {"label:" + work, "frequent"}}});
    ok("setHiddenTabs", {{"ids", {"label:" + work, "vault"}}});
    m_host.take_events();
    ok("deleteLabel", {{"id", work}});
    auto events = m_host.take_event_names();
    // Looks for the one event among the others, since the delete may raise more than this.
    EXPECT_NE(std::find(events.begin(), events.end(), "hotkeysChanged"), events.end());
    // The clip stays in the history; nothing keeps the label's key.
    EXPECT_EQ(ok("page").size(), 1u);
    EXPECT_EQ(labels().size(), 1u);
    EXPECT_EQ(setting("collectionIcons"), Json::object());
    EXPECT_EQ(setting("labelHotkeys"), Json::object());
    // Only the deleted label's key leaves the list; "frequent" keeps its place.
    EXPECT_EQ(setting("chipOrder"), Json::array({"frequent"}));
    EXPECT_EQ(setting("hiddenTabs"), Json::array({"vault"}));
    EXPECT_TRUE(hotkey("label:" + work).is_null());
}

TEST_F(LabelsTest, BadNamesAndUnknownIdsAreRefusedAndChangeNothing) {
    std::string work = make("Work");
    std::string sixty(60, 'x');
    make(sixty);  // 60 characters are fine
    // The limit counts characters, not bytes: these 120 bytes are 60 characters and pass.
    std::string sixty_wide;
    for (int i = 0; i < 60; ++i) sixty_wide += "\xC3\xA9";  // é: 60 characters, 120 bytes
    make(sixty_wide);
    size_t count = labels().size();
    // The cases mix values of the wrong type, ids that do not exist and values that are not
    // allowed. "Clip gone" has a good name but an unknown clip, and must be refused whole: a label
    // made before the clip was looked up would raise the count checked at the end.
    struct {
        const char* method;
        Json params;
    } cases[] = {
        {"createLabel", {{"name", ""}}},
        {"createLabel", {{"name", "   \t "}}},
        {"createLabel", {{"name", std::string(61, 'x')}}},
        {"createLabel", {{"name", 42}}},
        {"createLabel", {{"name", "Clip gone"}, {"clipId", "999"}}},
        {"renameLabel", {{"id", work}, {"name", " "}}},
        {"renameLabel", {{"id", "999"}, {"name", "Other"}}},
        {"deleteLabel", {{"id", "0"}}},
        {"setLabelIcon", {{"id", work}, {"icon", "<svg onload=x>"}}},
        {"addToLabel", {{"labelId", work}, {"clipId", "12"}}},
        {"setChipOrder", {{"visible", {"frequent", "nonsense"}}}},
        {"setHiddenTabs", {{"ids", "vault"}}},
        {"setLabelHotkey", {{"id", work}, {"combo", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
        std::string error = refusal(c.method, c.params);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(refusal("createLabel", {{"name", std::string(61, 'x')}}), "A label name has at most 60 characters");
    EXPECT_EQ(refusal("createLabel", {{"name", " "}}), "A label needs a name");
    // Neither the refused creations nor the refused renames and delete left a trace.
    EXPECT_EQ(labels().size(), count);
    EXPECT_EQ(labels().at(0).at("name"), "Work");
}

TEST_F(LabelsTest, TheRowKeepsHiddenKeysWhereTheyStood) {
    ok("setChipOrder", {{"visible", {"vault", "stack", "frequent", "emoji", "slots"}}});
    // Stack and emoji are hidden now; the row reorders what it shows.
    EXPECT_EQ(ok("setChipOrder", {{"visible", {"frequent", "vault", "slots"}}}),
              Json::array({"frequent", "stack", "vault", "emoji", "slots"}));
    EXPECT_EQ(setting("chipOrder"), Json::array({"frequent", "stack", "vault", "emoji", "slots"}));
    // A repeated id is kept once, at its first place.
    EXPECT_EQ(ok("setHiddenTabs", {{"ids", {"stack", "emoji", "stack"}}}), Json::array({"stack", "emoji"}));
    EXPECT_EQ(setting("hiddenTabs"), Json::array({"stack", "emoji"}));
}

TEST_F(LabelsTest, LabelShortcutsAreListedAndRefusedWhenTaken) {
    std::string work = make("Work");
    std::string home = make("Home");
    m_host.take_events();
    // Only hotkeysChanged may follow from this, as the exact comparison on the next line demands.
    ok("setLabelHotkey", {{"id", work}, {"combo", "ctrl+alt+w"}});
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"hotkeysChanged"});
    Json entry = hotkey("label:" + work);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry.at("title"), "Work");
    EXPECT_EQ(entry.at("combo"), "ctrl+alt+w");
    EXPECT_EQ(setting("labelHotkeys"), (Json{{work, "ctrl+alt+w"}}));

    // The order in which the modifiers are written does not matter: alt+ctrl+w is the ctrl+alt+w
    // Work already has. The refusal names the holder after "taken:".
    EXPECT_EQ(refusal("setLabelHotkey", {{"id", home}, {"combo", "alt+ctrl+w"}}), "taken:Work");
    // The fixed shortcuts are checked as well as the labels' own.
    EXPECT_EQ(refusal("setLabelHotkey", {{"id", home}, {"combo", "ctrl+alt+v"}}), "taken:Open Clipboard");
    EXPECT_EQ(refusal("setLabelHotkey", {{"id", home}, {"combo", "shift+h"}}),
              "Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space");
    // The three refusals left Home without a shortcut.
    EXPECT_TRUE(hotkey("label:" + home).is_null());
    // A fixed shortcut cannot take the label's keys either.
    EXPECT_EQ(refusal("setHotkey", {{"action", "undo"}, {"combo", "ctrl+alt+w"}}), "taken:Work");

    // A label's own keys may be set again; removing them frees them.
    ok("setLabelHotkey", {{"id", work}, {"combo", "ctrl+alt+w"}});
    // A null combo removes the shortcut, and from then on another label may take the keys.
    ok("setLabelHotkey", {{"id", work}, {"combo", nullptr}});
    EXPECT_TRUE(hotkey("label:" + work).is_null());
    ok("setLabelHotkey", {{"id", home}, {"combo", "ctrl+alt+w"}});
    EXPECT_EQ(hotkey("label:" + home).at("title"), "Home");
}

TEST_F(LabelsTest, LabelIconsAnswerEveryLabelsIcon) {
    std::string work = make("Work");
    std::string home = make("Home");
    ok("setLabelIcon", {{"id", work}, {"icon", "star.fill"}});
    // The answer is the whole map of icons, not just the one that was set.
    EXPECT_EQ(ok("setLabelIcon", {{"id", home}, {"icon", "heart.fill"}}),
              (Json{{work, "star.fill"}, {home, "heart.fill"}}));
    // A null icon takes the label out of the map; it does not stay there with a null value.
    EXPECT_EQ(ok("setLabelIcon", {{"id", work}, {"icon", nullptr}}), (Json{{home, "heart.fill"}}));
}

TEST_F(LabelsTest, HeaderTipsRecordWhatWasShownAndRetired) {
    Json fresh = ok("headerTips");
    // The record of a fresh store, compared whole, so a field added to the answer has to be added
    // here too.
    EXPECT_EQ(fresh, (Json{{"enabled", true},      {"dismissed", Json::array()}, {"lastShown", nullptr},
                           {"quickPalette", false}, {"rules", 0},                {"themeChosen", false}}));
    ok("showHeaderTip", {{"id", "rules"}});
    ok("dismissHeaderTip", {{"id", "theme"}});
    // Dismissing a tip twice lists it once.
    ok("dismissHeaderTip", {{"id", "theme"}});
    // Choosing a theme is what turns themeChosen on; the record follows the settings.
    ok("setSetting", {{"key", "appTheme"}, {"value", "aurora"}});
    ok("setSetting", {{"key", "quickPalette"}, {"value", true}});
    ok("setSetting", {{"key", "headerTipsEnabled"}, {"value", false}});
    Json after = ok("headerTips");
    EXPECT_EQ(after.at("lastShown"), "rules");
    EXPECT_EQ(after.at("dismissed"), Json::array({"theme"}));
    EXPECT_EQ(after.at("themeChosen"), true);
    EXPECT_EQ(after.at("quickPalette"), true);
    EXPECT_EQ(after.at("enabled"), false);
    // The helper itself checks that the unknown id is refused, so the message is not used.
    refusal("showHeaderTip", {{"id", "nonsense"}});
    // The Rules tip stops once rules exist.
    const Json starter = ok("captureRules").at("starters").at(0);
    ok("addStarterRule", {{"id", starter.at("id")}});
    EXPECT_EQ(ok("headerTips").at("rules"), 1);
}

}  // namespace
}  // namespace qf::host::test
