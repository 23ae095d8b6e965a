// SPDX-License-Identifier: MIT
// The finders behind the picture actions, a table of true and false cases
// each, and the two methods over them: smartActions (by clip and by text)
// and redactionAreas (covers over word boxes and faces).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/picture_codec.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "text/picture_finds.h"

namespace qf::host::test {
namespace {

struct Case {
    std::string text;
    std::vector<std::string> found;
};

std::vector<std::string> pieces(std::string_view text, const std::vector<Span>& spans) {
    std::vector<std::string> out;
    for (Span s : spans) out.emplace_back(text.substr(s.begin, s.end - s.begin));
    return out;
}

void check(const std::vector<Case>& cases, std::vector<Span> (*finder)(std::string_view)) {
    for (const Case& c : cases) EXPECT_EQ(pieces(c.text, finder(c.text)), c.found) << c.text;
}

TEST(PictureFinds, Phones) {
    check({
              {"Call +44 20 7946 0958 today", {"+44 20 7946 0958"}},
              {"(555) 123-4567", {"(555) 123-4567"}},
              {"tel 030-1234-5678", {"030-1234-5678"}},
              // Dots alone join version numbers as well as phone numbers.
              {"build 030.1234.5678", {}},
              {"order 4155550123", {"4155550123"}},
              {"on 2026-12-14", {}},
              {"pi is 3.14159265", {}},
              {"12 34", {}},
              {"ref A1234567", {}},
              {"1234567890123456789", {}},
          },
          find_phones);
}

TEST(PictureFinds, MailAddresses) {
    check({
              {"write to Ann.Lee+news@mail.example.org.", {"Ann.Lee+news@mail.example.org"}},
              {"a@b.co and c@d.io", {"a@b.co", "c@d.io"}},
              {"@handle", {}},
              {"user@localhost", {}},
              {"user@host.c0m", {}},
              {"x@.com", {}},
          },
          find_emails);
}

TEST(PictureFinds, Links) {
    check({
              {"see https://example.com/a?b=1.", {"https://example.com/a?b=1"}},
              {"(www.example.org)", {"www.example.org"}},
              {"HTTP://X.IO/Path", {"HTTP://X.IO/Path"}},
              {"https://en.wikipedia.org/wiki/Foo_(bar)", {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
              {"https:// nothing", {}},
              {"awww.example.org", {}},
          },
          find_links);
}

TEST(PictureFinds, LuhnCheck) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"4111111111111111", true}, {"4111 1111 1111 1111", true}, {"5500-0000-0000-0004", true},
        {"79927398713", true},      {"4111111111111112", false},   {"79927398710", false},
        {"", false},
    };
    for (const auto& [digits, valid] : cases) EXPECT_EQ(luhn_valid(digits), valid) << digits;
}

TEST(PictureFinds, CardNumbers) {
    check({
              {"Card: 4111 1111 1111 1111 exp 12/29", {"4111 1111 1111 1111"}},
              {"5500-0000-0000-0004", {"5500-0000-0000-0004"}},
              {"378282246310005", {"378282246310005"}},
              // Luhn fails.
              {"4111 1111 1111 1112", {}},
              // Too few digits, though Luhn passes.
              {"79927398713", {}},
              // Part of a longer word.
              {"ID4111111111111111", {}},
              {"4111  1111 1111 1111", {}},
          },
          find_card_numbers);
}

TEST(PictureFinds, SecretsAndKeys) {
    check({
              {"token ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE here", {"ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE"}},
              {"AWS AKIAIOSFODNN7EXAMPLE", {"AKIAIOSFODNN7EXAMPLE"}},
              {"key=\"sk-proj-abcdefghijklmnop\"", {"key=\"sk-proj-abcdefghijklmnop"}},
              {"sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}},
              {"Password: hunter2", {"hunter2"}},
              {"pwd=hunter2 ok", {"pwd=hunter2"}},
              {"the password is long", {}},
              {"see https://example.com/AbCdEf1234567890XyZ", {}},
              {"sk-short", {}},
              {"12345678901234567890123456789012345", {}},
          },
          find_secrets);
}

TEST(PictureFinds, Dates) {
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases = {
        {"due 2026-03-15 please", "2026-03-15", "2026-03-15", false},
        {"at 2026-03-15T09:30", "2026-03-15T09:30", "2026-03-15T09:30", true},
        {"15.3.2026, 14:05", "15.3.2026, 14:05", "2026-03-15T14:05", true},
        {"Meet 15 March 2026 at 9:30 pm", "15 March 2026 at 9:30 pm", "2026-03-15T21:30", true},
        {"Mar 1, 2024", "Mar 1, 2024", "2024-03-01", false},
        {"29.02.2024", "29.02.2024", "2024-02-29", false},
    };
    for (const auto& [text, value, iso, timed] : cases) {
        auto found = find_dates(text);
        ASSERT_EQ(found.size(), 1u) << text;
        EXPECT_EQ(text.substr(found[0].span.begin, found[0].span.end - found[0].span.begin), value);
        EXPECT_EQ(found[0].iso, iso) << text;
        EXPECT_EQ(found[0].timed, timed) << text;
    }
    for (std::string none : {"29.02.2023", "2026-13-01", "32 May 2026", "version 1.2.3", "May I come", "12026-01-01"}) {
        EXPECT_TRUE(find_dates(none).empty()) << none;
    }
}

TEST(PictureFinds, StreetAddresses) {
    check({
              {"Visit 221B Baker Street, London", {"221B Baker Street"}},
              {"1600 Pennsylvania Ave. NW", {"1600 Pennsylvania Ave"}},
              {"Hauptstraße 5, 10115 Berlin", {"Hauptstraße 5"}},
              {"We have 3 Street cats", {}},
              {"bought 12 apples on the road", {}},
          },
          find_addresses);
}

TEST(PictureFinds, SmartItemsInReadingOrderWithTargets) {
    const auto items = smart_items("Mail bob@example.com or call +1 555 010 9999 by 2026-04-01, www.example.com/x", 10);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, "email");
    EXPECT_EQ(items[0].target, "mailto:bob@example.com");
    EXPECT_EQ(items[1].kind, "phone");
    EXPECT_EQ(items[1].target, "tel:+15550109999");
    EXPECT_EQ(items[2].kind, "date");
    EXPECT_EQ(items[2].target, std::nullopt);
    EXPECT_EQ(items[3].kind, "link");
    EXPECT_EQ(items[3].target, "https://www.example.com/x");
    // A mail address inside a link is the link's.
    EXPECT_EQ(smart_items("https://x.io/?to=a@b.co", 10).size(), 1u);
    EXPECT_EQ(smart_items("a@b.co c@d.co e@f.co", 2).size(), 2u);
}

TEST(PictureFinds, CoversSpanTheWordsOfAFindAndEveryFace) {
    auto word = [](std::string text, double x) { return ScanWord{std::move(text), {x, 10, 40, 12}}; };
    const std::vector<ScanLine> lines = {
        {{word("Card", 0), word("4111", 50), word("1111", 100), word("1111", 150), word("1111", 200)}},
        {{word("Hello", 0), word("world", 50)}},
        {{word("mail:", 0), word("ann@example.com", 50)}},
    };
    const auto covers = redaction_covers(lines, {{5, 6, 7, 8}});
    ASSERT_EQ(covers.size(), 3u);
    // Past the words' boxes by 0.35 of the 12 px height sideways and 0.15 up and down:
    // a word box that starts after its first glyph's edge once left 4 px of a digit showing.
    EXPECT_EQ(covers[0].reason, "card");
    EXPECT_DOUBLE_EQ(covers[0].box.x, 50 - 4.2);
    EXPECT_DOUBLE_EQ(covers[0].box.w, 190 + 8.4);
    EXPECT_DOUBLE_EQ(covers[0].box.y, 10 - 1.8);
    EXPECT_DOUBLE_EQ(covers[0].box.h, 12 + 3.6);
    EXPECT_EQ(covers[1].reason, "email");
    EXPECT_DOUBLE_EQ(covers[1].box.x, 50 - 4.2);
    EXPECT_EQ(covers[2].reason, "face");
    EXPECT_DOUBLE_EQ(covers[2].box.h, 8);
    EXPECT_TRUE(redaction_covers({{{word("Hello", 0)}}}, {}).empty());
    // At the picture's edge the cover starts at 0.
    const auto at_edge = redaction_covers({{{ScanWord{"4111111111111111", {1, 0.5, 160, 12}}}}}, {});
    ASSERT_EQ(at_edge.size(), 1u);
    EXPECT_DOUBLE_EQ(at_edge[0].box.x, 0);
    EXPECT_DOUBLE_EQ(at_edge[0].box.y, 0);
    EXPECT_DOUBLE_EQ(at_edge[0].box.w, 1 + 160 + 4.2);
}

class PictureActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }});
    }
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
};

TEST_F(PictureActionsTest, SmartActionsByClipWaitForTheTextThenFindInIt) {
    const std::filesystem::path incoming = std::filesystem::path(m_dir.path()) / "incoming";
    std::filesystem::create_directories(incoming);
    std::ofstream(incoming / "1-0.png", std::ios::binary) << *qf::encode_png_rgba(2, 2, std::vector<uint8_t>(16, 90));
    const Outcome copied =
        m_host->call("copiedPicture", {{"path", (incoming / "1-0.png").string()}, {"width", 2}, {"height", 2}});
    ASSERT_FALSE(copied.error) << copied.error.value_or("");
    const std::string id = copied.result.at("id");
    Outcome before = m_host->call("smartActions", {{"id", id}});
    ASSERT_FALSE(before.error) << *before.error;
    EXPECT_TRUE(before.result.is_null());
    ASSERT_FALSE(m_host->call("pictureText", {{"id", id}, {"text", "Call 030 1234 5678"}}).error);
    Outcome after = m_host->call("smartActions", {{"id", id}});
    ASSERT_EQ(after.result.size(), 1u);
    EXPECT_EQ(after.result[0].at("kind"), "phone");
    EXPECT_EQ(after.result[0].at("target"), "tel:03012345678");

    const std::string text_id = m_host->call("copied", {{"text", "a text clip"}}).result.at("id");
    EXPECT_TRUE(m_host->call("smartActions", {{"id", text_id}}).error);
    const Outcome by_text = m_host->call("smartActions", {{"text", "on 2026-03-15 09:30"}});
    ASSERT_EQ(by_text.result.size(), 1u);
    EXPECT_EQ(by_text.result[0].at("iso"), "2026-03-15T09:30");
    EXPECT_EQ(by_text.result[0].at("timed"), true);
    EXPECT_TRUE(by_text.result[0].at("target").is_null());
}

TEST_F(PictureActionsTest, RedactionAreasReadAScanAndRefuseMalformedOnes) {
    const Json scan = {
        {"lines", {{{"text", "pwd: hunter2"}, {"words", {{{"text", "pwd:"}, {"x", 1}, {"y", 2}, {"w", 30}, {"h", 10}},
                                                         {{"text", "hunter2"}, {"x", 40}, {"y", 2}, {"w", 50}, {"h", 10}}}}}}},
        {"faces", {{{"x", 100}, {"y", 100}, {"w", 20}, {"h", 20}}}},
    };
    const Outcome areas = m_host->call("redactionAreas", scan);
    ASSERT_FALSE(areas.error) << *areas.error;
    ASSERT_EQ(areas.result.size(), 2u);
    EXPECT_EQ(areas.result[0], (Json{{"x", 36.5}, {"y", 0.5}, {"w", 57.0}, {"h", 13.0}, {"reason", "secret"}}));
    EXPECT_EQ(areas.result[1].at("reason"), "face");
    EXPECT_EQ(m_host->call("redactionAreas", {{"lines", Json::array()}, {"faces", Json::array()}}).result, Json::array());
    for (const Json& bad : {Json::object(), Json{{"lines", "x"}}, Json{{"lines", {{{"words", {{{"text", "a"}, {"x", 1}}}}}}}},
                            Json{{"lines", Json::array()}, {"faces", {{{"x", "1"}, {"y", 1}, {"w", 1}, {"h", 1}}}}}}) {
        EXPECT_TRUE(m_host->call("redactionAreas", bad).error) << bad.dump();
    }
}

}  // namespace
}  // namespace qf::host::test
