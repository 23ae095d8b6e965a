// SPDX-License-Identifier: MIT
// A word search walks the trigram index through the rarest trigrams of its
// words, as a sample of the newest texts tells them, and a has: filter that
// the newest clips show to be common is not counted first. Neither may change
// an answer: over a history of generated prose (some of it with numbers,
// links and letters that fold), every query's page must hold exactly the
// clips that checking every text finds, in order, in every sort and at every
// page size, before and after the sample is read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "host_fixture.h"
#include "protocol/host.h"
#include "store/query.h"
#include "store/search.h"

namespace qf::host::test {
namespace {

// Words of syllables with a skewed frequency (the first ones common), as
// prose is: trigrams that span syllables are each in many clips, some far
// more than others.
class Prose {
public:
    explicit Prose(uint32_t seed) : m_state(seed) {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "de", "pa", "re", "zo"};
        for (int i = 0; i < 300; ++i) {
            std::string word;
            const int count = 2 + static_cast<int>(next() % 3);
            for (int j = 0; j < count; ++j) word += syllables[next() % 12];
            m_words.push_back(word);
        }
    }
    std::string text(int i) {
        std::string out;
        const int count = 3 + static_cast<int>(next() % 10);
        for (int k = 0; k < count; ++k) {
            // About 1/(r+1): the low ranks are common.
            const size_t rank = static_cast<size_t>(next() % 300) * (next() % 300) / 300;
            out += (k ? " " : "") + m_words[rank];
        }
        if (i % 2 == 0) out += " #" + std::to_string(i);
        if (i % 97 == 0) out += " https://example.org/" + std::to_string(i);
        if (i % 41 == 0) out += " Straße İstanbul ΩΜΈΓΑ";
        if (i % 53 == 0) out += " KALOMI";
        return out;
    }
    const std::string& word(size_t rank) const { return m_words[rank]; }

private:
    uint32_t next() { return m_state = m_state * 1664525u + 1013904223u, m_state >> 8; }
    uint32_t m_state;
    std::vector<std::string> m_words;
};

struct StoredClip {
    std::string id;
    int64_t seq;
    std::string text;
};

std::vector<StoredClip> stored_clips(Host& host) {
    std::vector<StoredClip> clips;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(host.db().handle(), "SELECT rowid, seq, text FROM clips", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        clips.push_back({std::to_string(sqlite3_column_int64(stmt, 0)), sqlite3_column_int64(stmt, 1),
                         reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))});
    }
    sqlite3_finalize(stmt);
    return clips;
}

struct Query {
    std::vector<std::string> words;
    std::string has;  // "" or a has: value, "-" first when negated
};

std::string query_text(const Query& q) {
    std::string text;
    for (const auto& word : q.words) text += word + " ";
    if (!q.has.empty()) text += (q.has[0] == '-' ? "-has:" + q.has.substr(1) : "has:" + q.has);
    return text;
}

// What checking every text finds, newest first (or oldest first).
std::vector<std::string> every_text(const std::vector<StoredClip>& clips, const Query& q, bool oldest,
                                    size_t limit) {
    std::vector<const StoredClip*> found;
    for (const auto& clip : clips) {
        const std::string folded = fold_case(clip.text);
        bool all = std::all_of(q.words.begin(), q.words.end(),
                               [&](const std::string& w) { return folded.find(fold_case(w)) != std::string::npos; });
        if (all && !q.has.empty()) {
            const bool negated = q.has[0] == '-';
            all = text_has(clip.text, negated ? q.has.substr(1) : q.has) != negated;
        }
        if (all) found.push_back(&clip);
    }
    std::sort(found.begin(), found.end(), [&](const StoredClip* a, const StoredClip* b) {
        return oldest ? a->seq < b->seq : a->seq > b->seq;
    });
    std::vector<std::string> ids;
    for (size_t k = 0; k < found.size() && k < limit; ++k) ids.push_back(found[k]->id);
    return ids;
}

std::vector<Query> queries(const Prose& prose) {
    std::vector<Query> out;
    // One word, two, three, common to rare; pieces of words; words of no text.
    for (size_t rank : {0, 3, 20, 60, 150, 280}) out.push_back({{prose.word(rank)}, ""});
    for (auto [a, b] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 40}, {30, 90}, {100, 250}, {5, 5}})
        out.push_back({{prose.word(a), prose.word(b)}, ""});
    out.push_back({{prose.word(1), prose.word(30), prose.word(200)}, ""});
    out.push_back({{prose.word(7).substr(1, 3)}, ""});
    out.push_back({{prose.word(50).substr(0, 4), prose.word(9).substr(2)}, ""});
    out.push_back({{"zzqqxx"}, ""});
    out.push_back({{prose.word(4), "zzqqxx"}, ""});
    // Letters that fold, as typed in any case.
    out.push_back({{"strasse"}, ""});
    out.push_back({{"STRASSE", "istanbul"}, ""});
    out.push_back({{"ωμέγα", prose.word(0)}, ""});
    out.push_back({{"kalomi"}, ""});
    out.push_back({{"kalomika"}, ""});
    // has: filters most clips meet, half meet and few meet, with words.
    for (const char* has : {"number", "-number", "link", "-link"}) {
        out.push_back({{prose.word(2)}, has});
        out.push_back({{prose.word(40)}, has});
    }
    out.push_back({{}, "link"});
    out.push_back({{}, "-number"});
    return out;
}

void expect_every_answer(Host& host, const Prose& prose, const std::string& when) {
    const auto clips = stored_clips(host);
    for (const char* sort : {"newest", "oldest"}) {
        host.call("setSetting", {{"key", "searchSort"}, {"value", sort}});
        for (const Query& q : queries(prose)) {
            for (size_t limit : {3u, 1000u}) {
                const Outcome reply = host.call("page", {{"query", query_text(q)}, {"limit", limit}});
                ASSERT_FALSE(reply.error) << query_text(q);
                std::vector<std::string> ids;
                for (const Json& row : reply.result) ids.push_back(row.at("id"));
                EXPECT_EQ(ids, every_text(clips, q, std::string(sort) == "oldest", limit))
                    << when << ", " << sort << ", limit " << limit << ": " << query_text(q);
            }
        }
    }
    host.call("setSetting", {{"key", "searchSort"}, {"value", nullptr}});
}

TEST(SearchTerms, TheRarestTrigramsFindWhatEveryTextHolds) {
    TempDir dir;
    int64_t now = 1'800'000'000'000;
    // With a bound of 100 the has:number sets seem many by the newest clips
    // and are not counted; with the app's 5,000 they are counted and used.
    auto open = [&](int64_t few) {
        HostOptions options{dir.path(), "1.0.2", [&] { return now; }};
        options.search_few_clips = few;
        return open_test_host(options);
    };
    Prose prose(7);
    int i = 0;
    auto copy_more = [&](Host& host, int count) {
        host.db().exec("BEGIN");
        for (int end = i + count; i < end; ++i) {
            now += 1000;
            ASSERT_FALSE(host.call("copied", {{"text", prose.text(i)}}).error);
        }
        host.db().exec("COMMIT");
    };
    for (int64_t few : {5000, 100}) {
        auto host = open(few);
        const std::string bound = "bound " + std::to_string(few) + ", ";
        // More clips than the sample reads, so it is a part of the history.
        if (few == 5000) copy_more(*host, 900);
        expect_every_answer(*host, prose, bound + "first sample");
        // Enough new copies that the sample is read again; one of them a
        // copy of an earlier text, which moves that clip to the top.
        copy_more(*host, 600);
        now += 1000;
        ASSERT_FALSE(host->call("copied", {{"text", prose.text(4)}}).error);
        expect_every_answer(*host, prose, bound + "sample read again");
    }
    // The queries find something.
    auto host = open(5000);
    const Outcome common = host->call("page", {{"query", prose.word(0)}, {"limit", 1000}});
    EXPECT_GT(common.result.size(), 50u);
}

// The terms chosen are trigrams of the words, however the sample counts
// them, and every word of three characters or more is narrowed by one.
TEST(SearchTerms, TheChosenTermsAreTrigramsOfTheWords) {
    GramSample sample;
    for (int k = 0; k < 50; ++k) sample.add("alpha beta gamma delta " + std::to_string(k));
    sample.add("zeta");
    EXPECT_EQ(sample.texts(), 51u);
    EXPECT_EQ(sample.holding("alp"), 50u);
    EXPECT_EQ(sample.holding("eta"), 51u);
    EXPECT_EQ(sample.holding("zet"), 1u);
    EXPECT_EQ(sample.holding("qqq"), 0u);
    // Folded before counting: the words come folded.
    sample.add("STRASSE");
    EXPECT_EQ(sample.holding("str"), 1u);

    struct Case {
        const char* query;
        std::vector<std::string> terms;
    };
    const Case cases[] = {
        // The rarest of one word, then its next rarest.
        {"alphazet", {"\"haz\"", "\"aze\""}},
        // The rarest word's rarest; a word in nearly every text would cost
        // more to read than the checks it spares, so the same word's next.
        {"alpha zeta", {"\"zet\"", "\"eta\""}},
        // Each word's rarest, rarest words first, while they narrow.
        {"alphazet zeta", {"\"haz\"", "\"zet\""}},
        // A word of two characters has none.
        {"ab zeta", {"\"zet\"", "\"eta\""}},
        // A quote in a word stays literal.
        {"a\"bc", {"\"a\"\"b\"", "\"\"\"bc\""}},
    };
    for (const Case& c : cases) {
        const WordSearch search = parse_word_search(c.query);
        std::vector<std::string> terms;
        std::string match = rarest_match(search, sample);
        for (size_t at = 0; at != std::string::npos;) {
            const size_t end = match.find(" AND ", at);
            terms.push_back(match.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? end : end + 5;
        }
        EXPECT_EQ(terms, c.terms) << c.query;
    }
    // No sample yet: the terms as parse_word_search spread them.
    const WordSearch search = parse_word_search("alpha zeta");
    EXPECT_EQ(rarest_match(search, GramSample()), search.match);
    // No trigram in any word: nothing to walk.
    EXPECT_EQ(rarest_match(parse_word_search("ab c"), sample), "");
}

// A candidate's text is checked for each whole word wherever it stands: at
// its start, at its end, as all of it; a text that holds the word's trigrams,
// and the word's first letters many times, but not the word is left out.
// Texts over 1,024 bytes are searched another way: a word at their end too.
TEST(SearchTerms, AWordIsFoundWhereverItStandsInAText) {
    TempDir dir;
    int64_t now = 1'800'000'000'000;
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    const std::string filler(1100, 'q');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> found_by;
    };
    const std::vector<Case> cases = {
        {"the word is the text", "kalomi", {"kalomi", "alo"}},
        {"at the start", "kalomi sa ti", {"kalomi", "alo"}},
        {"at the end", "sa ti kalomi", {"kalomi", "alo"}},
        {"its start again and again", "kakakakalomi", {"kalomi", "kakaka", "alo"}},
        {"its trigrams, not the word", "kalom omi xkalo", {"alo"}},
        {"all but its last letter at the end", "omi kalom", {"alo"}},
        {"1,024 bytes, at the end", filler.substr(0, 1017) + " kalomi", {"kalomi", "alo"}},
        {"a longer text, at its end", filler + " kalomi", {"kalomi", "alo"}},
        {"a longer text, all but its last letter", filler + " omi kalom", {"alo"}},
    };
    ASSERT_EQ(cases[6].text.size(), 1024u);
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        now += 1000;
        const Outcome reply = host->call("copied", {{"text", c.text}});
        ASSERT_FALSE(reply.error) << c.name;
        ids.push_back(reply.result.at("id"));
    }
    // Typed in any case: the words are folded.
    for (const std::string typed : {"kalomi", "KaLoMi", "kakaka", "alo"}) {
        const std::string word = typed == "KaLoMi" ? "kalomi" : typed;
        std::vector<std::string> expected;
        for (size_t k = cases.size(); k-- > 0;) {
            const auto& by = cases[k].found_by;
            if (std::find(by.begin(), by.end(), word) != by.end()) expected.push_back(ids[k]);
        }
        std::vector<std::string> found;
        for (const Json& row : host->call("page", {{"query", typed}, {"limit", 100}}).result) found.push_back(row.at("id"));
        EXPECT_EQ(found, expected) << typed;
    }
}

}  // namespace
}  // namespace qf::host::test
