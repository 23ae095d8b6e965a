// SPDX-License-Identifier: MIT
// Searches whose filters or short words leave few clips check only those
// (through the indexes of has:, type: and dates, and the bitmap of short
// words): they must find exactly what checking every clip finds, in the same
// order, in every sort, with pins first, at any page size, and with big
// clips past the search's budget. Each query runs on one fixture store
// twice: as the app runs it, and with that shortcut turned off.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "clips/clips.h"
#include "store/db.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kStart = 1'800'000'000'000;
// Three big clips of 100 KB; a search reads 250 KB of them at most, so the
// budget runs out within the third.
constexpr size_t kBudget = 250'000;

std::string big_text(const std::string& inside) {
    std::string text = "big " + inside + " ";
    while (text.size() < 100'000) text += "filler words go here ";
    return text + inside;
}

// The store: small clips of every kind with links, numbers, short words,
// spread over days, some copied again, used or pinned; big clips among them.
void fill(Host& host, int64_t& now) {
    const std::vector<std::string> texts = {
        "see https://example.org for ab",
        "call +1 555 123 4567 now",
        "ab cd ef plain words",
        "mail ana@example.org about q",
        "{\"total\": 42}",
        "function f() {\n  return 1;\n}\nconst x = 2;",
        "quiet text without digits",
        "www.example.com/path 7",
        "Qx and ZZ shouting",
        "İstanbul Straße ab",
        "the number 12 and words",
        "long " + std::string(1500, 'w') + " ab",
        "plain words again",
        "xyz only letters",
        // Stretch ends whose tokens the index leaves out ("ab", "b": a
        // trigram or a pair of the same text begins with them) and keeps ("c").
        "kabc jkab mno",
    };
    int k = 0;
    for (const auto& text : texts) {
        now += kDayMs / 2;
        host.call("copied", {{"text", text}, {"source", k % 2 ? "Slack" : "Terminal"}});
        if (++k % 4 == 0) {
            now += 1000;
            host.call("copied", {{"text", big_text(k % 8 == 0 ? "ab https://big.example 99" : "no marks here q")}});
        }
    }
    now += 1000;
    host.call("copied", {{"files", {"/home/u/ab.pdf"}}});
    add_picture_clip(host, 64, 48, {"Viewer", "/usr/bin/viewer"}, 7);
    // Copied again (most copied), used (recently used) and pinned.
    now += 1000;
    for (const char* text : {"ab cd ef plain words", "quiet text without digits", "ab cd ef plain words"})
        host.call("copied", {{"text", text}});
    const Json rows = host.call("page", {{"query", ""}, {"limit", 200}}).result;
    for (size_t i = 3; i < rows.size(); i += 5) host.call("use", {{"id", rows[i].at("id")}});
    for (size_t i = 2; i < rows.size(); i += 6) host.call("pin", {{"id", rows[i].at("id")}, {"on", true}});
}

const char* const kQueries[] = {
    // has:, alone, negated, with words long and short.
    "has:link", "has:link ab", "has:link plain", "-has:link", "has:number", "-has:number", "-has:number words",
    "has:email", "has:phone", "has:code", "has:code -has:number", "has:link has:number", "has:link -has:link",
    "has:nonsense", "-has:nonsense q", "-has:number -has:link filler",
    // Short words: found, found nowhere, found only in a big clip.
    "ab", "q", "zz", "ss", "bj", "b", "ab cd", "q ab", "xq", "xq filler", "ab words", "é",
    // Short words at each place of a stretch: its start, middle, end, alone.
    "fu", "rs", "ul", "s", "2}", "y", "7", "ab has:link", "q -has:number", "é ab", "zz type:text",
    "c", "bc", "kab", "jk", "no", "o", "mn",
    // Kinds and dates.
    "type:url", "type:json", "type:image", "type:file", "-type:text", "-type:text -type:url", "type:text ab",
    "-type:text ab", "after:2d", "before:3d", "after:5d before:2d", "-after:2d", "after:3d words", "after:0d",
    "after:today q", "type:text after:4d -has:number", "app:Slack has:link", "-app:Slack -has:number",
};

using Pages = std::map<std::string, std::vector<std::string>>;

// Every query's ids in every sort, with and without pins first, at page
// sizes of 2 and 200.
Pages pages(Host& host) {
    Pages out;
    for (const char* sort : {"newest", "oldest", "mostCopied", "recentlyUsed"}) {
        for (bool pins : {false, true}) {
            host.call("setSetting", {{"key", "searchSort"}, {"value", sort}});
            host.call("setSetting", {{"key", "pinToTop"}, {"value", pins}});
            for (const char* query : kQueries) {
                for (int limit : {2, 200}) {
                    const Outcome reply = host.call("page", {{"query", query}, {"limit", limit}});
                    EXPECT_FALSE(reply.error) << query;
                    auto& ids = out[std::string(sort) + (pins ? " pins " : " ") + std::to_string(limit) + " " + query];
                    for (const Json& row : reply.result) ids.push_back(row.at("id"));
                }
            }
        }
    }
    return out;
}

TEST(SearchCandidates, FewClipsCheckedFindWhatEveryClipChecked) {
    TempDir dir;
    int64_t now = kStart;
    auto open = [&](int64_t few) {
        HostOptions options{dir.path(), "1.0.2", [&] { return now; }};
        options.search_big_text_bytes = kBudget;
        options.search_few_clips = few;
        return open_test_host(options);
    };
    // With a bound of 2 most sets leave too many clips (and most short
    // words seem common), so the shortcut and the full search take turns.
    Pages fast, narrow, slow;
    {
        auto host = open(5000);
        ASSERT_TRUE(host);
        fill(*host, now);
        fast = pages(*host);
    }
    {
        auto host = open(2);
        ASSERT_TRUE(host);
        narrow = pages(*host);
    }
    {
        auto host = open(-1);
        ASSERT_TRUE(host);
        slow = pages(*host);
    }
    size_t rows = 0;
    for (const auto& [what, ids] : slow) {
        EXPECT_EQ(fast[what], ids) << what;
        EXPECT_EQ(narrow[what], ids) << what;
        rows += ids.size();
    }
    // The table finds something: most queries have rows.
    EXPECT_GT(rows, 1000u);
    EXPECT_TRUE(slow.at("newest 200 xq").empty());
    EXPECT_FALSE(slow.at("newest 200 b").empty());  // "big" holds it
    EXPECT_FALSE(slow.at("newest 200 has:link ab").empty());
}

// A store of the layout before: opening it builds the indexes and the short
// words' bitmap from the clips already there, and changes none of them.
TEST(SearchCandidates, AnOlderStoreGetsItsIndexesFromItsClips) {
    TempDir dir;
    const std::vector<std::string> texts = {"see https://example.org", "room 12", "İstanbul", "{\"a\": 1}"};
    {
        std::string error;
        auto db = Db::open(dir.path() + "/quillfern.db", error, 9);
        ASSERT_TRUE(db) << error;
        int64_t seq = 0;
        for (const auto& text : texts) {
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, hash, size, chars, created_ms, ts_ms, seq) "
                        "VALUES ('text', ?, 0, ?, ?, ?, ?, ?)");
            insert.bind(1, text).bind(2, static_cast<int64_t>(text.size())).bind(3, static_cast<int64_t>(text.size()));
            insert.bind(4, kStart + seq).bind(5, kStart + seq).bind(6, seq + 1);
            insert.step();
            ++seq;
        }
    }
    auto host = open_test_host({dir.path(), "1.0.2", [] { return kStart + kDayMs; }});
    EXPECT_EQ(host->db().schema_version(), 27);
    auto texts_found = [&](const std::string& query) {
        std::vector<std::string> found;
        for (const Json& row : host->call("page", {{"query", query}, {"limit", 200}}).result)
            found.push_back(host->call("content", {{"id", row.at("id")}}).result.get<std::string>());
        return found;
    };
    EXPECT_EQ(texts_found(""), (std::vector<std::string>{texts.rbegin(), texts.rend()}));
    EXPECT_EQ(texts_found("has:link"), std::vector<std::string>{texts[0]});
    EXPECT_EQ(texts_found("-has:number"), (std::vector<std::string>{texts[2], texts[0]}));
    EXPECT_EQ(texts_found("is"), std::vector<std::string>{texts[2]});
    EXPECT_EQ(texts_found("a\""), std::vector<std::string>{texts[3]});
    EXPECT_TRUE(texts_found("zq").empty());
    // The link is the one clip whose has: kinds are the link alone.
    Stmt linked(host->db().handle(), "SELECT -rowid FROM clip_facts WHERE clip_facts MATCH '\"h1\"'");
    ASSERT_TRUE(linked.step());
    EXPECT_EQ(linked.int_at(0), 1);
    EXPECT_FALSE(linked.step());
}

std::vector<int64_t> seqs(Db& db, const Sql& sql) {
    Stmt stmt(db.handle(), sql);
    std::vector<int64_t> out;
    while (stmt.step()) out.push_back(stmt.int_at(0));
    std::sort(out.begin(), out.end());
    return out;
}

// What clip_facts and clip_hours hold for a date, app: or has: filter to
// narrow by must follow every write of a clip: for each program and each
// value of the has: bits, the facts name exactly the clips that have it now
// (a stale word left by a renewal, a new program, a replaced text or a
// delete would be found, a missing one lost); every clip's seq lies in the
// range of the hour of its time.
TEST(SearchCandidates, TheFactsAndHoursFollowEveryWrite) {
    TempDir dir;
    int64_t now = kStart;
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    Db& db = host->db();
    auto check = [&](const std::string& after) {
        SCOPED_TRACE(after);
        Stmt apps(db.handle(), "SELECT id FROM apps");
        while (apps.step()) {
            const int64_t app = apps.int_at(0);
            EXPECT_EQ(seqs(db, Sql().add("SELECT -rowid FROM clip_facts WHERE clip_facts MATCH ?",
                                         "\"a" + std::to_string(app) + "\"")),
                      seqs(db, Sql().add("SELECT seq FROM clips WHERE app = ?", app)))
                << "app " << app;
        }
        for (int64_t bits = 0; bits < 32; ++bits) {
            EXPECT_EQ(seqs(db, Sql().add("SELECT -rowid FROM clip_facts WHERE clip_facts MATCH ?",
                                         "\"h" + std::to_string(bits) + "\"")),
                      seqs(db, Sql().add("SELECT seq FROM clips WHERE size <= 65536 AND qf_has_bits(text) = ?", bits)))
                << "bits " << bits;
        }
        Stmt outside(db.handle(),
                     "SELECT count(*) FROM clips c WHERE NOT EXISTS (SELECT 1 FROM clip_hours h "
                     "WHERE h.hour = c.ts_ms / 3600000 AND c.seq BETWEEN h.low AND h.high)");
        ASSERT_TRUE(outside.step());
        EXPECT_EQ(outside.int_at(0), 0);
    };
    auto copy = [&](const std::string& text, const char* source) {
        now += 40 * 60 * 1000;
        Json params = {{"text", text}};
        if (source) params["source"] = source;
        return host->call("copied", params).result.at("id").get<std::string>();
    };
    const std::string first = copy("see https://example.org", "Slack");
    const std::string words = copy("plain words", "Terminal");
    const std::string number = copy("room 12", nullptr);
    const std::string big = copy(big_text("ab https://big.example 99"), "Slack");
    copy("call +1 555 123 4567", "Terminal");
    check("copies");
    copy("see https://example.org", "Terminal");
    copy("plain words", nullptr);
    copy(big_text("ab https://big.example 99"), "Viewer");
    check("copies again, from another program, from none, of a big text");
    host->call("replaceClipText", {{"id", words}, {"text", "mail ana@example.org"}});
    host->call("replaceClipText", {{"id", number}, {"text", big_text("now big")}});
    check("texts replaced, one by a big text");
    host->call("replaceClipText", {{"id", number}, {"text", "small again 7"}});
    host->call("delete", {{"ids", {first, big}}});
    host->call("use", {{"id", words}});
    host->call("pin", {{"id", words}, {"on", true}});
    check("a big text replaced by a small one, deletes, a use and a pin");
    // The created time is kept across copies again.
    Stmt created(db.handle(), "SELECT ts_ms - created_before_ms, ts_ms FROM clips WHERE rowid = ?");
    created.bind(1, std::stoll(words));
    ASSERT_TRUE(created.step());
    EXPECT_EQ(created.int_at(0), kStart + 2 * 40 * 60 * 1000);
    EXPECT_EQ(created.int_at(1), kStart + 7 * 40 * 60 * 1000);
}

// The kinds' index leaves plain text out: a store of the layout before gets
// it smaller on opening, type: filters of the other kinds still narrow
// through it (the planner takes it for their candidate sets), and every
// type: filter finds what it found.
TEST(SearchCandidates, TheKindsIndexKeepsAllButPlainTextAndStillServesTypeFilters) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> clips = {
        {"text", "plain one"}, {"url", "https://example.org"}, {"text", "plain two"}, {"json", "{\"a\": 1}"},
        {"long", "long words"}, {"text", "plain three"}};
    {
        std::string error;
        auto db = Db::open(dir.path() + "/quillfern.db", error, 17);
        ASSERT_TRUE(db) << error;
        int64_t seq = 0;
        for (const auto& [kind, text] : clips) {
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, hash, size, chars, created_ms, ts_ms, seq) "
                        "VALUES (?, ?, 0, ?, ?, ?, ?, ?)");
            insert.bind(1, kind).bind(2, text).bind(3, static_cast<int64_t>(text.size()));
            insert.bind(4, static_cast<int64_t>(text.size())).bind(5, kStart + seq).bind(6, kStart + seq);
            insert.bind(7, seq + 1);
            insert.step();
            ++seq;
        }
        Stmt entries(db->handle(), "SELECT count(*) FROM clips INDEXED BY clips_by_kind WHERE kind || '' > ''");
        ASSERT_TRUE(entries.step());
        ASSERT_EQ(entries.int_at(0), 6);
    }
    auto host = open_test_host({dir.path(), "1.0.2", [] { return kStart + kDayMs; }});
    EXPECT_EQ(host->db().schema_version(), 27);
    Stmt entries(host->db().handle(),
                 "SELECT count(*) FROM clips INDEXED BY clips_by_kind WHERE kind <> 'text' AND kind || '' > ''");
    ASSERT_TRUE(entries.step());
    EXPECT_EQ(entries.int_at(0), 3);
    for (const char* condition : {"kind <> 'text' AND kind || '' IN ('url')",
                                  "kind <> 'text' AND (kind || '' < 'text' OR kind || '' > 'text')"}) {
        Stmt used(host->db().handle(), std::string("EXPLAIN QUERY PLAN SELECT 1 FROM clips WHERE ") + condition);
        std::string plan;
        while (used.step()) plan += used.text_at(3);
        EXPECT_NE(plan.find("clips_by_kind"), std::string::npos) << condition << ": " << plan;
    }
    auto texts_found = [&](const std::string& query) {
        std::vector<std::string> found;
        for (const Json& row : host->call("page", {{"query", query}, {"limit", 200}}).result)
            found.push_back(host->call("content", {{"id", row.at("id")}}).result.get<std::string>());
        return found;
    };
    EXPECT_EQ(texts_found("type:url"), std::vector<std::string>{"https://example.org"});
    EXPECT_EQ(texts_found("type:text"), (std::vector<std::string>{"plain three", "plain two", "plain one"}));
    EXPECT_EQ(texts_found("-type:text"), (std::vector<std::string>{"long words", "{\"a\": 1}", "https://example.org"}));
    EXPECT_EQ(texts_found("-type:url -type:text -type:long"), std::vector<std::string>{"{\"a\": 1}"});
    EXPECT_EQ(texts_found("-type:url"),
              (std::vector<std::string>{"plain three", "long words", "{\"a\": 1}", "plain two", "plain one"}));
    EXPECT_EQ(texts_found("type:text type:json"),
              (std::vector<std::string>{"plain three", "{\"a\": 1}", "plain two", "plain one"}));
}

// A store whose search index was made before it held the short words'
// tokens (here: none at all) is indexed again on opening, so the short words
// it holds are found.
TEST(SearchCandidates, AnOlderIndexIsReadAgainForShortWords) {
    TempDir dir;
    const std::vector<std::string> texts = {"is it", "an ox", "Straße"};
    {
        std::string error;
        auto db = Db::open(dir.path() + "/quillfern.db", error, 10);
        ASSERT_TRUE(db) << error;
        int64_t seq = 0;
        for (const auto& text : texts) {
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, hash, size, chars, created_ms, ts_ms, seq) "
                        "VALUES ('text', ?, 0, ?, ?, ?, ?, ?)");
            insert.bind(1, text).bind(2, static_cast<int64_t>(text.size())).bind(3, static_cast<int64_t>(text.size()));
            insert.bind(4, kStart + seq).bind(5, kStart + seq).bind(6, seq + 1);
            insert.step();
            ++seq;
        }
        db->exec("INSERT INTO clips_fts(clips_fts) VALUES ('delete-all')");
    }
    auto host = open_test_host({dir.path(), "1.0.2", [] { return kStart + kDayMs; }});
    for (const auto& [query, found] : std::vector<std::pair<std::string, size_t>>{
             {"is", 0}, {"it", 0}, {"x", 1}, {"OX", 1}, {"n", 1}, {"ss", 2}, {"e", 2}}) {
        const Json rows = host->call("page", {{"query", query}, {"limit", 200}}).result;
        ASSERT_EQ(rows.size(), 1u) << query;
        EXPECT_EQ(host->call("content", {{"id", rows[0].at("id")}}).result, texts[found]) << query;
    }
}

}  // namespace
}  // namespace qf::host::test
