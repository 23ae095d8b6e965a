// SPDX-License-Identifier: MIT
// What needs a clock the test moves, or rows no method makes yet: the host
// driven in-process through its method table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "clips/clips.h"
#include "store/clip_extras.h"
#include "store/db.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "text/text_kind.h"

namespace qf::host::test {
namespace {

// Drives one host through its method table inside the test's own process, on a store in a
// temporary directory. The host reads the time from m_now_ms, so a test reaches a deadline by
// adding milliseconds and then calling tick or a method. Where a test needs rows of a special
// shape it writes them with SQL through the host's own connection, then asks the methods what they
// make of them. Events wait in the host until taken, so a test empties them before the step whose
// events it checks. The statement test needs no host and opens two connections to a store of its
// own.
class InProcessTest : public ::testing::Test {
protected:
    // The clock lambda reads m_now_ms at each call, so a change to the field moves the host's time
    // at once, with no need to reopen the host.
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now_ms; }});
    }
    // Empties the host's waiting events as it lists them, so a second call names only what came
    // after the first.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : m_host->take_events()) names.push_back(event.at("event"));
        return names;
    }
    // Declared before m_host on purpose of order: members are destroyed in reverse, so the host
    // goes while its directory object still exists.
    TempDir m_dir;
    int64_t m_now_ms = 1'800'000'000'000;
    std::unique_ptr<Host> m_host;
};

// Fifteen minutes are 900,000 ms. One millisecond short of that the pause still holds; on the
// exact millisecond it is over, so the end counts as outside the pause.
TEST_F(InProcessTest, TimedPauseEndsOnTimeWithAnEvent) {
    ASSERT_FALSE(m_host->call("pauseFor", {{"minutes", 15}}).error);
    EXPECT_EQ(m_host->call("settings", {}).result.at("pausedUntilMs"), m_now_ms + 15 * 60'000);
    // Drops whatever is waiting so far, so that the ticks below are judged on their own output.
    m_host->take_events();
    m_now_ms += 15 * 60'000 - 1;
    EXPECT_TRUE(m_host->tick().empty());
    // A copy during the pause is answered with null, not with an error.
    EXPECT_TRUE(m_host->call("copied", {{"text", "during"}}).result.is_null());
    m_now_ms += 1;
    // tick returns lines ready to be written out, which is why this compares JSON text and not
    // event objects.
    EXPECT_EQ(m_host->tick(), std::vector<std::string>{R"({"event":"pauseChanged"})"});
    Json record = m_host->call("settings", {}).result;
    EXPECT_EQ(record.at("capturePaused"), false);
    // The two fields end differently: pausedUntil stays in the record as null, while pausedUntilMs
    // is left out, so reading it with at() would now throw.
    EXPECT_TRUE(record.at("pausedUntil").is_null());
    EXPECT_FALSE(record.contains("pausedUntilMs"));
    EXPECT_TRUE(m_host->call("copied", {{"text", "after"}}).result.contains("id"));
    // "during" was dropped for good, not held back until the pause ended.
    EXPECT_EQ(m_host->call("count", {}).result, 1);
}

// Exactly 60,000 ms after ownWrite the mark has lapsed: the same text is stored as an ordinary
// copy and gets an id.
TEST_F(InProcessTest, OwnWriteExpires) {
    ASSERT_FALSE(m_host->call("ownWrite", {{"text", "late"}}).error);
    m_now_ms += 60'000;
    EXPECT_TRUE(m_host->call("copied", {{"text", "late"}}).result.contains("id"));
}

TEST_F(InProcessTest, PictureRowReadsItsSizeAndUsesItsPicture) {
    std::string id = add_picture_clip(*m_host, 640, 480, {"Viewer", "/usr/bin/viewer"}, 77);
    // The same picture added again renews its row: the id is the same and copyCount becomes 2.
    EXPECT_EQ(add_picture_clip(*m_host, 640, 480, {"", ""}, 77), id);
    Json row = m_host->call("page", {{"query", ""}, {"limit", 200}}).result.at(0);
    EXPECT_EQ(row.at("preview"), "[Image] 640x480");
    EXPECT_EQ(row.at("type"), "image");
    EXPECT_EQ(row.at("copyCount"), 2);
    // The second add named no source, and that must not wipe the one already recorded.
    EXPECT_EQ(row.at("source"), "Viewer");
    // A picture has no text to hand over, so the answer carries an empty text and the clip's id
    // under "picture".
    EXPECT_EQ(m_host->call("use", {{"id", id}}).result, Json({{"text", ""}, {"picture", id}}));
}

TEST_F(InProcessTest, LabelsCountTheirClipsAndFilterThePage) {
    std::string a = m_host->call("copied", {{"text", "in work"}}).result.at("id");
    m_host->call("copied", {{"text", "not labelled"}});
    // In a fresh store these rows get the ids 1 and 2, which the lines below rely on.
    m_host->db().exec("INSERT INTO labels(name, position) VALUES ('Work', 0), ('Home', 1)");
    // A clip's id is its rowid written as a decimal string, so it can be joined straight into the
    // SQL.
    m_host->db().exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, " + a + ")");
    // Home has no clips and must still be listed, with a count of 0; labels come in the order of
    // their positions.
    EXPECT_EQ(m_host->call("labels", {}).result,
              Json({{{"id", "1"}, {"name", "Work"}, {"count", 1}}, {{"id", "2"}, {"name", "Home"}, {"count", 0}}}));
    Json rows = m_host->call("page", {{"query", ""}, {"limit", 200}, {"labelId", "1"}}).result;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("labels"), Json({"Work"}));
    // Deleting the clip takes it out of its label too.
    m_host->call("delete", {{"ids", {a}}, {"byHand", true}});
    // The label itself outlives its last clip.
    EXPECT_EQ(m_host->call("labels", {}).result.at(0).at("count"), 0);
}

// The drawer's one request answers what its three did, and the number of
// clips follows every write: this connection's (a copy, a delete, a row
// written under a trigger) and another connection's.
TEST_F(InProcessTest, DrawerPageIsThePageTheCountAndTheLabels) {
    std::string a = m_host->call("copied", {{"text", "in work"}}).result.at("id");
    m_host->call("copied", {{"text", "not labelled"}});
    m_host->db().exec("INSERT INTO labels(name, position) VALUES ('Work', 0)");
    m_host->db().exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, " + a + ")");
    const Json asks[] = {{{"query", ""}, {"limit", 200}}, {{"query", "work"}, {"limit", 200}},
                         {{"query", ""}, {"limit", 200}, {"labelId", "1"}}};
    // The count is of the whole history whatever the filter: asking for "work" returns one row,
    // yet the count beside it is still 2. Comparing whole objects also catches a key too many.
    for (const Json& params : asks) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(m_host->call("drawerPage", params).result,
                  Json({{"rows", m_host->call("page", params).result},
                        {"count", m_host->call("count", {}).result},
                        {"labels", m_host->call("labels", {}).result}}));
    }
    // A query of 4001 characters must get the same error from both methods.
    EXPECT_EQ(m_host->call("drawerPage", {{"query", std::string(4001, 'x')}}).error,
              m_host->call("page", {{"query", std::string(4001, 'x')}}).error);

    // Asks the host afresh at each use, so a count remembered across a write would show up here.
    const auto count = [&] { return m_host->call("drawerPage", {{"query", ""}}).result.at("count"); };
    EXPECT_EQ(count(), 2);
    m_host->call("copied", {{"text", "third"}});
    EXPECT_EQ(count(), 3);
    m_host->call("delete", {{"ids", {a}}, {"byHand", true}});
    EXPECT_EQ(count(), 2);
    std::string error;
    // This delete runs on a second connection, so nothing that watches only the host's own writes
    // can notice it. Of "not labelled" and "third" it removes the older, leaving 1.
    auto other = Db::open(m_dir.path() + "/quillfern.db", error);
    ASSERT_TRUE(other) << error;
    other->exec("DELETE FROM clips WHERE rowid = (SELECT min(rowid) FROM clips)");
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(m_host->call("count", {}).result, 1);
}

// The bytes the store connection's page cache holds.
int cache_bytes(Host& host) {
    int used = 0;
    int highest = 0;
    // The last argument, 0, asks SQLite not to reset its counters; highest is passed only because
    // the call needs somewhere to write it.
    sqlite3_db_status(host.db().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
}

// 300 clips of about 1,500 characters are some 450 KB of text, enough for one page of 200 to fill
// the cache past the 256 KiB asked for below. The number in each text keeps them distinct, since
// the filler letter repeats after 26.
TEST_F(InProcessTest, AQuietHostGivesItsPageCacheBack) {
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(m_host->call("copied", {{"text", "clip " + std::to_string(i) + " " + std::string(1500, 'a' + i % 26)}})
                        .result.contains("id"));
    }
    m_host->take_events();
    const std::string page = R"({"id":1,"method":"drawerPage","params":{"query":"","limit":200}})";
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on.
    const auto request = [&] { ASSERT_EQ(m_host->handle_line(page).size(), 1u); };
    request();
    const int full = cache_bytes(*m_host);
    ASSERT_GT(full, 256 * 1024);

    // Not before the quiet spell is over, then at once.
    m_now_ms += Host::kQuietReleaseMs - 1;
    m_host->tick();
    EXPECT_GE(cache_bytes(*m_host), full);
    m_now_ms += 1;
    m_host->tick();
    const int released = cache_bytes(*m_host);
    EXPECT_LT(released, full / 4);

    // The next request reads what it needs again, and the cache is kept
    // while requests keep coming: the spell counts from the last of them.
    request();
    const int refilled = cache_bytes(*m_host);
    EXPECT_GT(refilled, released + 64 * 1024);
    m_now_ms += Host::kQuietReleaseMs / 2;
    request();
    // Counted from the refill this is past the full spell, but only half a spell and 1 ms since
    // the last request, so the cache must stay. The next half completes the spell and lets it go.
    m_now_ms += Host::kQuietReleaseMs / 2 + 1;
    m_host->tick();
    EXPECT_GE(cache_bytes(*m_host), refilled);
    m_now_ms += Host::kQuietReleaseMs / 2;
    m_host->tick();
    EXPECT_LT(cache_bytes(*m_host), full / 4);
}

// Statements are handed out again for the same SQL: one left mid-way must not
// keep its snapshot (later reads would miss other connections' writes), nor
// its values, and two alive at once must not share one.
TEST(Statements, UsedAgainTheyReadTheNewestRowsWithTheirOwnValues) {
    TempDir dir;
    std::string error;
    auto db = Db::open(dir.path() + "/store.db", error);
    ASSERT_TRUE(db) << error;
    auto other = Db::open(dir.path() + "/store.db", error);
    ASSERT_TRUE(other) << error;
    db->exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3)");
    // One SQL text for all the readers below, so that each may be given a statement used before.
    const char* rows_from = "SELECT x FROM t WHERE x >= ? ORDER BY x";
    {
        Stmt first(db->handle(), rows_from);
        first.bind(1, int64_t{1});
        // Reads one row of three and leaves the scope, so the statement is given up before it has
        // finished.
        ASSERT_TRUE(first.step());
        EXPECT_EQ(first.int_at(0), 1);
    }
    // Had the abandoned read stayed open, the reader below would miss this 4.
    other->exec("INSERT INTO t VALUES (4)");
    {
        Stmt again(db->handle(), rows_from);
        again.bind(1, int64_t{2});
        std::vector<int64_t> seen;
        while (again.step()) seen.push_back(again.int_at(0));
        EXPECT_EQ(seen, (std::vector<int64_t>{2, 3, 4}));
    }
    {
        Stmt outer(db->handle(), rows_from);
        // Both are bound before either is stepped: with a shared statement, inner's 3 would
        // replace outer's 4.
        outer.bind(1, int64_t{4});
        Stmt inner(db->handle(), rows_from);
        inner.bind(1, int64_t{3});
        ASSERT_TRUE(outer.step());
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(outer.int_at(0), 4);
        EXPECT_EQ(inner.int_at(0), 3);
    }
    const char* unbound = "SELECT ?1 IS NULL";
    {
        Stmt bound(db->handle(), unbound);
        bound.bind(1, int64_t{5});
        ASSERT_TRUE(bound.step());
        EXPECT_EQ(bound.int_at(0), 0);
    }
    // Resetting an SQLite statement keeps its bound values, so the 5 from above has to be cleared
    // separately. With nothing bound the parameter is NULL and the answer is 1.
    Stmt fresh(db->handle(), unbound);
    ASSERT_TRUE(fresh.step());
    EXPECT_EQ(fresh.int_at(0), 1);
}

TEST_F(InProcessTest, BurnClipDeletesItselfAfterOnePaste) {
    std::string id = m_host->call("copied", {{"text", "one time"}}).result.at("id");
    // Sets the flag through an SQL function available on the host's connection. There is one clip,
    // so no WHERE is needed.
    m_host->db().exec("UPDATE clips SET extras = qf_extras(extras, 'burn', 1)");
    EXPECT_EQ(m_host->call("page", {{"query", ""}, {"limit", 200}}).result.at(0).at("burn"), true);
    m_host->take_events();
    EXPECT_EQ(m_host->call("use", {{"id", id}}).result, Json({{"text", "one time"}}));
    EXPECT_EQ(event_names(), std::vector<std::string>{"clipsChanged"});
    // The clip is gone after its first use; asking again gives null, not an error.
    EXPECT_TRUE(m_host->call("use", {{"id", id}}).result.is_null());
}

// The index follows a clip whose text is replaced in place, across the size
// where big clips leave the trigram index, and a renewal that moves it.
TEST_F(InProcessTest, SearchFollowsATextReplacedInPlace) {
    auto found = [&](const std::string& query) {
        return m_host->call("page", {{"query", query}, {"limit", 200}}).result.size();
    };
    // Writes text, size, kind and hash together, as they depend on one another. The later copies
    // of the same text find this row by what is stored here, so a stale hash would make them add a
    // new clip.
    auto replace = [&](const std::string& id, const std::string& text) {
        Stmt update(m_host->db().handle(), "UPDATE clips SET text = ?, size = ?, kind_code = ?, hash = ? WHERE rowid = ?");
        const std::string kind = classify_text(text);
        update.bind(1, text).bind(2, static_cast<int64_t>(text.size()));
        bind_kind(update, 3, kind);
        update.bind(4, stored_hash(kind, content_hash(kind, text))).bind(5, std::stoll(id)).step();
    };
    std::string id = m_host->call("copied", {{"text", "small alpha"}}).result.at("id");
    m_host->call("copied", {{"text", "other"}});
    // 100,006 bytes, to land on the big side of the index's size limit.
    std::string big = "omega " + std::string(100'000, 'x');
    replace(id, big);
    EXPECT_EQ(found("omega"), 1u);
    EXPECT_EQ(found("alpha"), 0u);
    // Copying the text again renews the same row, which must neither lose it from the search nor
    // list it twice.
    EXPECT_EQ(m_host->call("copied", {{"text", big}}).result.at("id"), id);
    EXPECT_EQ(found("omega"), 1u);
    replace(id, "gamma again");
    EXPECT_EQ(found("gamma"), 1u);
    EXPECT_EQ(found("omega"), 0u);
    EXPECT_EQ(m_host->call("copied", {{"text", "gamma again"}}).result.at("id"), id);
    EXPECT_EQ(found("gamma"), 1u);
    EXPECT_EQ(found("other"), 1u);
}

}  // namespace
}  // namespace qf::host::test
