// SPDX-License-Identifier: MIT
// Spell checking on a fake checker: which words are checked, how replacements
// go into the text, the candidate limit, and which language is used.
#include <gtest/gtest.h>

#include "core/app.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_spelling.h"
#include "fakes/fake_threads.h"
#include "services/spelling.h"

namespace qf {
namespace {

class SpellingTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.environment = &env;
        app->platform.spelling = &spelling;
        // Every word below would be replaced if it reached the checker.
        spelling.languages["en-US"] = {
            {"teh", "the"},      {"Teh", "The"},       {"TEH", "THE"},     {"tEh", "the"},
            {"x", "y"},          {"knwon", "known"},   {"is'nt", "isn't"}, {"is\u2019nt", "isn\u2019t"},
            {"same", "same"},    {"nog", ""},          {"quillfern", "quill fern"},
            {"e", "a"},          {"g", "a"},          {"txt", "text"},    {"com", "come"},
        };
    }
    std::optional<std::string> fixed(const std::string& text) {
        auto r = fix_spelling(app, text);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? r.value() : std::nullopt;
    }
    FakeEnvironment env;
    FakeSpelling spelling;
    FakeThreads threads;
    AppHandle app;
};

TEST_F(SpellingTest, OnlyOrdinaryWordsAreCheckedAndOnlyTheyChange) {
    struct Row {
        const char* text;
        std::optional<std::string> answer;  // nothing: no change
    } rows[] = {
        {"", std::nullopt},
        {" \t\n\u00A0 ", std::nullopt},
        {"12 + 4.5 = $6 %", std::nullopt},
        {"TEH", std::nullopt},  // all capitals
        {"tEh", std::nullopt},  // mixed case
        {"x", std::nullopt},    // one letter
        {"Teh cat", "The cat"},  // a capital first letter is checked
        {"teh, cat.", "the, cat."},
        {"(teh)!", "(the)!"},
        {"\u00ABteh\u00BB", "\u00ABthe\u00BB"},
        {"teh:", std::nullopt},  // a colon excludes the word
        {"e.g.", std::nullopt},  // a full stop inside
        {"teh.txt www.teh.com", std::nullopt},
        {"teh1 teh@x teh/x teh_x #teh teh=x teh+ [teh] teh~ 100%teh", std::nullopt},
        {"\u00BDteh teh\u00B2", std::nullopt},  // other numbers (one half, superscript two)
        {"well-knwon", "well-known"},  // each part of a hyphenated word
        {"teh\u2014teh", "the\u2014the"},
        {"is'nt is\u2019nt", "isn't isn\u2019t"},  // an apostrophe between letters stays inside
        {"teh' 'teh", "the' 'the"},  // at the ends it is not part of the word
        {"a\tteh  \n\r\nteh\u3000x", "a\tthe  \n\r\nthe\u3000x"},
        {"same nog", std::nullopt},  // a replacement equal to the word, or empty
        {"quillfern", "quill fern"},  // inserted as given
        {"caf\xFF" "teh", "caf\xFF" "the"},  // a byte that is not UTF-8 is no letter, and is copied as it is
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(fixed(row.text), row.answer);
    }
}

TEST_F(SpellingTest, AtMostTheFirstTwentyThousandCandidatesAreChecked) {
    std::string text = "x 1 ";  // neither counts as a candidate
    for (size_t i = 0; i < kMaxSpellingCandidates + 2; ++i) text += "teh ";
    const auto answer = fixed(text);
    ASSERT_TRUE(answer);
    std::string expected = "x 1 ";
    for (size_t i = 0; i < kMaxSpellingCandidates; ++i) expected += "the ";
    expected += "teh teh ";
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(spelling.checked().size(), kMaxSpellingCandidates);
}

TEST_F(SpellingTest, UsesTheUserLanguageElseEnglish) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> variables;
        std::vector<std::string> asked;
    } rows[] = {
        {"no locale", {}, {"en-US"}},
        {"C locale", {{"LANG", "C.UTF-8"}}, {"en-US"}},
        {"LANG with encoding and modifier", {{"LANG", "de_AT.UTF-8@euro"}}, {"de-AT", "en-US"}},
        {"LC_ALL first", {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "it_IT"}, {"LC_ALL", "es_ES.UTF-8"}}, {"es-ES", "en-US"}},
        {"LC_MESSAGES before LANG", {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "it_IT"}}, {"it-IT", "en-US"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSpelling languages;
        languages.languages["en-US"] = {{"teh", "the"}};
        app->platform.spelling = &languages;
        env.variables.clear();
        for (const auto& [name, value] : row.variables) env.variables[name] = value;
        EXPECT_EQ(fixed("teh"), "the");
        EXPECT_EQ(languages.asked(), row.asked);
    }

    app->platform.spelling = &spelling;
    env.variables = {{"LANG", "de_DE.UTF-8"}};
    spelling.languages["de-DE"] = {{"teh", "der"}};
    EXPECT_EQ(fixed("teh"), "der");
    EXPECT_TRUE(spelling_available(app));

    spelling.languages.clear();
    EXPECT_EQ(fix_spelling(app, "teh").error(), "No spell checker for this language");
    EXPECT_FALSE(spelling_available(app));
    app->platform.spelling = nullptr;
    EXPECT_EQ(fix_spelling(app, "teh").error(), "No spell checker for this language");
}

}  // namespace
}  // namespace qf
