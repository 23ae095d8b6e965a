// SPDX-License-Identifier: MIT
// The Quick Palette's rows and its use of a row: pinned first, then the
// clips copied more than once, most copied first; private and burn clips
// never listed nor handed out; a use counted and announced.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace qf::host::test {
namespace {

class PaletteTest : public HostTest {
protected:
    std::string copy(const std::string& text, int times = 1) {
        std::string id;
        for (int i = 0; i < times; ++i) {
            m_now_ms += 1000;
            id = result("copied", {{"text", text}}).at("id");
        }
        return id;
    }
    static std::vector<std::string> previews(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.at("preview"));
        return out;
    }
};

TEST_F(PaletteTest, PinnedThenFrequentMostCopiedFirst) {
    copy("once");
    copy("twice", 2);
    copy("five times", 5);
    const std::string pinned = copy("pinned and\nlong " + std::string(200, 'x'), 3);
    result("pin", {{"id", pinned}, {"on", true}});
    const Json palette = result("quickPalette");
    ASSERT_EQ(palette.at("pinned").size(), 1u);
    const Json& row = palette.at("pinned")[0];
    EXPECT_EQ(row.at("id"), pinned);
    EXPECT_EQ(row.at("copyCount"), 3);
    // One line, cut short; the tooltip holds more.
    EXPECT_EQ(row.at("preview").get<std::string>().find('\n'), std::string::npos);
    EXPECT_GT(row.at("title").get<std::string>().size(), row.at("preview").get<std::string>().size());
    EXPECT_EQ(previews(palette.at("frequent")), (std::vector<std::string>{"five times", "twice"}));
    EXPECT_EQ(palette.at("frequent")[1].at("title"), "");
}

TEST_F(PaletteTest, PrivateAndBurnClipsAreNeverListedNorHandedOut) {
    std::string secret;
    for (int i = 0; i < 3; ++i) secret = result("copied", {{"concealed", true}, {"text", "hunter2"}}).at("id");
    result("pin", {{"id", secret}, {"on", true}});
    const std::string burn = copy("burn me", 3);
    result("setBurn", {{"id", burn}, {"on", true}});
    const Json palette = result("quickPalette");
    EXPECT_TRUE(palette.at("pinned").empty()) << palette.dump();
    EXPECT_TRUE(palette.at("frequent").empty()) << palette.dump();
    EXPECT_TRUE(result("paletteUse", {{"id", secret}}).is_null());
    EXPECT_TRUE(result("paletteUse", {{"id", burn}}).is_null());
}

TEST_F(PaletteTest, UseAnswersTheTextAndAnnouncesIt) {
    const std::string id = copy("hello there", 2);
    m_host->take_events();
    EXPECT_EQ(result("paletteUse", {{"id", id}}), (Json{{"text", "hello there"}}));
    bool announced = false;
    for (const auto& event : m_host->take_events()) announced = announced || event.at("event") == "clipsChanged";
    EXPECT_TRUE(announced);
    for (const Json& id : {Json("999"), Json("abc"), Json("")}) EXPECT_TRUE(result("paletteUse", {{"id", id}}).is_null()) << id;
    EXPECT_TRUE(m_host->call("paletteUse", Json::object()).error);
}

}  // namespace
}  // namespace qf::host::test
