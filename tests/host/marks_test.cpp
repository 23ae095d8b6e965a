// SPDX-License-Identifier: MIT
// Marked clips through the real host: joining them in the order marked with
// each separator, and comparing two line by line or by their JSON data.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

class MarksTest : public HostProcessTest {
protected:
    void set(const char* key, const Json& value) {
        auto reply = m_host.call("setSetting", {{"key", key}, {"value", value}});
        ASSERT_FALSE(reply.error) << *reply.error;
    }
};

TEST_F(MarksTest, UseManyJoinsInTheOrderMarkedWithTheChosenSeparator) {
    const std::string a = copy({{"text", "alpha"}});
    const std::string b = copy({{"text", "beta"}});
    const std::string c = copy({{"text", "gamma"}});
    struct Case {
        Json separator;
        Json custom;
        const char* joined;
    } cases[] = {
        {nullptr, nullptr, "gamma\nalpha\nbeta"},  // unset reads as a new line
        {"newline", nullptr, "gamma\nalpha\nbeta"},
        {"comma", nullptr, "gamma, alpha, beta"},
        {"space", nullptr, "gamma alpha beta"},
        {"tab", nullptr, "gamma\talpha\tbeta"},
        {"custom", nullptr, "gamma \u2022 alpha \u2022 beta"},
        {"custom", " | ", "gamma | alpha | beta"},
        {"custom", "\\n--\\t", "gamma\n--\talpha\n--\tbeta"},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.separator.dump() + " " + c_.custom.dump());
        if (!c_.separator.is_null()) set("mergeSeparator", c_.separator);
        if (!c_.custom.is_null()) set("mergeCustomSeparator", c_.custom);
        auto reply = m_host.call("useMany", {{"ids", {c, a, b}}});
        ASSERT_FALSE(reply.error) << *reply.error;
        EXPECT_EQ(reply.result, Json({{"text", c_.joined}}));
    }
}

TEST_F(MarksTest, UseManySkipsWhatCannotBeReadAndIsNullWhenNothingCan) {
    set("mergeSeparator", "comma");
    const std::string kept = copy({{"text", "kept"}});
    const std::string secret = copy({{"concealed", true}, {"text", ""}});
    const std::string gone = copy({{"text", "gone"}});
    ASSERT_FALSE(m_host.call("delete", {{"ids", {gone}}, {"byHand", true}}).error);
    EXPECT_EQ(m_host.call("useMany", {{"ids", {gone, kept, secret, "x'; DROP TABLE clips;--"}}}).result, Json({{"text", "kept"}}));
    EXPECT_TRUE(m_host.call("useMany", {{"ids", {gone, secret}}}).result.is_null());
    EXPECT_TRUE(m_host.call("useMany", {{"ids", Json::array()}}).result.is_null());
    for (const Json& bad : {Json::object(), Json({{"ids", "1"}}), Json({{"ids", {1, 2}}})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(m_host.call("useMany", bad).error);
    }
    EXPECT_EQ(m_host.call("count").result, 2);  // nothing was used up
}

TEST_F(MarksTest, CompareMarksRemovedAndAddedLinesInTheOrderMarked) {
    using Lines = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* first;
        const char* second;
        Lines lines;
        bool json;
    } cases[] = {
        {"one\ntwo\nthree", "one\nTWO\nthree\nfour",
         {{"same", "one"}, {"removed", "two"}, {"added", "TWO"}, {"same", "three"}, {"added", "four"}}, false},
        // The same lines: no rows, the panel says they are the same.
        {"same\r\nlines", "same\nlines", {}, false},
        {"a\nb\nc", "c", {{"removed", "a"}, {"removed", "b"}, {"same", "c"}}, false},
        // Reordered keys and other spacing are the same data.
        {"{\"b\": 1, \"a\": [1, 2]}", "{\"a\":[1,2],\"b\":2}",
         {{"same", "{"}, {"same", "  \"a\": ["}, {"same", "    1,"}, {"same", "    2"}, {"same", "  ],"},
          {"removed", "  \"b\": 1"}, {"added", "  \"b\": 2"}, {"same", "}"}},
         true},
        // Only one of them is JSON: compared as text.
        {"{\"a\": 1}", "plain", {{"removed", "{\"a\": 1}"}, {"added", "plain"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        const std::string first = copy({{"text", c.first}});
        const std::string second = copy({{"text", c.second}});
        auto reply = m_host.call("compare", {{"ids", {first, second}}});
        ASSERT_FALSE(reply.error) << *reply.error;
        Lines got;
        for (const auto& line : reply.result.at("lines")) got.emplace_back(line.at("kind"), line.at("text"));
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(reply.result.at("json"), c.json);
    }
}

TEST_F(MarksTest, CompareAnswersNullForUnreadableClipsAndNoLinesForHugeOnes) {
    const std::string text = copy({{"text", "words"}});
    const std::string secret = copy({{"concealed", true}, {"text", ""}});
    EXPECT_TRUE(m_host.call("compare", {{"ids", {text, secret}}}).result.is_null());
    EXPECT_TRUE(m_host.call("compare", {{"ids", {"999999", text}}}).result.is_null());
    EXPECT_TRUE(m_host.call("compare", {{"ids", {text}}}).error);

    // Two long texts that differ on every line: too big a table to keep.
    std::string left, right;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "l" + std::to_string(i).
    for (int i = 0; i < 2500; ++i) {
        left += 'l';
        left += std::to_string(i);
        left += '\n';
        right += 'r';
        right += std::to_string(i);
        right += '\n';
    }
    const std::string a = copy({{"text", left}});
    const std::string b = copy({{"text", right}});
    auto reply = m_host.call("compare", {{"ids", {a, b}}});
    ASSERT_FALSE(reply.error) << *reply.error;
    EXPECT_TRUE(reply.result.at("lines").is_null());
    EXPECT_EQ(reply.result.at("json"), false);

    // The same length with one line changed is cheap once the common ends are set aside.
    std::string edited = left;
    edited.replace(edited.find("l1234\n"), 6, "x1234\n");
    const std::string c = copy({{"text", edited}});
    reply = m_host.call("compare", {{"ids", {a, c}}});
    ASSERT_FALSE(reply.error) << *reply.error;
    int changed = 0;
    for (const auto& line : reply.result.at("lines")) changed += line.at("kind") != "same";
    EXPECT_EQ(changed, 2);
}

// The panel draws a comparison's first 20,000 characters, each row as a
// mark, a blank, its text and a line break; the host sends only those rows
// (the one crossing the bound cut, never inside a character) and how many
// characters it left out. A clip at the capture limit against a short one
// once sent a row for each of its 110,000 lines.
TEST_F(MarksTest, CompareSendsTheRowsOfItsFirst20000CharactersAndCountsTheRest) {
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(10000 + i) + "\n";
    many.pop_back();
    std::string emoji;
    for (int i = 0; i < 15000; ++i) emoji += "\U0001F600";
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        // The rows of the whole comparison: all of `first` removed, then `second` added.
        std::vector<std::string> removed;
        size_t shown_rows;
        std::string last_shown;  // the last row sent, cut where the bound falls
    } cases[] = {
        {"one long line", std::string(30000, 'a'), "b", {std::string(30000, 'a')}, 1, std::string(19997, 'a')},
        // Each 😀 is two UTF-16 units: 19,997 units hold 9,998 of them.
        {"pairs", emoji, "b", {emoji}, 1, [] {
             std::string part;
             for (int i = 0; i < 9998; ++i) part += "\U0001F600";
             return part;
         }()},
        // Rows of 10 characters and 3 more: 1,538 fit in 19,994, the next is cut to 3 characters.
        {"many lines", many, "b", {}, 1539, "lin"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removed.empty()) {
            for (size_t at = 0, end; at != std::string::npos; at = end == std::string::npos ? end : end + 1) {
                end = c.first.find('\n', at);
                c.removed.push_back(c.first.substr(at, end == std::string::npos ? end : end - at));
            }
        }
        const std::string first = copy({{"text", c.first}});
        const std::string second = copy({{"text", c.second}});
        auto reply = m_host.call("compare", {{"ids", {first, second}}});
        ASSERT_FALSE(reply.error) << *reply.error;
        const Json& lines = reply.result.at("lines");
        ASSERT_EQ(lines.size(), c.shown_rows);
        // UTF-16 units of a text, as the page counts them.
        const auto units = [](const std::string& text) {
            size_t n = 0;
            for (unsigned char b : text) n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
            return n;
        };
        size_t total = units(c.second) + 3;
        for (const std::string& line : c.removed) total += units(line) + 3;
        size_t shown = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].at("kind"), "removed");
            const std::string text = lines[i].at("text");
            if (i + 1 < lines.size()) {
                EXPECT_EQ(text, c.removed[i]);
            }
            shown += units(text) + 3;
        }
        EXPECT_EQ(lines.back().at("text"), c.last_shown);
        EXPECT_LE(shown, 20000u);
        EXPECT_EQ(reply.result.at("left"), total - shown);
    }

    // Two clips at 110,000 lines that are the same: no rows, nothing left out.
    std::string big;
    for (int i = 0; i < 110000; ++i) big += "The quick brown fox " + std::to_string(i) + "\n";
    const std::string a = copy({{"text", big}});
    const std::string b = copy({{"text", big + "\r"}});
    auto reply = m_host.call("compare", {{"ids", {a, b}}});
    ASSERT_FALSE(reply.error) << *reply.error;
    EXPECT_EQ(reply.result, Json({{"lines", Json::array()}, {"left", 0}, {"json", false}}));
}

}  // namespace
}  // namespace qf::host::test
