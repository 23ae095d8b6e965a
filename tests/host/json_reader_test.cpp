// SPDX-License-Identifier: MIT
// The line protocol's JSON reader: the same values as nlohmann's parser for
// every well-formed text, and for a bad one the problem and the id it could
// still read.
#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace qf::host::test {
namespace {

using Json = nlohmann::json;

// Reads each text with both parsers. The samples include the edges of number storage:
// 18446744073709551615 is the largest unsigned 64-bit value and one more becomes a float;
// -9223372036854775808 is the smallest signed one and one less becomes a float. 1e-400 is too
// small for a double but is no error, and of two equal keys the last wins.
TEST(JsonReader, ReadsWhatNlohmannReadsWithTheSameTypes) {
    const char* texts[] = {
        R"({"id":7,"method":"copied","params":{"text":"héllo","n":[1,2,{"x":null}]}})",
        R"(  [ true , false , null , "" , {} , [] ]  )",
        R"("escapes \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20ac \ud83d\ude00 \u0000 end")",
        R"([0, -0, 1, -1, 1.5, -2.25e3, 1E2, 1e-400, 18446744073709551615, 18446744073709551616,
            -9223372036854775808, -9223372036854775809, 123456789012345678901234567890])",
        R"({"a":1,"a":2})",
        "\"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9\"",
        "\t{\"k\" :\r\n \"v\"}\r",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The second argument is the deepest nesting allowed.
        JsonRead read = read_json(text, 64);
        ASSERT_EQ(read.problem, "");
        Json expected = Json::parse(text);
        EXPECT_EQ(read.value, expected);
        // Equality in nlohmann's library ignores the kind of number, so 1 equals 1.0. Their dumps
        // differ, so this line catches a wrong type.
        EXPECT_EQ(read.value.dump(), expected.dump());
        EXPECT_TRUE(is_json(text));
    }
    JsonRead numbers = read_json("[18446744073709551615, -1, 1.0]", 8);
    // is_number_integer is also true of unsigned values, so the first element is asked for the
    // narrower type.
    EXPECT_TRUE(numbers.value[0].is_number_unsigned());
    EXPECT_TRUE(numbers.value[1].is_number_integer());
    EXPECT_TRUE(numbers.value[2].is_number_float());
}

// The id is kept as it was written, not as a value: 18446744073709551617 would lose digits as a
// double, 1.0 could turn into 1, and a string keeps its quotes and escapes. Only a key of the
// outermost object counts, and the last one if it is repeated. An id of null yields the text
// "null", which differs from having no id.
TEST(JsonReader, KeepsTheExactTextOfTheTopLevelId) {
    struct Case {
        const char* text;
        const char* id;  // null: none
    };
    const Case cases[] = {
        {R"({"id":18446744073709551617,"method":"count"})", "18446744073709551617"},
        {R"({"method":"count", "id" : 1.0 })", "1.0"},
        {R"({"id":"se\"ven"})", R"("se\"ven")"},
        {R"({"id":[1, {"id": 2}]})", R"([1, {"id": 2}])"},
        {R"({"params":{"id":3}})", nullptr},
        {R"([{"id":3}])", nullptr},
        {R"({"id":1,"id":2})", "2"},
        {R"({"id":null})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonRead read = read_json(c.text, 64);
        EXPECT_EQ(read.problem, "");
        if (c.id) {
            // Stops here if there is no id, since the next line dereferences the optional.
            ASSERT_TRUE(read.id_text);
            EXPECT_EQ(*read.id_text, c.id);
        } else {
            EXPECT_FALSE(read.id_text);
        }
    }
}

// The id may stand before or after the fault, so reading has to go on past a bad value as far as
// the structure can still be followed.
TEST(JsonReader, NamesTheProblemAndStillFindsTheId) {
    struct Case {
        std::string text;
        const char* problem;
        const char* id;  // null: the id cannot be read
    };
    const Case cases[] = {
        {R"({"id":5,"params":1e400})", "out of range", "5"},
        {R"({"params":[-1e999],"id":5})", "out of range", "5"},
        {R"({"params":{"text":"\ud800"},"id":6})", "lone UTF-16 surrogate", "6"},
        {R"({"params":{"text":"\udc00\ud800"},"id":6})", "lone UTF-16 surrogate", "6"},
        {R"({"params":{"text":"\ud83dx"},"id":6})", "lone UTF-16 surrogate", "6"},
        {"{\"params\":{\"text\":\"\xff\"},\"id\":8}", "not valid UTF-8", "8"},
        {"{\"params\":{\"text\":\"\xc0\xaf\"},\"id\":8}", "not valid UTF-8", "8"},
        {"{\"params\":{\"text\":\"\xed\xa0\x80\"},\"id\":8}", "not valid UTF-8", "8"},
        {"{\"params\":{\"text\":\"\xe2\x82\"},\"id\":8}", "not valid UTF-8", "8"},
        {"{\"params\":\"tab\there\",\"id\":9}", "not JSON", "9"},
        {R"({"params":"\x","id":9})", "not JSON", "9"},
        {R"({"id":9,"method":)", "not JSON", "9"},
        {R"({"id":9} trailing)", "not JSON", "9"},
        {R"({"method":"count","id":"\ud800"})", "lone UTF-16 surrogate", nullptr},
        {R"({"method":"count",)", "not JSON", nullptr},
        {R"({"id":01})", "not JSON", nullptr},
        {"", "not JSON", nullptr},
        {"nul", "not JSON", nullptr},
        // A byte order mark (which nlohmann would skip) begins no JSON text.
        {"\xEF\xBB\xBF{\"id\":2,\"method\":\"count\"}", "not JSON", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonRead read = read_json(c.text, 64);
        // Looks for the words inside the message, which may say more than them.
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
        if (c.id) {
            ASSERT_TRUE(read.id_text);
            EXPECT_EQ(*read.id_text, c.id);
        } else {
            EXPECT_FALSE(read.id_text);
        }
        // is_json refuses these as well, including the numbers out of range and the lone
        // surrogates that JSON's grammar alone would let through.
        EXPECT_FALSE(is_json(c.text));
    }
}

// Read in place, every value is the same as read_json's; an object member's
// string of the threshold's size or more is left in the text as a view (and
// the tree holds an empty string), but never the id, a list's member or a
// key; a broken string still names its problem.
TEST(JsonReader, InPlaceReadingGivesTheSameValuesAndLeavesBigStringsInTheText) {
    struct Case {
        std::string text;
        // Listed in the order the strings stand in the text, as the check below pairs them by
        // index.
        std::vector<std::pair<std::string, std::string>> in_place;  // JSON pointer, text
    };
    const Case cases[] = {
        {R"({"id":7,"method":"copied","params":{"text":"abcdef","n":"ab"}})",
         {{"/method", "copied"}, {"/params/text", "abcdef"}}},
        {R"({"params":{"text":"q\"uo\\te\n\u00e9\ud83d\ude00\u0041"},"id":1})",
         {{"/params/text", "q\"uo\\te\n\xc3\xa9\xf0\x9f\x98\x80" "A"}}},
        {"{\"a\":\"h\xc3\xa9llo w\xe2\x82\xacrld\",\"b\":[\"in a list\"],\"c\":{\"d\":\"deeper one\"}}",
         {{"/a", "h\xc3\xa9llo w\xe2\x82\xacrld"}, {"/c/d", "deeper one"}}},
        {R"({"id":"a long id text","method":"count"})", {{"/method", "count"}}},
        {R"({"a long key text":"tiny"})", {}},
        {R"(["a list member"])", {}},
        {R"("the whole text")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The reader gets a buffer it may write to, so it works on a copy and c.text stays whole
        // for the comparison. The views in read.in_place point into this buffer, which must
        // outlive them.
        std::string line = c.text;
        // The last argument is the threshold in bytes: "count" has exactly 5 and is left in the
        // text, while "tiny" with 4 and "ab" with 2 go into the tree.
        JsonRead read = read_json_in_place(line.data(), line.size(), 64, 5);
        JsonRead expected = read_json(c.text, 64);
        ASSERT_EQ(read.problem, "");
        EXPECT_EQ(read.id_text, expected.id_text);
        ASSERT_EQ(read.in_place.size(), c.in_place.size());
        // Putting the strings back into a copy of the tree must give what read_json gives. The
        // copy has nodes of its own, so they are found by JSON pointer and not through in_place.
        Json rebuilt = read.value;
        for (size_t i = 0; i < c.in_place.size(); ++i) {
            const Json::json_pointer at(c.in_place[i].first);
            // Each entry holds the address of its node in read.value, so it is good only as long
            // as that tree is.
            EXPECT_EQ(read.in_place[i].first, &read.value.at(at));
            EXPECT_EQ(read.value.at(at), "");
            EXPECT_EQ(read.in_place[i].second, c.in_place[i].second);
            rebuilt.at(at) = std::string(read.in_place[i].second);
        }
        EXPECT_EQ(rebuilt, expected.value);
    }
    // Each broken string is longer than the threshold, so the fault lies in one that would have
    // been left in the text.
    const std::string broken[] = {
        "{\"params\":{\"text\":\"long enough \xff\"},\"id\":8}",
        R"({"params":{"text":"long enough \ud800"},"id":6})",
        R"({"params":{"text":"long enough)",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        std::string line = text;
        JsonRead read = read_json_in_place(line.data(), line.size(), 64, 5);
        // Where the string breaks must not change the answer: both readers give the same message
        // and the same id, or none.
        EXPECT_EQ(read.problem, read_json(text, 64).problem);
        EXPECT_NE(read.problem, "");
        EXPECT_EQ(read.id_text, read_json(text, 64).id_text);
    }
}

TEST(JsonReader, NestingPastTheLimitIsRefusedWithoutRecursion) {
    // nested(3) is "[[[]]]".
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is allowed: 64 levels pass and 65 are refused.
    EXPECT_EQ(read_json(nested(64), 64).problem, "");
    EXPECT_NE(read_json(nested(65), 64).problem.find("nested more than 64 levels"), std::string::npos);
    // 65,000 levels: read to the end without building them, the id found.
    std::string deep = R"({"method":"count","params":)" + nested(65000) + R"(,"id":41})";
    JsonRead read = read_json(deep, 256);
    EXPECT_NE(read.problem.find("nested more than 256 levels"), std::string::npos);
    ASSERT_TRUE(read.id_text);
    EXPECT_EQ(*read.id_text, "41");
    // An id nested too deep cannot be echoed.
    EXPECT_FALSE(read_json(R"({"id":)" + nested(65000) + "}", 256).id_text);
    // is_json takes no limit, so the depth read_json refuses is still good JSON here; brackets
    // left open are not.
    EXPECT_TRUE(is_json(nested(65000)));
    EXPECT_FALSE(is_json(std::string(65000, '[')));
}

}  // namespace
}  // namespace qf::host::test
