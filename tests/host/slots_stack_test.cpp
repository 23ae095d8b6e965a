// SPDX-License-Identifier: MIT
// The slots, the shell's slot-key report, the paste stack with its collecting
// inside `copied`, and the previous clipboard: the host driven in-process
// with a clock the test moves.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace qf::host::test {
namespace {

class SlotsStackTest : public HostTest {
protected:
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : m_host->take_events()) names.push_back(event.at("event"));
        return names;
    }
    // The stack's texts in the order of pasting.
    std::vector<std::string> stack_texts() {
        std::vector<std::string> texts;
        const Json stack = result("stack");
        for (const auto& item : stack.at("items")) texts.push_back(item.at("text"));
        return texts;
    }
    void copy(const std::string& text) { result("copied", {{"text", text}}); }
};

using Texts = std::vector<std::string>;
using Names = std::vector<std::string>;

TEST_F(SlotsStackTest, SlotsSaveReadAndClearAndSurviveARestart) {
    Json view = result("slots");
    ASSERT_EQ(view.at("slots").size(), 9u);
    for (int n = 1; n <= 9; ++n) {
        EXPECT_EQ(view.at("slots")[n - 1], (Json{{"slot", n}, {"preview", nullptr}, {"masked", false}, {"chars", 0}}));
    }

    view = result("slotSave", {{"slot", 3}, {"text", "  h\xC3\xA9llo\n"}});
    EXPECT_EQ(view.at("slots")[2],
              (Json{{"slot", 3}, {"preview", "  h\xC3\xA9llo\n"}, {"masked", false}, {"chars", 8}}));
    EXPECT_EQ(event_names(), Names{"slotsChanged"});
    EXPECT_EQ(result("slotText", {{"slot", 3}}), "  h\xC3\xA9llo\n");  // exactly as saved
    EXPECT_TRUE(result("slotText", {{"slot", 4}}).is_null());

    const std::string long_text(500, 'x');
    result("slotSave", {{"slot", 9}, {"text", long_text}});
    EXPECT_EQ(result("slots").at("slots")[8].at("preview"), std::string(120, 'x'));

    open();
    EXPECT_EQ(result("slotText", {{"slot", 9}}), long_text);
    view = result("slotClear", {{"slot", 9}});
    EXPECT_TRUE(view.at("slots")[8].at("preview").is_null());
    EXPECT_EQ(event_names(), Names{"slotsChanged"});
    result("slotClear", {{"slot", 9}});  // already empty: nothing changed, nothing announced
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SlotsStackTest, SecretLookingSlotsAreMaskedWhileSensitiveContentIsMasked) {
    const struct {
        const char* text;
        bool masked;
    } cases[] = {
        {"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6", true},
        {"sk-proj-Ab12Cd34Ef56Gh78Ij90", true},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abcDEF123", true},
        {"d41d8cd98f00b204e9800998ecf8427e", true},
        {"  Tok3nWithBlanksAroundIt99\n", true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE KEY-----", true},
        {"see you at 10 tomorrow", false},
        {"two words Abc123Def456Ghi789Jkl", false},
        {"Short1Aa", false},
        {"lowercase1234567890abcxyz", false},
        {"12345678901234567890123456789012", false},
        {"https://example.com/Path123Abc/xyz", false},
        {"/home/user/Docs2024/ReportFinal", false},
    };
    result("setSetting", {{"key", "maskSensitive"}, {"value", true}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json slot = result("slotSave", {{"slot", 4}, {"text", c.text}}).at("slots")[3];
        EXPECT_EQ(slot.at("masked"), c.masked);
        // The text itself never shows in a masked preview, but it pastes whole.
        EXPECT_EQ(slot.at("preview"), c.masked ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" : c.text);
        EXPECT_EQ(slot.at("chars"), std::string(c.text).size());
        EXPECT_EQ(result("slotText", {{"slot", 4}}), c.text);
    }
    // Turned off, the same secret shows as it is.
    event_names();
    result("setSetting", {{"key", "maskSensitive"}, {"value", false}});
    EXPECT_EQ(event_names(), (Names{"clipsChanged", "slotsChanged"}));
    result("slotSave", {{"slot", 4}, {"text", cases[0].text}});
    EXPECT_EQ(result("slots").at("slots")[3], (Json{{"slot", 4}, {"preview", cases[0].text}, {"masked", false},
                                                    {"chars", std::string(cases[0].text).size()}}));
}

TEST_F(SlotsStackTest, SlotRequestsOutsideTheNineOrWithBadTextAreRefused) {
    struct {
        const char* name;
        const char* method;
        Json params;
        std::string error;
    } specs[] = {
        {"slot 0", "slotSave", {{"slot", 0}, {"text", "a"}}, "There is no slot 0: slots are numbered 1 to 9"},
        {"slot 12", "slotText", {{"slot", 12}}, "There is no slot 12: slots are numbered 1 to 9"},
        {"negative", "slotClear", {{"slot", -1}}, "There is no slot -1: slots are numbered 1 to 9"},
        {"fraction", "slotText", {{"slot", 3.5}}, "slotText needs the slot as a whole number"},
        {"text slot", "slotSave", {{"slot", "3"}, {"text", "a"}}, "slotSave needs the slot as a whole number"},
        {"no slot", "slotClear", Json::object(), "slotClear needs a slot number"},
        {"no text", "slotSave", {{"slot", 1}}, "slotSave needs a text"},
        {"empty text", "slotSave", {{"slot", 1}, {"text", ""}}, "empty_clipboard"},
        {"too long", "slotSave", {{"slot", 1}, {"text", std::string(100'001, 'a')}}, "too_long"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(error(spec.method, spec.params), spec.error);
    }
    EXPECT_TRUE(event_names().empty());
    // The limit counts characters, not bytes.
    std::string accented;
    for (int i = 0; i < 100'000; ++i) accented += "\xC3\xA9";
    result("slotSave", {{"slot", 1}, {"text", accented}});
    EXPECT_EQ(result("slots").at("slots")[0].at("chars"), 100'000);
}

TEST_F(SlotsStackTest, SlotKeysInForceComeFromTheShellsReportAnnouncedAsSlotsChanged) {
    Json view = result("slots");
    EXPECT_EQ(view.at("keys"), "off");
    EXPECT_EQ(view.at("altGrClash"), false);
    EXPECT_EQ(view.at("taken"), Json::array());
    EXPECT_TRUE(view.at("chosen").is_null());

    result("setSlotKeysActive", {{"mode", "ctrlShift"}, {"altGrClash", true}, {"taken", {3, 5}}});
    // Never slotKeysChanged: the shell would register and report again.
    EXPECT_EQ(event_names(), Names{"slotsChanged"});
    view = result("slots");
    EXPECT_EQ(view.at("keys"), "ctrlShift");
    EXPECT_EQ(view.at("altGrClash"), true);
    EXPECT_EQ(view.at("taken"), (Json{3, 5}));
    result("setSlotKeysActive", {{"mode", "ctrlShift"}, {"altGrClash", true}, {"taken", {3, 5}}});
    EXPECT_TRUE(event_names().empty());  // the same report again

    result("setSetting", {{"key", "slotKeys"}, {"value", "CtrlAlt"}});
    EXPECT_EQ(event_names(), Names{"slotKeysChanged"});
    // A misspelt scheme registers nothing: no keys are in force.
    result("setSlotKeysActive", {{"mode", "CtrlAlt"}, {"altGrClash", false}, {"taken", Json::array()}});
    view = result("slots");
    EXPECT_EQ(view.at("keys"), "off");
    EXPECT_EQ(view.at("chosen"), "CtrlAlt");

    EXPECT_EQ(error("setSlotKeysActive", {{"altGrClash", false}, {"taken", Json::array()}}),
              "setSlotKeysActive needs the mode as a text");
    EXPECT_EQ(error("setSlotKeysActive", {{"mode", "off"}, {"altGrClash", false}, {"taken", {"3"}}}),
              "setSlotKeysActive needs taken as a list of slot numbers");
}

TEST_F(SlotsStackTest, CopiesJoinTheStackOnlyWhileCollecting) {
    copy("before");
    EXPECT_EQ(result("stack"), (Json{{"collecting", false}, {"order", "lifo"}, {"items", Json::array()}}));
    m_host->take_events();

    Json answer = result("stackCollect", {{"on", true}});
    EXPECT_EQ(answer.at("collecting"), true);
    EXPECT_EQ(event_names(), Names{"stackChanged"});
    result("stackCollect", {{"on", true}});
    EXPECT_TRUE(event_names().empty());

    copy("one");
    EXPECT_EQ(event_names(), (Names{"clipsChanged", "stackChanged"}));
    copy("https://example.com");
    result("copied", {{"concealed", true}, {"text", ""}});           // private: never
    result("copied", {{"files", {"/tmp/a.txt"}}, {"text", "/tmp/a.txt"}});  // a file list: not text to paste
    result("pauseFor", {{"minutes", 5}});
    copy("while paused");
    result("setSetting", {{"key", "capturePaused"}, {"value", false}});
    copy("one");  // the same text again is another copy
    EXPECT_EQ(result("stack").at("items"),
              (Json{{{"text", "one"}, {"type", "text"}},
                    {{"text", "https://example.com"}, {"type", "url"}},
                    {{"text", "one"}, {"type", "text"}}}));

    // The stack outlives a restart, collecting included.
    open();
    EXPECT_EQ(result("stack").at("collecting"), true);
    result("stackCollect", {{"on", false}});
    copy("after");
    EXPECT_EQ(stack_texts(), (Texts{"one", "https://example.com", "one"}));
}

TEST_F(SlotsStackTest, StackNextPastesInTheChosenOrderAndSaysHowManyAreLeft) {
    result("stackCollect", {{"on", true}});
    for (const char* text : {"a", "b", "c"}) copy(text);
    m_host->take_events();

    struct Step {
        Json expected;
    };
    const Step lifo[] = {{{{"text", "c"}, {"left", 2}}}, {{{"text", "b"}, {"left", 1}}}};
    for (const auto& step : lifo) {
        EXPECT_EQ(result("stackNext"), step.expected);
        EXPECT_EQ(event_names(), Names{"stackChanged"});
    }
    // Queue order takes the oldest first.
    for (const char* text : {"d", "e"}) copy(text);
    result("setSetting", {{"key", "pasteStackOrder"}, {"value", "fifo"}});
    EXPECT_EQ(result("stack").at("order"), "fifo");
    EXPECT_EQ(stack_texts(), (Texts{"a", "d", "e"}));
    const Step fifo[] = {{{{"text", "a"}, {"left", 2}}}, {{{"text", "d"}, {"left", 1}}}, {{{"text", "e"}, {"left", 0}}}};
    for (const auto& step : fifo) EXPECT_EQ(result("stackNext"), step.expected);
    m_host->take_events();
    EXPECT_TRUE(result("stackNext").is_null());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SlotsStackTest, TheCaptureOfAPastedStackItemDoesNotJoinTheStackAgain) {
    result("stackCollect", {{"on", true}});
    copy("first");
    copy("second");
    EXPECT_EQ(result("stackNext").at("text"), "second");
    copy("second");  // the shell's paste, captured by its listener
    EXPECT_EQ(stack_texts(), Texts{"first"});
    copy("second");  // copied again by the user: a copy like any other
    EXPECT_EQ(stack_texts(), (Texts{"second", "first"}));

    EXPECT_EQ(result("stackTake", {{"position", 1}}), (Json{{"text", "first"}}));
    m_now_ms += 60'000;  // its capture never came: the next copy of it is the user's
    copy("first");
    EXPECT_EQ(stack_texts(), (Texts{"first", "second"}));
}

TEST_F(SlotsStackTest, ItemsAreTakenRemovedAndMovedByPosition) {
    result("stackCollect", {{"on", true}});
    for (const char* text : {"a", "b", "c", "d"}) copy(text);
    ASSERT_EQ(stack_texts(), (Texts{"d", "c", "b", "a"}));
    m_host->take_events();

    EXPECT_TRUE(result("stackTake", {{"position", 4}}).is_null());
    EXPECT_TRUE(result("stackRemove", {{"position", 9}}).is_null());
    EXPECT_TRUE(result("stackMove", {{"from", 0}, {"to", 4}}).is_null());
    EXPECT_TRUE(event_names().empty());

    Json moved = result("stackMove", {{"from", 0}, {"to", 2}});
    EXPECT_EQ(moved.at("items").size(), 4u);
    EXPECT_EQ(stack_texts(), (Texts{"c", "b", "d", "a"}));
    EXPECT_EQ(event_names(), Names{"stackChanged"});
    copy("e");  // the newest still comes first
    EXPECT_EQ(stack_texts(), (Texts{"e", "c", "b", "d", "a"}));
    result("stackRemove", {{"position", 1}});
    EXPECT_EQ(stack_texts(), (Texts{"e", "b", "d", "a"}));

    result("setSetting", {{"key", "pasteStackOrder"}, {"value", "fifo"}});
    result("stackMove", {{"from", 3}, {"to", 0}});
    EXPECT_EQ(stack_texts(), (Texts{"e", "a", "d", "b"}));
    EXPECT_EQ(result("stackNext").at("text"), "e");

    EXPECT_EQ(error("stackTake", {{"position", -1}}), "stackTake needs a position from 0");
    EXPECT_EQ(error("stackMove", {{"from", 0}}), "stackMove needs from and to as positions from 0");

    m_host->take_events();
    Json cleared = result("stackClear");
    EXPECT_EQ(cleared, (Json{{"collecting", true}, {"order", "fifo"}, {"items", Json::array()}}));
    EXPECT_EQ(event_names(), Names{"stackChanged"});
}

TEST_F(SlotsStackTest, PreviousIsTheTextBeforeTheCurrentCopy) {
    EXPECT_TRUE(result("previous").is_null());
    copy("alpha");
    EXPECT_TRUE(result("previous").is_null());  // only the current copy
    copy("beta");
    EXPECT_EQ(result("previous"), "alpha");
    copy("alpha");  // the restore's own capture
    EXPECT_EQ(result("previous"), "beta");
    // Private copies and file lists are nothing to restore, and a private copy
    // on the clipboard now leaves the last text as the one to bring back.
    result("copied", {{"files", {"/tmp/x.png"}}, {"text", "/tmp/x.png"}});
    result("copied", {{"concealed", true}, {"text", ""}});
    EXPECT_EQ(result("previous"), "alpha");
}

}  // namespace
}  // namespace qf::host::test
