// SPDX-License-Identifier: MIT
#include "core/l10n.h"

#include <gtest/gtest.h>

#include <thread>

namespace qf {
namespace {

// The table is process-wide: every test starts from and leaves an empty one.
class L10nTest : public ::testing::Test {
protected:
    void SetUp() override { replace_translation_table({}); }
    void TearDown() override { replace_translation_table({}); }
};

TEST_F(L10nTest, LocalizeLooksUpExactThenTrimmedText) {
    replace_translation_table({
        {"Open", "Öffnen"},
        {"Quit", "Beenden"},
        {"  Padded  ", "exact padded"},
        {"", "empty key"},
    });
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    } rows[] = {
        {"exact key", "Open", "Öffnen"},
        {"exact match wins over trimmed", "  Padded  ", "exact padded"},
        {"two blanks and a line feed keep their places", "  Quit\n", "  Beenden\n"},
        {"unicode white space around", "\u00a0\u3000Open\u2029", "\u00a0\u3000Öffnen\u2029"},
        {"not a key", "Close", "Close"},
        {"case-sensitive", "open", "open"},
        {"only blanks, even with an empty key", "   ", "   "},
        {"empty text finds the empty key exactly", "", "empty key"},
        {"inner white space is not trimmed", "Op en", "Op en"},
        {"zero-width space is not white space", "\u200bOpen", "\u200bOpen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(localize(row.text), row.expected);
    }
}

TEST_F(L10nTest, EmptyTableAnswersEveryTextUnchanged) {
    for (const char* text : {"Open", "  Quit\n", "", "%@"}) EXPECT_EQ(localize(text), text);
}

TEST_F(L10nTest, InvalidUtf8IsAnsweredUnchangedWithoutCrashing) {
    replace_translation_table({{"Open", "Öffnen"}});
    const std::string broken = " \xC3 Open\xE2\x80";
    EXPECT_EQ(localize(broken), broken);
}

TEST_F(L10nTest, FormatLocalizedFillsPlaceholders) {
    replace_translation_table({
        {"Slot %@ is empty", "Platz %@ ist leer"},
        {"%@ of %@", "%2$@ von %1$@"},
    });
    struct Row {
        const char* name;
        std::string templ;
        std::vector<LocalizedValue> values;
        std::string expected;
    } rows[] = {
        {"translated, one value", "Slot %@ is empty", {3}, "Platz 3 ist leer"},
        {"positions reversed", "%@ of %@", {"a", "b"}, "b von a"},
        {"position 2 without a value", "%@ of %@", {"a"}, " von a"},
        {"two in-order, one value", "%@ and %@", {"x"}, "x and "},
        {"percent before a letter", "100%d %@", {1}, "100%d 1"},
        {"percent before a blank", "50% off %@", {"now"}, "50% off now"},
        {"percent at the end", "%@ 100%", {7}, "7 100%"},
        {"double percent", "%%@", {"v"}, "%v"},
        {"position 0 means the first", "%0$@-%@", {"a", "b"}, "a-a"},
        {"position too large to read means the first", "%99999999999999999999999$@", {"a"}, "a"},
        {"position past the values shows nothing", "[%3$@]", {"a", "b"}, "[]"},
        {"digits without $@ are copied", "%12 %@", {"z"}, "%12 z"},
        {"positional does not move the counter", "%2$@ %@ %@", {"a", "b"}, "b a b"},
        {"a value holding %@ is not rescanned", "%@ %@", {"%@", "x"}, "%@ x"},
        {"unused values are ignored", "plain", {1, 2}, "plain"},
        {"negative and large numbers in decimal", "%@ %@", {-5, 18446744073709551615ull},
         "-5 18446744073709551615"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(format_localized(row.templ, row.values), row.expected);
    }
}

TEST_F(L10nTest, ReplacingWithEmptyTableBringsEnglishBack) {
    replace_translation_table({{"Open", "Öffnen"}});
    ASSERT_EQ(localize("Open"), "Öffnen");
    replace_translation_table({});
    EXPECT_EQ(localize("Open"), "Open");
}

TEST_F(L10nTest, LookupsDuringReplacementSeeOneWholeTable) {
    // Each table maps both keys to the same language; a lookup pair taken
    // without a lock could mix them, but one lookup must never see a half table.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            replace_translation_table(i % 2 ? TranslationTable{{"Open", "A"}} : TranslationTable{{"Open", "B"}});
        stop = true;
    });
    while (!stop) {
        const std::string got = localize("Open");
        ASSERT_TRUE(got == "A" || got == "B" || got == "Open") << got;
    }
    writer.join();
}

}  // namespace
}  // namespace qf
