// SPDX-License-Identifier: MIT
// What a search reads of big clips (texts kept in parts): at most its
// budget in all, nothing of a clip whose trigram bitmap rules it out, and
// ordinary clips are searched whole as ever. Driven in-process with the
// budget lowered, so a few clips of 300 KB show it.
#include <gtest/gtest.h>

#include "store/big_texts.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

constexpr size_t kBigBytes = 300'000;
constexpr size_t kBudget = 400'000;
const std::vector<std::string> kNames = {"alphaqx", "bravovj", "charliezk", "deltafy"};

// `bytes` bytes: `first`, numbered filler words ("w0 w1 ... w42000", so
// every trigram of "w1012345" occurs though the word does not), `last`.
std::string big_text(const std::string& first, const std::string& last) {
    std::string text = first + " ";
    for (size_t i = 0; text.size() < kBigBytes; ++i) {
        text += 'w';
        text += std::to_string(i);
        text += ' ';
    }
    text.resize(kBigBytes - last.size() - 1);
    return text + " " + last;
}

class BigClipSearch : public ::testing::Test {
protected:
    void SetUp() override {
        HostOptions options{m_dir.path(), "1.0.2", [] { return int64_t(1'800'000'000'000); }};
        options.search_big_text_bytes = kBudget;
        m_host = open_test_host(options);
        // Oldest first, each with "marker" at both ends. The names share no
        // trigram, so a bitmap rules the other clips out.
        for (const std::string& name : kNames)
            m_big.push_back(copy(big_text("marker head" + name, "tail" + name + " marker")));
        m_small = copy("a small marker");
    }
    std::string copy(const std::string& text) {
        Outcome stored = m_host->call("copied", {{"text", text}});
        EXPECT_FALSE(stored.error);
        return stored.result.value("id", "");
    }
    // The ids a search finds, and how many bytes of big texts it read.
    std::pair<std::vector<std::string>, uint64_t> search(const std::string& query) {
        const uint64_t before = searched_big_text_bytes();
        Outcome rows = m_host->call("page", {{"query", query}, {"limit", 200}});
        EXPECT_FALSE(rows.error) << *rows.error;
        std::vector<std::string> ids;
        for (const Json& row : rows.result) ids.push_back(row.at("id"));
        return {ids, searched_big_text_bytes() - before};
    }
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
    std::vector<std::string> m_big;
    std::string m_small;
};

// A word in no clip once read every big text whole: 1.1 GB of them took
// longer than the shell waits for an answer.
TEST_F(BigClipSearch, ASearchForAWordInNoClipReadsAtMostTheBudget) {
    // Every trigram of the first is in every bitmap; the second is too short
    // for the index (every clip is checked); the filters read texts too.
    for (const char* query : {"w1012345", "qz", "has:email", "has:email w1012345"}) {
        SCOPED_TRACE(query);
        const auto [ids, read] = search(query);
        EXPECT_TRUE(ids.empty());
        EXPECT_LE(read, kBudget);
        EXPECT_GT(read, 0u);
    }
    // A word whose trigrams no bitmap holds reads no big text at all.
    const auto [ids, read] = search("zqxvjkp");
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(read, 0u);
}

TEST_F(BigClipSearch, AWordWithinTheBudgetIsFoundAndOrdinaryClipsAreSearchedWhole) {
    // Newest first: delta is read whole, charlie as far as the rest of the
    // budget (100,000 bytes) reaches, bravo and alpha not at all, though
    // all of them hold the word.
    auto [ids, read] = search("marker");
    EXPECT_EQ(ids, (std::vector<std::string>{m_small, m_big[3], m_big[2]}));
    EXPECT_LE(read, kBudget);
    // The bitmaps rule the other clips out: their texts are not read, and
    // the budget reaches the oldest clip's end.
    for (size_t k = 0; k < m_big.size(); ++k) {
        SCOPED_TRACE(kNames[k]);
        EXPECT_EQ(search("head" + kNames[k]).first, std::vector<std::string>{m_big[k]});
        EXPECT_EQ(search("tail" + kNames[k] + " marker").first, std::vector<std::string>{m_big[k]});
    }
    EXPECT_EQ(search("small").first, std::vector<std::string>{m_small});
    EXPECT_EQ(search("sm").first, std::vector<std::string>{m_small});
}

}  // namespace
}  // namespace qf::host::test
