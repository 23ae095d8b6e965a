// SPDX-License-Identifier: MIT
// The search language of `page`: filters over a fixture history with a clock
// the test sets, case folding, and the saved and recent searches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "clips/clips.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "store/query.h"
#include "store/search.h"

namespace qf::host::test {
namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;
// 10:00 on a day, UTC (the tests run in UTC, so days start at 00:00Z).
constexpr int64_t kMidnight = 1'800'000'000'000 - 1'800'000'000'000 % kDayMs;
// 1,800,000,000,000 ms is 08:00 UTC, so taking off its remainder by a day (28,800,000 ms, or eight
// hours) gives midnight, and ten more hours put the clock at 10:00. An offset of up to ten hours
// back is still today, one of 19 hours back is 15:00 yesterday.
constexpr int64_t kNow = kMidnight + 10 * kHourMs;

// A host on an empty store of its own for each test, filled with ten clips whose times are offsets
// from kNow. Tests search through found(), which turns the ids of a page back into the short names
// given here, so an expected list reads as names in page order. The clock is a plain member the
// host reads through a callback: moving it dates the next copy.
class SearchFilters : public ::testing::Test {
protected:
    // Runs once, before the first host of the suite opens. The day filters count from local
    // midnight: in a zone ten hours behind UTC, midnight would fall at 10:00Z, which is kNow
    // itself, and clips copied at 09:00Z would count as yesterday's. tzset makes the C library
    // take up the new value.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override {
        // The callback captures the fixture and reads m_now_ms at the time of the call, so a
        // change to the member counts from the next request on.
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now_ms; }});
        // The clips go in oldest first, so the order of copying and the order of their times
        // agree. A new clip placed elsewhere in time shifts the expected lists of several tests.
        add("ls", -40 * kDayMs, "Terminal", {{"text", "ls -la /home"}});
        add("url", -10 * kDayMs, "Google Chrome", {{"text", "https://example.com/invoice"}});
        add("phone", -3 * kDayMs, "Slack", {{"text", "Call me at +1 555 123 4567 about the invoice"}});
        add("email", -19 * kHourMs, "Slack", {{"text", "mail ana@example.org re: invoice"}});
        add("json", -14 * kHourMs, "Google Chrome", {{"text", "{\"invoice\": 42}"}});
        // Source code is stored under the type text: type:text finds this clip, and has:code tells
        // it from the others.
        add("code", -kHourMs, "Terminal", {{"text", "function f() {\n  return 1;\n}\nconst x = 2;"}});
        add("file", -40 * 60'000, "Files", {{"files", {"/home/u/invoice.pdf"}}});
        // The picture does not go through add(), so its time, 09:30, has to be set by hand first.
        m_now_ms = kNow - 30 * 60'000;
        m_names[add_picture_clip(*m_host, 64, 48, {"Viewer", "/usr/bin/viewer"}, 9)] = "image";
        // No source app at all: a filter such as -app:Slack must let this clip through, as it has
        // no app that could match.
        add("istanbul", -20 * 60'000, "", {{"text", "İstanbul Straße"}});
        // 1,213 characters, enough for the type long in place of text, which is why type:text
        // leaves this clip out.
        add("long", -10 * 60'000, "Slack", {{"text", "long invoice " + std::string(1200, 'w')}});
        // The last copy left the clock in the past. Relative filters such as after:7d are measured
        // from the clock, so it goes to kNow before a test searches.
        m_now_ms = kNow;
    }
    // Copies one clip as of kNow + offset_ms and leaves the clock there. The request is taken by
    // value, so the source is added to a copy; an empty app sends no source key. A refused copy
    // ends this method alone, not the test that called it, and the clip is then missing from
    // m_names.
    void add(const std::string& name, int64_t offset_ms, const std::string& app, Json request) {
        m_now_ms = kNow + offset_ms;
        if (!app.empty()) request["source"] = app;
        auto reply = m_host->call("copied", request);
        ASSERT_FALSE(reply.error) << *reply.error;
        m_names[reply.result.at("id")] = name;
    }
    // The fixture names of the clips a search finds, in the page's order.
    std::vector<std::string> found(const std::string& query) {
        // The limit of 200 is far above the clips a test stores, so a short list means the filters
        // dropped the rest, not the page size.
        auto reply = m_host->call("page", {{"query", query}, {"limit", 200}});
        EXPECT_FALSE(reply.error) << query << ": " << reply.error.value_or("");
        std::vector<std::string> names;
        // An id that add() did not record gets an empty name here, which shows up as "" in the
        // compared list. It also grows m_names by an entry, which matters to a test that uses the
        // map's size as the number of clips.
        for (const auto& row : reply.result) names.push_back(m_names[row.at("id")]);
        return names;
    }
    void set(const char* key, Json value) { ASSERT_FALSE(m_host->call("setSetting", {{"key", key}, {"value", value}}).error); }

    // Members are destroyed in reverse order: the host goes before the clock it reads and before
    // the directory its store is in.
    TempDir m_dir;
    int64_t m_now_ms = kNow;
    std::unique_ptr<Host> m_host;
    // From clip id to fixture name, one entry for each clip copied.
    std::map<std::string, std::string> m_names;
};

TEST_F(SearchFilters, EachOperatorItsCombinationsAndNegations) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* query;
        Names expected;
    };
    // Pages come newest first, so json (14 hours old) stands before url (10 days old) whichever
    // filter was typed first. Filters of one operator widen the result, different operators narrow
    // it: app:"Google Chrome" app:terminal gives clips of both apps, has:email has:number gives
    // none. A value that nothing matches finds nothing, and its negation rules nothing out.
    const Case cases[] = {
        // type:, case-insensitive, several at once admit either.
        {"type:url", {"url"}},
        {"TYPE:JSON", {"json"}},
        {"type:url type:json", {"json", "url"}},
        {"type:text", {"istanbul", "code", "email", "phone", "ls"}},
        {"type:image type:file type:long", {"long", "image", "file"}},
        {"-type:text", {"long", "image", "file", "json", "url"}},
        {"-type:text -type:long -type:image", {"file", "json", "url"}},
        {"type:nonsense", {}},
        // app:, names compared without regard to case, quoted with blanks.
        {"app:Slack", {"long", "email", "phone"}},
        {"APP:\"google chrome\"", {"json", "url"}},
        {"app:\"Google Chrome\" app:terminal", {"code", "json", "url", "ls"}},
        {"-app:Slack type:text", {"istanbul", "code", "ls"}},
        {"app:Nobody", {}},
        {"-app:Nobody type:json", {"json"}},
        // has:
        {"has:email", {"email"}},
        {"has:phone", {"phone"}},
        {"has:link", {"url"}},
        {"has:number", {"code", "json", "phone"}},
        {"has:code", {"code"}},
        {"-has:number type:text", {"istanbul", "email", "ls"}},
        {"has:email has:number", {}},
        {"has:nonsense", {}},
        {"-has:nonsense type:url", {"url"}},
        // after:/before: what the date options' titles say.
        {"after:today", {"long", "istanbul", "image", "file", "code"}},
        {"after:yesterday before:today", {"json", "email"}},
        {"after:7d", {"long", "istanbul", "image", "file", "code", "json", "email", "phone"}},
        {"after:14d before:7d", {"url"}},
        {"before:30d", {"ls"}},
        {"-after:7d", {"url", "ls"}},
        {"-before:today type:text", {"istanbul", "code"}},
        {"after:banana", {}},
        // Words and filters together; a filter with no value yet is left out.
        {"invoice", {"long", "file", "json", "email", "phone", "url"}},
        {"invoice after:7d -type:json", {"long", "file", "email", "phone"}},
        {"INVOICE app:slack -has:phone", {"long", "email"}},
        {"invoice type:", {"long", "file", "json", "email", "phone", "url"}},
        // Not a filter: an unknown operator and a lone dash are words.
        {"nope:x", {}},
        {"-type", {}},
        // Values are data, never SQL.
        {"app:\"x' OR 1=1 --\"", {}},
        {"type:url')", {}},
        {"has:link') OR ('1'='1", {}},
    };
    // The checks in the loop do not end the test, so one wrong query still lets the rest run; the
    // trace names the query that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(found(c.query), c.expected);
    }
}

TEST_F(SearchFilters, FilteredResultsFollowTheSortAndPins) {
    set("searchSort", "oldest");
    // The reverse of the default order: url is 10 days old and json 14 hours.
    EXPECT_EQ(found("type:url type:json"), (std::vector<std::string>{"url", "json"}));
    set("searchSort", "newest");
    std::string ls_id;
    // The map is keyed by id, so finding a clip by its name takes a walk over all entries.
    for (const auto& [id, name] : m_names) {
        if (name == "ls") ls_id = id;
    }
    ASSERT_FALSE(m_host->call("pin", {{"id", ls_id}, {"on", true}}).error);
    set("pinToTop", true);
    // ls is the oldest text and leads only because it is pinned; the others follow newest first,
    // and code is held back by -has:code.
    EXPECT_EQ(found("type:text -has:code"), (std::vector<std::string>{"ls", "istanbul", "email", "phone"}));
    // A pinned clip the filters rule out stays out.
    EXPECT_EQ(found("type:url"), std::vector<std::string>{"url"});
    // Used clips lead "recently used", with the filters still applied.
    set("pinToTop", false);
    set("searchSort", "recentlyUsed");
    // ls stays pinned, but pinToTop is off by now, so its first place below comes from this use.
    // The clips never used follow it, newest first.
    ASSERT_FALSE(m_host->call("use", {{"id", ls_id}}).error);
    EXPECT_EQ(found("-app:slack type:text"), (std::vector<std::string>{"ls", "istanbul", "code"}));
}

TEST_F(SearchFilters, QueryBoundsAreKept) {
    std::string many;
    // 65 different values, app:a0 to app:a64, one more than the limit. They take 510 characters,
    // so the bound on the length cannot be what refuses them.
    for (int k = 0; k < 65; ++k) many += "app:a" + std::to_string(k) + " ";
    auto reply = m_host->call("page", {{"query", many}});
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(*reply.error, "The search has too many filters: at most 64");
    // The same filter many times is one filter.
    std::string same;
    // 200 copies make 1,800 characters, within the length bound, and would be well over 64 filters
    // if repeats were counted.
    for (int k = 0; k < 200; ++k) same += "type:url ";
    EXPECT_EQ(found(same), std::vector<std::string>{"url"});
    // The 4,000 letters alone would just fit. With the filter and its blank the query has 4,009
    // characters, so the bound applies to the whole query and not to its words alone.
    reply = m_host->call("page", {{"query", "type:url " + std::string(4000, 'x')}});
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(*reply.error, "The search is too long: at most 4,000 characters");
}

TEST_F(SearchFilters, CaseFoldingFindsWhatUsersType) {
    // Both clips are newer than those of SetUp, which is why big and strasse lead the lists below.
    // The clock stays a minute before kNow afterwards; no query here has a date filter, so that
    // changes nothing.
    add("strasse", -5 * 60'000, "", {{"text", "STRASSE 5"}});
    // A clip too big for the trigram index is searched through its bitmap.
    add("big", -60'000, "", {{"text", std::string(70'000, 'z') + " GROẞE Straße"}});
    using Names = std::vector<std::string>;
    struct Case {
        const char* query;
        Names expected;
    };
    // Text and query are folded alike, so any spelling finds any other: "aße" becomes "asse",
    // which is in "strasse 5" as well. "grosse" is in the big clip alone and at its far end, after
    // 70,000 other letters.
    const Case cases[] = {
        {"istanbul", {"istanbul"}},
        {"İSTANBUL", {"istanbul"}},
        {"strasse", {"big", "strasse", "istanbul"}},
        {"straße", {"big", "strasse", "istanbul"}},
        {"STRAẞE", {"big", "strasse", "istanbul"}},
        {"grosse", {"big"}},
        {"aße", {"big", "strasse", "istanbul"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(found(c.query), c.expected);
    }
}

TEST(CaseFolding, FullFoldingWithTurkishCapitalI) {
    // Folding is more than lower case: ß and ẞ become ss, the ligature ﬁ becomes two letters, and
    // a sigma at the end of a word becomes σ, not ς. Accents stay. İ becomes a plain i without the
    // combining dot that Unicode's full folding adds, since with the dot the text would not hold
    // "istanbul" as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"İstanbul", "istanbul"}, {"Straße", "strasse"},   {"GROẞE", "grosse"}, {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
        {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύσ"}, {"ﬁne", "fine"},         {"ÉLAN", "élan"},    {"plain ascii", "plain ascii"},
    };
    for (const auto& [text, folded] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fold_case(text), folded);
    }
}

TEST(QueryLanguage, TokensWordsAndFilters) {
    using Tokens = std::vector<std::string_view>;
    // Blanks and tabs part the tokens, except inside quotes. A token is kept as typed, with its
    // quotes, its minus sign and its case; folding is left to parse_query.
    EXPECT_EQ(query_tokens("  invoice app:\"Google Chrome\"\t-has:link  TYPE:json "),
              (Tokens{"invoice", "app:\"Google Chrome\"", "-has:link", "TYPE:json"}));
    // A quote that is never closed does not hold the blank together, so a half-typed value falls
    // into two tokens.
    EXPECT_EQ(query_tokens("app:\"unclosed value"), (Tokens{"app:\"unclosed", "value"}));
    // Operator names and the values of after: and has: come out in lower case, while an app name
    // keeps its case and loses its quotes. The true marks the negated filter. Filters stay in the
    // order typed, the words around them are joined by one blank, and type: without a value leaves
    // no trace.
    ParsedQuery parsed = parse_query("invoice -APP:\"Google Chrome\" After:7D report has:Link type:");
    EXPECT_EQ(parsed.words, "invoice report");
    EXPECT_EQ(parsed.filters, (std::vector<Filter>{{"app", "Google Chrome", true}, {"after", "7d", false},
                                                   {"has", "link", false}}));
}

TEST(QueryLanguage, WhatHasFinds) {
    struct Case {
        const char* what;
        const char* text;
        bool found;
    };
    // The false cases mark the borders: a scheme with nothing after it is no link, and an address
    // needs a dot in its domain. For phone, ten digits in a row will do, but a date, a decimal
    // number and a run of 19 digits will not. Markup and JSON are not code, and an unknown kind is
    // found in no text.
    const Case cases[] = {
        {"link", "see https://example.com/x", true},
        {"link", "WWW.example.com", true},
        {"link", "http:// nothing", false},
        {"link", "a plain sentence", false},
        {"email", "write to ana.b+x@mail.example.co.uk today", true},
        {"email", "@handle and a@b", false},
        {"email", "ana@localhost", false},
        {"phone", "+44 20 7946 0958", true},
        {"phone", "(555) 123-4567", true},
        {"phone", "5551234567", true},
        {"phone", "on 2026-12-14 at noon", false},
        {"phone", "pi is 3.14159265", false},
        {"phone", "12 apples", false},
        {"phone", "order 1234567890123456789", false},
        {"number", "version 2", true},
        {"number", "no digits here", false},
        {"code", "if (x) {\n  y();\n}", true},
        {"code", "def f(a):\n    return a == 1", true},
        {"code", "<div>hi</div>", false},
        {"code", "{\"a\": 1}", false},
        {"code", "Dear team, see you tomorrow.", false},
        {"nonsense", "anything", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.text);
        // The text comes first in the call, the other way round from the table; both are strings,
        // so swapped arguments would still compile.
        EXPECT_EQ(text_has(c.text, c.what), c.found);
    }
}

TEST_F(SearchFilters, SavedAndRecentSearches) {
    // Asked before anything is remembered: both lists are there but empty, and the sort is the
    // default.
    EXPECT_EQ(m_host->call("searches", {}).result,
              Json({{"recent", Json::array()}, {"saved", Json::array()}, {"sort", "newest"}}));
    // The third call repeats the first query. It moves to the front and is not listed twice, so
    // the recent list read further down is invoice, then type:url.
    for (const char* query : {"invoice", "type:url", "invoice"}) m_host->call("rememberSearch", {{"query", query}});
    // The blanks around the query are trimmed before it is kept, and the reply is the whole saved
    // list, not just the new entry.
    EXPECT_EQ(m_host->call("saveSearch", {{"query", "  app:Slack  "}}).result, Json({"app:Slack"}));
    EXPECT_EQ(m_host->call("saveSearch", {{"query", "has:email"}}).result, Json({"app:Slack", "has:email"}));
    // Saving again keeps one copy in its place.
    EXPECT_EQ(m_host->call("saveSearch", {{"query", "app:Slack"}}).result, Json({"app:Slack", "has:email"}));
    set("searchSort", "mostCopied");
    EXPECT_EQ(m_host->call("searches", {}).result, Json({{"recent", {"invoice", "type:url"}},
                                                         {"saved", {"app:Slack", "has:email"}},
                                                         {"sort", "mostCopied"}}));
    EXPECT_EQ(m_host->call("forgetSearch", {{"query", "app:Slack"}}).result, Json({"has:email"}));
    // Forgetting what was never saved changes nothing and still answers with the list.
    EXPECT_EQ(m_host->call("forgetSearch", {{"query", "never saved"}}).result, Json({"has:email"}));
    // In turn: no query, nothing but blanks, a number where text is due, and a text of 501
    // characters.
    for (const Json& bad : {Json::object(), Json{{"query", "   "}}, Json{{"query", 5}},
                            Json{{"query", std::string(501, 'q')}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(m_host->call("saveSearch", bad).error);
    }
    // Unlike an unknown search, a request without a query is an error.
    EXPECT_TRUE(m_host->call("forgetSearch", Json::object()).error);
    EXPECT_EQ(m_host->call("searches", {}).result.at("saved"), Json({"has:email"}));
    // A text holding quotes and SQL is kept as it is.
    const std::string odd = "x'); DROP TABLE clips; --";
    // A newly saved search goes to the end of the list.
    EXPECT_EQ(m_host->call("saveSearch", {{"query", odd}}).result, Json({"has:email", odd}));
    // The clips table is still there with all its rows. The size of m_names is a fair count here
    // because this test never calls found(), which could add entries.
    EXPECT_EQ(m_host->call("count", {}).result, static_cast<int>(m_names.size()));
}

}  // namespace
}  // namespace qf::host::test

namespace qf::host::test {
namespace {

// A store indexed before folding was full: the index is read again when it
// opens, so the words it missed are found. Its stale index is stood in for by
// one that holds nothing for the clips.
TEST(SearchIndexUpgrade, AStoreFromTheLayoutBeforeIsIndexedAgain) {
    TempDir dir;
    // Over 65,536 bytes, so this text is searched through its bitmap in clip_grams, while the
    // short one below goes through the trigram table clips_fts. The upgrade has to renew both.
    const std::string big = std::string(70'000, 'z') + " Straße";
    {
        auto host = open_test_host({dir.path(), "1.0.2", nullptr});
        host->call("copied", {{"text", "Straße 1"}});
        host->call("copied", {{"text", big}});
        // Triggers and indexes go before the columns they name, as SQLite refuses to drop a column
        // still in use. The trigram table is emptied and the bitmaps are zeroed at their old
        // length. Further down, the trigger clips_grams_update is created after the big text is
        // back in its row: in place earlier, it would compute the bitmap from that text and the
        // index would no longer be stale.
        host->db().exec("DROP TRIGGER clips_hash_insert; DROP TRIGGER clips_hash_delete;"
                        "DROP TRIGGER clips_hash_update; DROP TABLE clip_hashes;"
                        "UPDATE clips SET hash = qf_text_hash(kind, text) WHERE hash = 0;"
                        "CREATE INDEX clips_by_hash ON clips(hash);"
                        "INSERT INTO clips_fts(clips_fts) VALUES ('delete-all');"
                        "UPDATE clip_grams SET bits = zeroblob(length(bits));"
                        "DROP TRIGGER clips_hours_insert; DROP TRIGGER clips_hours_update; DROP TABLE clip_hours;"
                        "DROP TRIGGER clips_facts_insert; DROP TRIGGER clips_facts_delete;"
                        "DROP TRIGGER clips_facts_unlist; DROP TRIGGER clips_facts_list; DROP TABLE clip_facts;"
                        "ALTER TABLE clips ADD COLUMN created_ms INTEGER NOT NULL DEFAULT 0;"
                        "ALTER TABLE clips DROP COLUMN created_before_ms;"
                        "DROP TABLE saved_searches;"
                        "DROP TABLE pictures_read; DROP INDEX clips_pictures;"
                        "DROP INDEX clips_by_kind;"
                        "DROP TRIGGER clips_pairs_insert; DROP TRIGGER clips_pairs_update; DROP TABLE text_pairs;"
                        "DROP TABLE notes_fts; DROP TABLE note_tags; DROP TABLE note_links; DROP TABLE note_versions;"
                        "DROP TABLE notes_sort; DROP TABLE notes_pending; DROP TABLE notes;"
                        "DROP TABLE vault_items; DROP TABLE vault_keys; DROP TABLE vault_state;"
                        "DROP TABLE capture_rules; DROP TABLE starters_added; DROP TABLE app_deletes;"
                        "DROP TABLE saved_sessions; DROP INDEX clips_expiring; ALTER TABLE clips DROP COLUMN expires_ms;"
                        "DROP TABLE shared_links;"
                        "PRAGMA user_version = 6;");
        // Proof that the indexes really are empty. Without it, the finds after the second opening
        // could come from an index that was never spoiled.
        ASSERT_EQ(host->call("page", {{"query", "strasse"}}).result, Json::array());
        // Back to schema 6: the big text into its row again.
        host->db().exec("DROP TRIGGER clips_body_delete; DROP TRIGGER clips_grams_update;"
                        "UPDATE clips SET text = qf_body(body) WHERE body IS NOT NULL;"
                        "DROP INDEX clips_by_body; ALTER TABLE clips DROP COLUMN body; DROP TABLE clip_parts;"
                        "CREATE TRIGGER clips_grams_update AFTER UPDATE OF text, size ON clips BEGIN "
                        "DELETE FROM clip_grams WHERE clip = new.rowid; INSERT INTO clip_grams(clip, bits) "
                        "SELECT rowid, qf_grams(text) FROM clips WHERE rowid = new.rowid AND size > 65536; END;"
                        "PRAGMA user_version = 6;");
    }
    // The first host went out of scope with the block above, so this one opens the store afresh,
    // sees version 6 and upgrades it.
    auto host = open_test_host({dir.path(), "1.0.2", nullptr});
    EXPECT_EQ(host->db().schema_version(), 27);
    // One clip from each index: the short text and the big one.
    EXPECT_EQ(host->call("page", {{"query", "strasse"}}).result.size(), 2u);
    // The table saved_searches was dropped above, so a search can be saved only if the upgrade
    // made it again.
    EXPECT_EQ(host->call("saveSearch", {{"query", "strasse"}}).result, Json({"strasse"}));
}

}  // namespace
}  // namespace qf::host::test
