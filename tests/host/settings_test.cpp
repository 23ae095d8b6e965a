// SPDX-License-Identifier: MIT
// The settings record, its writes and the events they raise, and the pause.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

// Each test talks to a host process of its own through m_host: it sends a call, then compares the
// settings record and the events the host raised. Taking the events also empties their queue, so a
// test that wants the events of one call takes the earlier ones first.
class SettingsTest : public HostProcessTest {
protected:
    // Asks the host anew and returns a copy; a record taken before a write does not show that
    // write.
    Json settings() { return m_host.call("settings").result; }
};

TEST_F(SettingsTest, NeverSetKeysAnswerTheirDefaults) {
    Json record = settings();
    struct Case {
        const char* key;
        Json value;
    };
    // A key without a choice is still in the record, as null for glassMode, slotKeys and
    // pausedUntil, so a reader need not tell a missing key from an unset one.
    const Case cases[] = {
        {"appTheme", "superBlack"},     {"appearance", "system"},     {"layoutMode", "cards"},
        {"drawerColumns", "auto"},      {"cardCorners", 14},          {"showToolbar", true},
        {"pinToTop", false},            {"searchSort", "newest"},     {"searchBody", true},
        {"hiddenTabs", Json::array()},  {"collectionIcons", Json::object()},
        {"appLanguage", ""},            {"mergeSeparator", "newline"}, {"mergeCustomSeparator", " \u2022 "},
        {"capturePaused", false},       {"pausedUntil", nullptr},     {"pasteStackOrder", "lifo"},
        {"glassMode", nullptr},         {"slotKeys", nullptr},        {"qaRedact", true},
        {"hoverEffectStyle", "grain"},  {"hoverEffectTone", "accent"}, {"hoverEffectSpeed", "quick"},
        {"limits", {{"retentionDays", 0}, {"maxItems", 0}, {"storageCapMB", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // at() throws on a missing key, so the test stops here with the key's name in the trace.
        ASSERT_TRUE(record.contains(c.key));
        EXPECT_EQ(record.at(c.key), c.value);
    }
    // The one exception: the end of a pause in milliseconds is in the record only while a pause
    // has an end.
    EXPECT_FALSE(record.contains("pausedUntilMs"));
    // Hover defaults follow the look in force until the user picks one.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "systemLook"}, {"value", true}}).error);
    // Nothing was written to hoverEffectStyle, yet it goes from grain to plain: a default is
    // worked out when the record is read, not stored.
    EXPECT_EQ(settings().at("hoverEffectStyle"), "plain");
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "hoverEffectStyle"}, {"value", "glow"}}).error);
    EXPECT_EQ(settings().at("hoverEffectStyle"), "glow");
    // The style was picked, the intensity was not, so it still follows the system look: subtle,
    // where the app's own look has balanced.
    EXPECT_EQ(settings().at("hoverEffectIntensity"), "subtle");
}

TEST_F(SettingsTest, ResetHoverForgetsEveryChoiceForTheDefaultsOfTheLookInForce) {
    // Every value differs from its default in both looks or from the one checked next, so a key
    // the reset forgot would show.
    const std::pair<const char*, Json> chosen[] = {
        {"hoverEffectStyle", "glow"},     {"hoverEffectIntensity", "strong"}, {"hoverEffectTone", "neutral"},
        {"hoverEffectSpeed", "gentle"},   {"hoverAreaSurface", false},        {"hoverAreaControl", false},
        {"hoverAreaMenu", true},
    };
    for (const auto& [key, value] : chosen) ASSERT_FALSE(m_host.call("setSetting", {{"key", key}, {"value", value}}).error);
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "appTheme"}, {"value", "ocean"}}).error);
    // Drops the events of the writes above, so that the next check sees those of the reset alone.
    m_host.take_events();

    ASSERT_FALSE(m_host.call("resetHover").error);
    // One event for the whole reset, not one for each of the seven keys.
    EXPECT_EQ(m_host.take_events(), (std::vector<Json>{{{"event", "lookChanged"}}}));
    Json record = settings();
    // The hover areas have null as their default, which means no choice and is not the same as
    // false.
    const std::pair<const char*, Json> defaults[] = {
        {"hoverEffectStyle", "grain"}, {"hoverEffectIntensity", "balanced"}, {"hoverEffectTone", "accent"},
        {"hoverEffectSpeed", "quick"}, {"hoverAreaSurface", nullptr},        {"hoverAreaControl", nullptr},
        {"hoverAreaMenu", nullptr},
    };
    for (const auto& [key, value] : defaults) EXPECT_EQ(record.at(key), value) << key;
    EXPECT_EQ(record.at("appTheme"), "ocean");  // only the hover choices go

    // Under the system's look the same reset lands on that look's defaults.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "hoverEffectStyle"}, {"value", "lift"}}).error);
    // The style is chosen before the look changes, so without the reset lift would stay in force
    // under the system look.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "systemLook"}, {"value", true}}).error);
    ASSERT_FALSE(m_host.call("resetHover").error);
    record = settings();
    EXPECT_EQ(record.at("hoverEffectStyle"), "plain");
    EXPECT_EQ(record.at("hoverEffectIntensity"), "subtle");
    EXPECT_EQ(record.at("hoverEffectTone"), "neutral");
}

TEST_F(SettingsTest, WritesRaiseTheirEvents) {
    struct Case {
        const char* key;
        Json value;
        std::vector<Json> events;  // in the order raised; none for most keys
    };
    // The cases share one host and run in order, so a null undoes the value set before it. Some
    // events carry the new value, such as on or mode; others, such as pauseChanged, only say that
    // something changed, and a listener has to read the settings again.
    const Case cases[] = {
        {"glassMode", true, {{{"event", "glassChanged"}, {"on", true}}}},
        {"glassMode", nullptr, {{{"event", "glassChanged"}, {"on", false}}}},
        {"hideWhileScreenSharing", true, {{{"event", "screenShareChanged"}, {"on", true}}}},
        {"quickPalette", false, {{{"event", "quickPaletteChanged"}, {"on", false}}}},
        {"autoExpandEnabled", true, {{{"event", "expansionChanged"}, {"on", true}}}},
        {"slotKeys", "ctrlShift", {{{"event", "slotKeysChanged"}, {"mode", "ctrlShift"}}}},
        {"slotKeys", nullptr, {{{"event", "slotKeysChanged"}, {"mode", nullptr}}}},
        {"appLanguage", "de", {{{"event", "languageChanged"}, {"language", "de"}}}},
        {"capturePaused", true, {{{"event", "pauseChanged"}}}},
        {"pasteStackOrder", "fifo", {{{"event", "stackChanged"}}}},
        {"appTheme", "ocean", {{{"event", "lookChanged"}}}},
        {"layoutMode", "rows", {{{"event", "lookChanged"}}}},
        // The slots' previews are masked by the same setting.
        {"maskSensitive", true, {{{"event", "clipsChanged"}}, {{"event", "slotsChanged"}}}},
        {"screenshotCaptureEnabled", true, {{{"event", "screenshotsChanged"}}}},
        {"drawerHeightFraction", 0.5, {}},
        {"numberBadges", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto reply = m_host.call("setSetting", {{"key", c.key}, {"value", c.value}});
        ASSERT_FALSE(reply.error) << *reply.error;
        // Compares the whole list, so an extra event or a changed order fails too: for
        // maskSensitive, clipsChanged comes before slotsChanged.
        EXPECT_EQ(m_host.take_events(), c.events);
        // The value is read back as written, null included.
        EXPECT_EQ(settings().at(c.key), c.value);
    }
}

TEST_F(SettingsTest, WrongValuesAreRefusedAndKeepTheOldValue) {
    struct Case {
        const char* key;
        Json value;
    };
    // Values are not converted: 1 is not true and "14" is not 14. An empty list is refused where
    // an object is due, and a separator of 65 characters is too long. pausedUntilMs can stand in
    // the record but cannot be written through setSetting.
    const Case cases[] = {
        {"showToolbar", "yes"},        {"showToolbar", 1},           {"appTheme", 3},
        {"searchSort", "random"},      {"pasteStackOrder", "stack"}, {"hiddenTabs", "frequent"},
        {"collectionIcons", Json::array()}, {"cardCorners", "14"},   {"drawerColumns", 7},
        {"mergeCustomSeparator", std::string(65, '-')}, {"noSuchKey", true},
        {"pausedUntilMs", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto reply = m_host.call("setSetting", {{"key", c.key}, {"value", c.value}});
        ASSERT_TRUE(reply.error);
        EXPECT_FALSE(reply.error->empty());
        // A refused write raises nothing, so listeners do not reload for a change that did not
        // happen.
        EXPECT_TRUE(m_host.take_events().empty());
    }
    Json record = settings();
    EXPECT_EQ(record.at("showToolbar"), true);
    EXPECT_EQ(record.at("searchSort"), "newest");
    EXPECT_FALSE(record.contains("noSuchKey"));
    // Leaving the value out is an error, whereas an explicit null is accepted for keys such as
    // glassMode.
    EXPECT_TRUE(m_host.call("setSetting", {{"key", "showToolbar"}}).error);
}

TEST_F(SettingsTest, ValuesLastAcrossARestart) {
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "chipOrder"}, {"value", {"frequent", "label:3"}}}).error);
    // The first process has ended before the second opens the same directory, so the value can
    // only come from disk.
    m_host.close_and_wait();
    HostProcess again(HostProcess::standard_args(m_dir.path()));
    EXPECT_EQ(again.call("settings").result.at("chipOrder"), Json({"frequent", "label:3"}));
}

TEST_F(SettingsTest, PauseForSetsBothPauseEnds) {
    ASSERT_FALSE(m_host.call("pauseFor", {{"minutes", 15}}).error);
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"pauseChanged"});
    Json record = settings();
    EXPECT_EQ(record.at("capturePaused"), true);
    // The types are checked first because reading a string or number from another type would
    // throw.
    ASSERT_TRUE(record.at("pausedUntilMs").is_number());
    ASSERT_TRUE(record.at("pausedUntil").is_string());
    EXPECT_EQ(record.at("pausedUntil").get<std::string>().back(), 'Z');
    // Any minutes the tray may send are taken, however large.
    ASSERT_FALSE(m_host.call("pauseFor", {{"minutes", UINT64_MAX}}).error);
    EXPECT_GT(settings().at("pausedUntilMs").get<double>(), record.at("pausedUntilMs").get<double>());
    // Minutes must be a whole number above zero; the text "15" is not converted.
    for (Json bad : {Json(0), Json(-5), Json(2.5), Json("15"), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(m_host.call("pauseFor", {{"minutes", bad}}).error);
    }
    // Pausing by hand is open-ended.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "capturePaused"}, {"value", true}}).error);
    record = settings();
    EXPECT_TRUE(record.at("pausedUntil").is_null());
    EXPECT_FALSE(record.contains("pausedUntilMs"));
}

TEST_F(SettingsTest, PalettePositionIsKeptAcrossRunsAndIsNoSetting) {
    // No position has been stored yet, and the answer is null rather than an error.
    EXPECT_TRUE(m_host.call("palettePosition").result.is_null());
    // A negative x is valid, as a screen may lie to the left of the main one.
    ASSERT_FALSE(m_host.call("setPalettePosition", {{"x", -1000}, {"y", 200}}).error);
    // A fraction, a missing y, a text, and 3,000,000,000, which is more than a signed 32-bit
    // number holds.
    for (Json bad : {Json{{"x", 1.5}, {"y", 2}}, Json{{"x", 1}}, Json{{"x", "1"}, {"y", 2}},
                     Json{{"x", 3000000000LL}, {"y", 2}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(m_host.call("setPalettePosition", bad).error);
    }
    EXPECT_FALSE(settings().contains("palette.position"));
    // The first process is not told to close here: the second one reads the position while the
    // first still has the directory open. The values also show that the refused calls left the old
    // position alone.
    HostProcess again{HostProcess::standard_args(m_dir.path())};
    EXPECT_EQ(again.call("palettePosition").result, (Json{{"x", -1000}, {"y", 200}}));
}

}  // namespace
}  // namespace qf::host::test
