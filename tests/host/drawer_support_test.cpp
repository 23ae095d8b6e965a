// SPDX-License-Identifier: MIT
// What the drawer asks beside its rows: the recent searches it hands in, the
// routine snippet offer, the recently used emoji and the Vault's status while
// the Vault has no store. The host is driven in-process.
#include <gtest/gtest.h>

#include "store/db.h"
#include "host_fixture.h"

namespace qf::host::test {
namespace {

using Texts = std::vector<std::string>;

class DrawerSupportTest : public HostTest {
protected:
    // The recent searches as stored, newest first (their reader is the filter panel's `searches`).
    Texts recent_searches() {
        Stmt stmt(m_host->db().handle(), "SELECT query FROM recent_searches ORDER BY turn DESC");
        Texts out;
        while (stmt.step()) out.push_back(stmt.text_at(0));
        return out;
    }
    void copy(const std::string& text, int times = 1) {
        for (int i = 0; i < times; ++i) result("copied", {{"text", text}});
    }
};

TEST_F(DrawerSupportTest, RememberSearchKeepsTrimmedSearchesNewestFirstOnceEach) {
    for (const char* query : {"  invoice  ", "x", " ", "type:url app:\"Google Chrome\"", "invoice"}) {
        EXPECT_TRUE(result("rememberSearch", {{"query", query}}).is_null());
    }
    // One letter and blanks are no search; a search again moves to the front.
    EXPECT_EQ(recent_searches(), (Texts{"invoice", "type:url app:\"Google Chrome\""}));
    for (int i = 0; i < 30; ++i) result("rememberSearch", {{"query", "search " + std::to_string(i)}});
    const Texts kept = recent_searches();
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), "search 29");
    EXPECT_EQ(kept.back(), "search 10");
    EXPECT_NE(error("rememberSearch", Json::object()), "");
}

TEST_F(DrawerSupportTest, TakeNudgeOffersATextCopiedFiveTimesOnce) {
    copy("Kind regards,\nAlex", 4);
    copy("https://example.com/a", 2);
    EXPECT_TRUE(result("takeNudge").is_null()) << "four copies are not enough";
    copy("Kind regards,\nAlex");
    EXPECT_EQ(result("takeNudge"),
              (Json{{"kind", "snippet"}, {"count", 5}, {"name", "Kind regards,"}, {"body", "Kind regards,\nAlex"}}));
    copy("Kind regards,\nAlex");
    EXPECT_TRUE(result("takeNudge").is_null()) << "a text is offered once";

    // Private copies and texts too big for a snippet are never offered.
    for (int i = 0; i < 6; ++i) result("copied", {{"concealed", true}, {"text", ""}});
    copy(std::string(9000, 'x'), 6);
    EXPECT_TRUE(result("takeNudge").is_null());

    result("setSetting", {{"key", "routineSnippetNudge"}, {"value", false}});
    copy("See you tomorrow", 5);
    EXPECT_TRUE(result("takeNudge").is_null()) << "the offer is switched off";
    result("setSetting", {{"key", "routineSnippetNudge"}, {"value", true}});
    EXPECT_EQ(result("takeNudge").value("name", ""), "See you tomorrow");
}

TEST_F(DrawerSupportTest, EmojiRecentsListUsedGlyphsNewestFirst) {
    EXPECT_EQ(result("emojiRecents"), Json::array());
    for (const char* glyph : {"😀", "❤️", "👍🏽", "😀"}) EXPECT_TRUE(result("useEmoji", {{"char", glyph}}).is_null());
    EXPECT_EQ(result("emojiRecents"), (Json{"😀", "👍🏽", "❤️"}));
    for (int i = 0; i < 30; ++i) result("useEmoji", {{"char", std::string("🇦") + std::to_string(i)}});
    const Json recents = result("emojiRecents");
    EXPECT_EQ(recents.size(), 24u);
    EXPECT_EQ(recents.front(), "🇦29");

    EXPECT_NE(error("useEmoji", {{"char", ""}}), "");
    EXPECT_NE(error("useEmoji", {{"char", 5}}), "");
    EXPECT_NE(error("useEmoji", {{"char", std::string(40, 'a')}}), "");
}

TEST_F(DrawerSupportTest, VaultWithoutAStoreIsNotSetUpEmptyAndLocked) {
    const Json status = result("vaultStatus");
    EXPECT_EQ(status.at("setUp"), false);
    EXPECT_EQ(status.at("unlocked"), false);
    EXPECT_EQ(status.at("count"), 0);
    EXPECT_EQ(status.at("detection"), false);
    EXPECT_TRUE(status.at("graceChoices").is_array());
    EXPECT_TRUE(status.at("expiryChoices").is_array());
    result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
    EXPECT_EQ(result("vaultStatus").at("detection"), true);
    EXPECT_EQ(result("vaultItems"), Json::array());
    EXPECT_TRUE(result("vaultLock").is_null());
}

}  // namespace
}  // namespace qf::host::test
