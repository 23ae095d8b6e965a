// SPDX-License-Identifier: MIT
// The common kit: JSON, UTF-8, white space, the log and the thread helpers;
// the fake clock and task runner the other tests stand on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/threads.h"
#include "common/utf8.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

// Pins down the byte-level rules of the shared helpers, mostly through tables of inputs with the
// exact result expected. The UTF-8 tests go from validation through decoding and encoding to
// trimming and cutting; the JSON tests hold the parser and the outline to the same verdict on the
// same text. The log and thread tests follow. The last two test the fake clock and the fake task
// runner themselves: one clock wakes real threads when it is advanced, while under the task runner
// a task's sleep moves the time on its own.
TEST(Utf8, ValidatesSequences) {
    // Texts with a zero byte give their length, or the literal would end there. "a\xC3" "b" is
    // split because b is a hex digit and would be read as part of the escape.
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"empty", "", true},
        {"ascii", "hello", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"nul byte is valid", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"truncated at end", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
        {"continuation missing mid-text", "a\xC3" "b", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
    }
}

// The two modes differ only on broken input. A strict read reports an error and moves one byte. A
// read as spelled takes the bits as they stand when all the continuation bytes are present, and
// otherwise gives the value of the single byte.
TEST(Utf8, DecodesOneCodePointAndReadsBrokenBytesAsTheCallerAsks) {
    constexpr char32_t kNone = kNotACodePoint;
    struct Row {
        const char* name;
        std::string bytes;
        char32_t strict;       // what a strict read gives
        size_t strict_length;  // and how far it moves
        // For F4 90 80 80 the lead gives 4 shifted by 18 bits and the next byte 0x10 shifted by
        // 12, which add up to 0x110000 although no such character exists.
        char32_t spelled;      // what a read as spelled gives
        size_t spelled_length;
    } rows[] = {
        {"ascii", "A-", 'A', 1, 'A', 1},
        {"nul", std::string("\0x", 2), 0, 1, 0, 1},
        {"two bytes", "\xC3\xA9x", 0xE9, 2, 0xE9, 2},
        {"lowest two-byte", "\xC2\x80", 0x80, 2, 0x80, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, 0x20AC, 3},
        {"highest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, 0xFFFF, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, 0x1F600, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0x10FFFF, 4},
        {"truncated two-byte at the end", "\xC3", kNone, 1, 0xC3, 1},
        {"truncated three-byte at the end", "\xE2\x82", kNone, 1, 0xE2, 1},
        {"truncated four-byte at the end", "\xF0\x9F\x98", kNone, 1, 0xF0, 1},
        {"lead followed by ascii", "\xC3(", kNone, 1, 0xC3, 1},
        {"three-byte cut by ascii", "\xE2\x82(", kNone, 1, 0xE2, 1},
        {"overlong slash", "\xC0\xAF", kNone, 1, 0x2F, 2},
        {"overlong nul", "\xC0\x80", kNone, 1, 0, 2},
        {"overlong three-byte", "\xE0\x80\xAF", kNone, 1, 0x2F, 3},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", kNone, 1, 0xFFFF, 4},
        {"high surrogate", "\xED\xA0\x80", kNone, 1, 0xD800, 3},
        {"low surrogate", "\xED\xBF\xBF", kNone, 1, 0xDFFF, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kNone, 1, 0x110000, 4},
        {"highest four bytes spell", "\xF7\xBF\xBF\xBF", kNone, 1, 0x1FFFFF, 4},
        {"stray continuation", "\x80" "a", kNone, 1, 0x80, 1},
        {"last continuation value", "\xBF", kNone, 1, 0xBF, 1},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", kNone, 1, 0xF8, 1},
        {"invalid byte", "\xFF", kNone, 1, 0xFF, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Read from the middle of a text, so that a read never counts on starting at 0 or ending at the end.
        const std::string text = "ab" + row.bytes;
        // The read moves `pos` itself, so it is set back to 2 before the second mode reads the
        // same bytes.
        size_t pos = 2;
        EXPECT_EQ(uint32_t(next_code_point(text, pos, Utf8Errors::kStrict)), uint32_t(row.strict));
        EXPECT_EQ(pos, 2 + row.strict_length);
        pos = 2;
        EXPECT_EQ(uint32_t(next_code_point(text, pos, Utf8Errors::kAsSpelled)), uint32_t(row.spelled));
        EXPECT_EQ(pos, 2 + row.spelled_length);
        // The strict read is the one code_point_at gives.
        const auto point = code_point_at(text, 2);
        // `code_point_at` has no error value: it answers nothing exactly where the strict read
        // gives `kNotACodePoint`.
        EXPECT_EQ(point.has_value(), row.strict != kNone);
        if (point) {
            EXPECT_EQ(point->cp, row.strict);
            EXPECT_EQ(point->length, row.strict_length);
        }
    }
}

TEST(Utf8, DecodingATextStepsThroughEveryByteOnce) {
    // Well-formed characters between broken bytes: each read moves on, and a
    // broken byte never takes the character after it.
    const std::string text = "a\xC3\xA9\x80\xE2\x82" "b\xF0\x9F\x98\x80\xED\xA0\x80\xC3";
    // Eleven reads against nine below: ED A0 80 is three errors when strict but the single value
    // 0xD800 as spelled. The cut-off E2 82 takes two reads in both modes, and the b after it
    // survives.
    const std::vector<uint32_t> strict = {'a', 0xE9, kNotACodePoint, kNotACodePoint, kNotACodePoint, 'b', 0x1F600,
                                          kNotACodePoint, kNotACodePoint, kNotACodePoint, kNotACodePoint};
    const std::vector<uint32_t> spelled = {'a', 0xE9, 0x80, 0xE2, 0x82, 'b', 0x1F600, 0xD800, 0xC3};
    for (const auto& [errors, expected] : {std::pair{Utf8Errors::kStrict, strict}, std::pair{Utf8Errors::kAsSpelled, spelled}}) {
        std::vector<uint32_t> read;
        // The loop has no step of its own and ends only because every read moves `pos` by at least
        // one byte.
        for (size_t pos = 0; pos < text.size();) read.push_back(next_code_point(text, pos, errors));
        EXPECT_EQ(read, expected);
    }
}

TEST(Utf8, EncodesEachCodePointAtTheBoundariesOfItsLength) {
    // The rows sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000. Values above 0x1FFFFF do not fit in four bytes and come out as U+FFFD, the
    // replacement character.
    struct Row {
        char32_t cp;
        std::string bytes;
    } rows[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // No characters, written in the same bit pattern all the same.
        {0xD800, "\xED\xA0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},
        {0x110000, "\xF4\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        // Past what four bytes hold.
        {0x200000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(row.cp));
        // Starts with a character already in place, to show that the function appends and does not
        // overwrite.
        std::string out = "x";
        append_utf8(out, row.cp);
        EXPECT_EQ(out, "x" + row.bytes);
        // One byte longer than the longest encoding and filled with dashes, so that a write past
        // the end shows in the last byte.
        char raw[kMaxUtf8Bytes + 1] = {'-', '-', '-', '-', '-'};
        ASSERT_EQ(encode_utf8(row.cp, raw), row.bytes.size());
        EXPECT_EQ(std::string(raw, row.bytes.size()), row.bytes);
        EXPECT_EQ(raw[kMaxUtf8Bytes], '-');
        // A character reads back as itself.
        if (row.cp <= 0x10FFFF && (row.cp < 0xD800 || row.cp > 0xDFFF)) {
            // Surrogates and values past 0x10FFFF are left out here, because they can be written
            // but a strict read refuses them.
            auto read = code_point_at(row.bytes, 0);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->cp, row.cp);
            EXPECT_EQ(read->length, row.bytes.size());
        }
    }
}

TEST(Utf8, SplitsUnicodeWhiteSpace) {
    // The three parts joined together give the text back. When everything is white space it all
    // counts as leading, so the core and the trailing part are empty.
    struct Row {
        const char* name;
        std::string text;
        std::string leading, core, trailing;
    } rows[] = {
        {"none", "abc", "", "abc", ""},
        {"ascii both sides", " \t abc\r\n", " \t ", "abc", "\r\n"},
        {"all white space goes to leading", " \u3000 ", " \u3000 ", "", ""},
        {"next line and nbsp", "\u0085\u00a0x\u202f", "\u0085\u00a0", "x", "\u202f"},
        {"zero-width space is not white space", "\u200bx", "", "\u200bx", ""},
        {"invalid byte stops the trim", " \xFF ", " ", "\xFF", " "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrimParts p = split_white_space(row.text);
        EXPECT_EQ(p.leading, row.leading);
        EXPECT_EQ(p.core, row.core);
        EXPECT_EQ(p.trailing, row.trailing);
    }
    // Holds the ends of the ranges, such as 0x09 and 0x0D or 0x2000 and 0x200A; the list below has
    // their neighbours 0x08, 0x0E and 0x200B, which must not count.
    for (char32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                        0x3000})
        EXPECT_TRUE(is_white_space(cp)) << std::hex << uint32_t(cp);
    for (char32_t cp : {0x08, 0x0E, 0x1F, 0x200B, 0x180E, 0xFEFF}) EXPECT_FALSE(is_white_space(cp));
}

TEST(Utf8, CountsAndCutsByCharactersWithAStrayByteAsOne) {
    // "é" two bytes, "€" three, "😀" four (two UTF-16 units), "\x80" a stray continuation byte.
    struct Row {
        // A character is counted at each byte that is not a continuation byte, and a cut falls
        // just before the first one too many. So "a\x80bc" cut at 1 keeps the stray byte, and two
        // stray bytes in front of an a survive even a cut at 0.
        const char* name;
        std::string text;
        // The emoji is one character but two UTF-16 units, so the row with it counts 4 characters
        // and 5 units.
        size_t chars, units;
        size_t max_chars;
        std::string first;
    } rows[] = {
        {"empty", "", 0, 0, 3, ""},
        {"ascii cut", "abcd", 4, 4, 3, "abc"},
        {"a cut keeps the last character whole", "\u00e9\u20ac\U0001F600x", 4, 5, 3, "\u00e9\u20ac\U0001F600"},
        {"no cut when short", "\u00e9x", 2, 2, 3, "\u00e9x"},
        {"a stray byte after a character stays with it", "a\x80" "bc", 3, 3, 1, "a\x80"},
        {"stray continuation bytes first count as none", "\x80\x80" "a", 1, 1, 0, "\x80\x80"},
        {"nothing kept at zero", "ab", 2, 2, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(count_chars(row.text), row.chars);
        EXPECT_EQ(utf16_units(row.text), row.units);
        EXPECT_EQ(first_chars(row.text, row.max_chars), row.first);
        EXPECT_EQ(first_chars_size(row.text, row.max_chars), row.first.size());
        // "More than" is strict: a text of four characters has more than three but not more than
        // four.
        EXPECT_FALSE(has_more_chars_than(row.text, row.chars));
        // With no characters, `row.chars - 1` would wrap round to the largest size.
        if (row.chars > 0) {
            EXPECT_TRUE(has_more_chars_than(row.text, row.chars - 1));
        }
    }
    const std::string mixed = "a\u20acb";  // the euro sign at bytes 1..3
    // This limit is in bytes. Three bytes would end inside the euro sign, so the whole character
    // is left out; four bytes just hold it.
    EXPECT_EQ(utf8_prefix(mixed, 3), "a");
    EXPECT_EQ(utf8_prefix(mixed, 4), "a\u20ac");
    EXPECT_EQ(utf8_prefix(mixed, 9), mixed);
}

TEST(Json, DumpIsCompactWithKeysInByteOrder) {
    // Capital B (0x42) sorts before a (0x61) in byte order, at every level of nesting, and é is
    // written as it is, not as an escape.
    Json v = Json::parse(R"({"method":"page","id":3,"params":{"b":1,"B":2,"a":[1,"é"]}})");
    EXPECT_EQ(json_dump(v), R"({"id":3,"method":"page","params":{"B":2,"a":[1,"é"],"b":1}})");
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    Json v = Json::object({{"text", std::string("a\xFF" "b")}});
    // The broken byte becomes EF BF BD, the replacement character, and the text around it is kept.
    // Parsing is stricter: the next test refuses the same byte.
    EXPECT_EQ(json_dump(v), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(Json, ParseAcceptsOneValueAndRejectsTheRest) {
    EXPECT_EQ(json_parse("  {\"a\":1}\t"), Json::object({{"a", 1}}));
    // Each of these answers an empty result and does not throw. White space around the value is
    // fine, but a second value or other text after it is not.
    for (const char* bad : {"", "   ", "{", "{\"a\":1} x", "[1,]", "nul", "{\"a\":1}{}", "\"\xFF\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_parse(bad).has_value());
    }
}

TEST(Json, ParseRefusesNestingPastTheBound) {
    // `depth` arrays or objects inside one another around a 1.
    const auto nested = [](size_t depth, bool objects) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
        // The number itself is no level: a depth of 2 gives "[[1]]".
        text += "1";
        for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
        return text;
    };
    // Only receives what the noting variant reports; what matters here is that this variant keeps
    // the same bound as the plain one.
    std::optional<std::string> repeated;
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        EXPECT_TRUE(json_parse(nested(kJsonMaxDepth, objects)).has_value());
        EXPECT_FALSE(json_parse(nested(kJsonMaxDepth + 1, objects)).has_value());
        // Far past the bound the answer must be the same plain refusal, without running out of
        // stack on the way down.
        EXPECT_FALSE(json_parse(nested(100'000, objects)).has_value());
        EXPECT_TRUE(json_parse_noting_repeats(nested(kJsonMaxDepth, objects), repeated).has_value());
        EXPECT_FALSE(json_parse_noting_repeats(nested(kJsonMaxDepth + 1, objects), repeated).has_value());
    }
    // Depth is what is open at once, not how many were opened.
    std::string siblings = "[";
    // Opens 2000 arrays inside the outer one, yet no more than three are open at any moment.
    for (int i = 0; i < 1000; ++i) siblings += std::string(i ? "," : "") + "[[]]";
    EXPECT_TRUE(json_parse(siblings + "]").has_value());
    // Brackets inside strings, escaped quotes among them, are text.
    const std::string brackets(1000, '[');
    // The value has an escaped quote between two runs of brackets. Taking that quote for the end
    // of the string would make the second run count as nesting.
    const auto in_string = json_parse("[\"" + brackets + "\\\"" + brackets + "\",{\"" + brackets + "\":1}]");
    ASSERT_TRUE(in_string.has_value());
    EXPECT_EQ((*in_string)[0], brackets + "\"" + brackets);
    // A caller may ask for a tighter bound.
    EXPECT_TRUE(json_parse("[[1]]", 2).has_value());
    // A bound of 2 admits two levels and refuses the third; a bare number opens none and so passes
    // even at 0.
    EXPECT_FALSE(json_parse("[[[1]]]", 2).has_value());
    EXPECT_TRUE(json_parse("7", 0).has_value());
}

// The outline is what the host link checks a reply by before handing its
// result on as text: it must accept and refuse exactly as the parser does.
TEST(Json, OutlineAcceptsWhatTheParserAcceptsAndNamesTheTopLevelMembers) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    struct Row {
        std::string text;
        bool object;
        std::vector<std::pair<std::string, std::string>> members;
        // The key that occurs twice within one object, at any depth below the top-level object.
        // The same key in two sibling objects, as in the row with two x, is no repeat.
        std::optional<std::string> repeated = std::nullopt;
    } rows[] = {
        {R"({"a":1,"b":"x"})", true, {{"a", "1"}, {"b", "\"x\""}}},
        // Each member's text as it stands, white space inside kept and around it dropped.
        {" {\n \"r\" :\t{ \"b\" : [1, {\"}\":\"]\"}] } ,\"n\":-1.5e3 }\r\n", true,
         {{"r", R"({ "b" : [1, {"}":"]"}] })"}, {"n", "-1.5e3"}}},
        // Quotes and backslashes inside strings, keys written with escapes.
        {R"({"s":"a\"}\\","k\u0065y":null,"\\":true})", true, {{"s", R"("a\"}\\")"}, {"key", "null"}, {"\\", "true"}}},
        {"{}", true, {}},
        {R"({"a":1,"a":2})", true, {{"a", "1"}, {"a", "2"}}, "a"},
        {R"({"a":[{"x":1,"y":2,"x":3}]})", true, {{"a", R"([{"x":1,"y":2,"x":3}])"}}, "x"},
        {R"([{"x":1},{"x":2}])", false, {}},
        {R"("text")", false, {}},
        {nested(kJsonMaxDepth), false, {}},
    };
    for (const Row& row : rows) {
        // Cut to 80 bytes because the deeply nested rows would flood the failure message.
        SCOPED_TRACE(row.text.substr(0, 80));
        ASSERT_TRUE(json_parse(row.text).has_value());
        std::optional<JsonOutline> outline = json_outline(row.text);
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(outline->is_object, row.object);
        std::vector<std::pair<std::string, std::string>> members;
        // Pairs are compared in the order of the text, not sorted, and a repeated key keeps both
        // of its entries.
        for (const auto& [key, value] : outline->members) members.emplace_back(key, std::string(value));
        EXPECT_EQ(members, row.members);
        EXPECT_EQ(outline->repeated_key, row.repeated);
        // Each member's text reads as the parser reads the member (the last of a repeated key).
        if (row.object && !row.repeated) {
            // Rows with a repeat are left out: the outline lists both values of a, 1 and 2, while
            // the parser keeps just one, so the first would not match.
            for (const auto& [key, value] : outline->members) EXPECT_EQ(json_parse(value), json_parse(row.text)->at(key));
        }
    }
    // Looking up a repeated key answers the last value, the one the parser keeps as well.
    EXPECT_EQ(json_outline(R"({"a":1,"a":2})")->member("a"), std::optional<std::string_view>("2"));
    EXPECT_EQ(json_outline(R"({"a":1})")->member("b"), std::nullopt);
    for (const std::string& bad : std::vector<std::string>{"", "   ", "{", "{\"a\":1} x", "[1,]", "nul", "{\"a\":1}{}", "\"\xFF\"",
                                  "{\"a\" 1}", "{\"a\":1,}", nested(kJsonMaxDepth + 1), nested(100'000)}) {
        SCOPED_TRACE(bad.substr(0, 80));
        // Both functions are asked about every bad text, so a change that loosens or tightens only
        // one of them fails here.
        EXPECT_FALSE(json_parse(bad).has_value());
        EXPECT_FALSE(json_outline(bad).has_value());
    }
    // The optional bound counts levels as it does in the parser: two pass, three are refused.
    EXPECT_TRUE(json_outline("[[1]]", 2).has_value());
    EXPECT_FALSE(json_outline("[[[1]]]", 2).has_value());
}

TEST(Json, OutlineFindsAKeyRepeatedInALongObject) {
    // Past the few keys compared one by one, the rest are kept sorted.
    std::string text = "{";
    // Every key is followed by a comma, so the text stays open for `outline_of` to add the one
    // last key that decides the case.
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const auto outline_of = [&](const std::string& last) { return json_outline(text + "\"" + last + "\":0}"); };
    // k100 is new although k10 and k1 are prefixes of it, so keys must be compared whole.
    EXPECT_EQ(outline_of("k100")->repeated_key, std::nullopt);
    // Taken from the start, the middle and the end of the object, because earlier keys are looked
    // up in two different ways.
    for (const char* again : {"k0", "k15", "k16", "k57", "k99"}) {
        SCOPED_TRACE(again);
        EXPECT_EQ(outline_of(again)->repeated_key, std::optional<std::string>(again));
    }
}

TEST(Json, TypedReadsRefuseOtherTypes) {
    // One member of each kind. A read of the wrong kind answers nothing and never converts: -3 is
    // no unsigned number, 1.5 is not cut to 1, and 7 is not true.
    Json o = Json::parse(R"({"s":"x","b":true,"i":-3,"u":7,"f":1.5,"n":null})");
    EXPECT_EQ(json_string(o, "s"), "x");
    EXPECT_EQ(json_bool(o, "b"), true);
    EXPECT_EQ(json_int(o, "i"), -3);
    EXPECT_EQ(json_uint(o, "u"), 7u);
    EXPECT_FALSE(json_uint(o, "i"));
    EXPECT_FALSE(json_int(o, "f"));
    EXPECT_FALSE(json_bool(o, "u"));
    // A null and a missing key give the same empty answer, so a caller cannot tell them apart
    // through these reads.
    EXPECT_FALSE(json_string(o, "n"));
    EXPECT_FALSE(json_string(o, "missing"));
    // Even a value that is not an object answers nothing instead of throwing, so callers need not
    // check the type first.
    EXPECT_FALSE(json_string(Json::array({1}), "s"));
}

TEST(Log, WritesTaggedWholeLines) {
    // Has to exist before the first line is logged. `log_line` puts the tag in brackets in front,
    // while `log_raw` writes its text as given.
    LogCapture capture;
    log_line("host", "not JSON: x");
    log_raw("[host] {\"a\":1}");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[host] not JSON: x", "[host] {\"a\":1}"}));
}

TEST(Threads, RunWithStackRunsOnABigStackAndWaits) {
    std::atomic<bool> ran{false};
    Result<void> s = run_with_stack(8 * 1024 * 1024, [&] {
        // Touch most of an 8 MiB stack: this would overflow a small one.
        volatile char big[7 * 1024 * 1024];
        big[0] = 1;
        big[sizeof(big) - 1] = 1;
        ran = big[0] == 1;
    });
    ASSERT_TRUE(s.ok()) << s.error();
    // Read with no join in the test: the flag is set only because `run_with_stack` returns after
    // the function has finished.
    EXPECT_TRUE(ran);
}

TEST(FakeClock, SleepersWakeOnlyWhenTimeIsAdvanced) {
    FakeClock clock;
    std::atomic<bool> woke{false};
    std::thread t([&] {
        clock.sleep_for(std::chrono::milliseconds(40));
        woke = true;
    });
    // The thread must be asleep before time moves. If it fell asleep after the first 39 ms, it
    // would be due at 79, the clock would stop at 40 and the join would never return.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(std::chrono::milliseconds(39));
    // One millisecond short of the 40, so the sleeper must still be counted as waiting.
    EXPECT_FALSE(woke);
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(std::chrono::milliseconds(1));
    // Advancing only makes the sleeper due; the join is what guarantees that `woke` has been set
    // before it is checked.
    t.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST(FakeThreads, QueueWorkUntilRunAndItsSleepsMoveTheTime) {
    FakeClock clock;
    FakeThreads threads;
    std::vector<std::string> order;
    ASSERT_TRUE(threads.start("first", [&] {
        // No other thread advances the clock here: the sleep inside a queued task moves the time
        // by 500 ms and returns.
        clock.sleep_for(std::chrono::milliseconds(500));
        order.push_back("first");
        (void)threads.start("later", [&] { order.push_back("later"); });
    }).ok());
    // Work given to the pool joins the same queue as named threads and is listed under the name
    // "pool".
    ASSERT_TRUE(threads.submit([&] { order.push_back("pool"); }).ok());
    // Starting or submitting only queues the work, so nothing has run yet.
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(threads.pending(), 2u);

    // Two were pending, and the third was started by the first while it ran. New work goes to the
    // back of the queue, so "later" comes after "pool".
    EXPECT_EQ(threads.run_all(), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "pool", "later"}));
    EXPECT_EQ(clock.now() - Clock::Instant{}, std::chrono::milliseconds(500));
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{std::chrono::milliseconds(500)}));
    EXPECT_EQ(threads.started(), (std::vector<std::string>{"first", "pool", "later"}));

    // A wait whose condition never holds ends at its deadline.
    std::mutex m;
    std::condition_variable cv;
    ASSERT_TRUE(threads.start("waits", [&] {
        std::unique_lock lock(m);
        // The deadline is 500 + 250 = 750 ms. The condition stays false, so the wait moves the
        // clock there and answers false, with no real time spent waiting.
        EXPECT_FALSE(clock.wait_until(cv, lock, clock.now() + std::chrono::milliseconds(250), [] { return false; }));
    }).ok());
    // Runs one task picked by its name; the answer says that such a task was found.
    EXPECT_TRUE(threads.run("waits"));
    EXPECT_EQ(clock.now() - Clock::Instant{}, std::chrono::milliseconds(750));

    // Makes starts under this one name fail with the given text; other names still start.
    threads.fail("refused", "no threads left");
    auto refused = threads.start("refused", [&] { order.push_back("refused"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no threads left");
    EXPECT_TRUE(threads.start("other", [] {}).ok());
    // Only "other" is waiting: the earlier work has run, and a refused start is never queued.
    EXPECT_EQ(threads.pending(), 1u);
}

}  // namespace
}  // namespace qf
