// SPDX-License-Identifier: MIT
// The text transforms, one row per case, and the `transforms` / `transform`
// methods that offer them on a clip.
#include <gtest/gtest.h>

#include "clips/clips.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "transforms/transforms.h"

namespace qf::host::test {
namespace {

TEST(Transforms, EachTitleDoesWhatItSays) {
    const std::optional<std::string> none;
    const struct Row {
        const char* title;
        std::string text;
        std::optional<std::string> out;  // nothing: "this transform has nothing to change here"
    } rows[] = {
        {"UPPERCASE", "h\u00e9llo w\u00f6rld", "H\u00c9LLO W\u00d6RLD"},
        {"UPPERCASE", "ABC 123", none},
        {"lowercase", "\u00c0B C", "\u00e0b c"},
        {"Title Case", "hello wORLD, don't stop-now 3rd", "Hello World, Don't Stop-Now 3rd"},
        {"Sentence case", "HELLO THERE. how are you? i AM \"fine.\" ok\n\nnew PARAGRAPH\nline",
         "Hello there. How are you? I am \"fine.\" Ok\n\nNew paragraph\nline"},
        {"Trim whitespace", "\u00a0 \t hi  there \n\n", "hi  there"},
        {"Trim whitespace", "hi", none},
        {"Trim whitespace", " \n ", ""},
        {"Trim each line", "  a  \r\n\tb\t\r\n", "a\r\nb\r\n"},
        {"Base64 encode", "hi", "aGk="},
        {"Base64 encode", "h\u00e9llo", "aMOpbGxv"},
        {"Base64 decode", "aGk=", "hi"},
        {"Base64 decode", " aGVs\r\nbG8=\n", "hello"},
        {"Base64 decode", "aGk", "hi"},
        {"Base64 decode", "w7w_fn5-", "\u00fc?~~~"},  // the URL-safe alphabet
        {"Base64 encode", "\u00fc?~~~", "w7w/fn5+"},
        {"Base64 decode", "aG k=", none},
        {"Base64 decode", "aGk=x", none},
        {"Base64 decode", "a", none},
        {"Base64 decode", "/w==", none},  // one byte 0xFF: no text
        {"URL encode", "a b&c=d/\u00e9~", "a%20b%26c%3Dd%2F%C3%A9~"},
        {"URL encode", "plain-text_1.0~", none},
        {"URL decode", "a%20b+c%3d%zz%", "a b c=%zz%"},
        {"URL decode", "caf%C3%A9", "caf\u00e9"},
        {"URL decode", "%FF", none},
        {"Format JSON", R"({"b":1,"a":[1,2,{}, [ ]],"c":12345678901234567890123.5e0,"d":"x, \"y\": [z]"})",
         "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2,\n    {},\n    []\n  ],\n"
         "  \"c\": 12345678901234567890123.5e0,\n  \"d\": \"x, \\\"y\\\": [z]\"\n}"},
        {"Format JSON", "[]", none},
        {"Format JSON", "{\"a\": 1,}", none},
        {"Format JSON", "not json", none},
        {"Minify JSON", "{\n  \"a\": [ 1, 2 ],\n  \"b\": \"s p\" , \"c\" : null\n}\n",
         "{\"a\":[1,2],\"b\":\"s p\",\"c\":null}"},
        {"Minify JSON", "{\"a\":1}", none},
        {"MD5 hash", "hello", "5d41402abc4b2a76b9719d911017c592"},
        {"SHA-1 hash", "hello", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"},
        {"SHA-256 hash", "hello", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
        {"SHA-512 hash", "hello",
         "9b71d224bd62f3785d96d46ad3ea3d73319bfbc2890caadae2dff72519673ca72323c3d99ba5c11d7c7acc6e14b8c5da0c466347"
         "5c2e5c3adef46f73bcdec043"},
        {"Sort lines A to Z", "banana\nApple\ncherry\napple\n", "Apple\napple\nbanana\ncherry\n"},
        {"Sort lines A to Z", "b\r\n\u00e9\r\na", "a\r\nb\r\n\u00e9"},
        {"Sort lines A to Z", "a\nb", none},
        {"Sort lines Z to A", "banana\nApple\ncherry\napple\n", "cherry\nbanana\napple\nApple\n"},
        {"Remove duplicate lines", "a\nb\na\n\nb\n\nc\n", "a\nb\n\nc\n"},
        {"Remove duplicate lines", "a\nb", none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.title) + " on " + row.text);
        EXPECT_EQ(apply_transform(row.title, row.text), row.out);
    }
    // Nothing to change in an empty text, whatever the transform.
    for (const std::string& title : transform_titles()) EXPECT_EQ(apply_transform(title, ""), none) << title;
}

TEST(Transforms, DeepJsonIsNotIndentedIntoGigabytes) {
    const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
    EXPECT_EQ(apply_transform("Format JSON", deep), std::nullopt);
    EXPECT_EQ(apply_transform("Minify JSON", " " + deep), deep);
    EXPECT_EQ(apply_transform("Format JSON", "[[[1]]]"), "[\n  [\n    [\n      1\n    ]\n  ]\n]");
}

TEST(Transforms, TitlesAreFoundAsWrittenOrWithoutRegardToCase) {
    const auto& titles = transform_titles();
    ASSERT_EQ(titles.size(), 19u);
    for (const std::string& title : titles) {
        EXPECT_EQ(title.find(','), std::string::npos) << title;  // a recipe separates them with commas
        EXPECT_EQ(find_transform(title), title);
    }
    EXPECT_EQ(find_transform("uppercase"), "UPPERCASE");
    EXPECT_EQ(find_transform("sha-256 HASH"), "SHA-256 hash");
    EXPECT_EQ(find_transform("UPPER"), std::nullopt);
    EXPECT_EQ(apply_transform("upper", "abc"), std::nullopt);
}

class TransformMethods : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [] { return int64_t(1'800'000'000'000); }});
    }
    std::string copy(const std::string& text) {
        return m_host->call("copied", {{"text", text}}).result.at("id").get<std::string>();
    }
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
};

TEST_F(TransformMethods, TransformAnswersTheClipsTextThroughTheTitleOrNull) {
    Outcome titles = m_host->call("transforms", Json::object());
    ASSERT_FALSE(titles.error);
    EXPECT_EQ(titles.result, Json(transform_titles()));

    const std::string id = copy("  Hello  ");
    Outcome upper = m_host->call("transform", {{"id", id}, {"title", "UPPERCASE"}});
    ASSERT_FALSE(upper.error);
    EXPECT_EQ(upper.result, "  HELLO  ");
    // The clip itself stays as it was.
    EXPECT_EQ(m_host->call("content", {{"id", id}}).result, "  Hello  ");
    EXPECT_EQ(m_host->call("transform", {{"id", id}, {"title", "Trim each line"}}).result, "Hello");
    EXPECT_TRUE(m_host->call("transform", {{"id", id}, {"title", "Format JSON"}}).result.is_null());

    // A gone clip, a picture and a private copy have nothing to change.
    EXPECT_TRUE(m_host->call("transform", {{"id", "999"}, {"title", "UPPERCASE"}}).result.is_null());
    const std::string picture = add_picture_clip(*m_host, 2, 2, {"", ""}, 5);
    EXPECT_TRUE(m_host->call("transform", {{"id", picture}, {"title", "Base64 encode"}}).result.is_null());
    const std::string hidden = m_host->call("copied", {{"concealed", true}, {"text", ""}}).result.at("id");
    EXPECT_TRUE(m_host->call("transform", {{"id", hidden}, {"title", "MD5 hash"}}).result.is_null());

    EXPECT_TRUE(m_host->call("transform", {{"id", id}, {"title", "Rot13"}}).error);
    EXPECT_TRUE(m_host->call("transform", {{"title", "UPPERCASE"}}).error);
    EXPECT_TRUE(m_host->call("transform", {{"id", id}}).error);
}

}  // namespace
}  // namespace qf::host::test
