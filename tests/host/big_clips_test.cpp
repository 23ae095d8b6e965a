// SPDX-License-Identifier: MIT
// Big copies through the real host: stored while other requests are
// answered, renewed when copied again, and found by search anywhere in them,
// on both sides of the size where the trigram index stops.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host_process.h"

namespace qf::host::test {
namespace {

// Prose-like filler of exactly `bytes` bytes: numbered words, a line break
// now and then, no word of the tests' own.
std::string filler(size_t bytes) {
    std::string text;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "w" + std::to_string(i).
    for (size_t i = 0; text.size() < bytes; ++i) {
        text += 'w';
        text += std::to_string(i);
        text += i % 13 == 12 ? '\n' : ' ';
    }
    text.resize(bytes);
    return text;
}

// `bytes` bytes in all: `first` at the start, `middle` in the middle, `last`
// at the end.
std::string text_of(size_t bytes, const std::string& first, const std::string& middle, const std::string& last) {
    std::string text = first + " " + filler(bytes);
    text.resize(bytes - last.size() - 1);
    text.replace(text.size() / 2, middle.size() + 2, " " + middle + " ");
    return text + " " + last;
}

// The next `n` replies in the order they come (events are passed over);
// fewer when the host stops answering for a minute.
std::vector<Json> replies_of(HostProcess& host, size_t n) {
    std::vector<Json> replies;
    while (replies.size() < n) {
        auto line = host.read_line(60000);
        if (!line) break;
        Json value = Json::parse(*line);
        if (value.contains("id")) replies.push_back(value);
    }
    return replies;
}

std::vector<std::string> ids_of(const Json& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.at("id"));
    return ids;
}

TEST(BigClips, CountIsAnsweredWhileATenMegabyteTextIsStored) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const std::string text = text_of(10'000'000, "Opening", "Halfway", "Closing");
    // Both requests in one write: the count line arrives while the copy is
    // still being read and stored.
    host.send_raw(Json{{"id", 100}, {"method", "copied"}, {"params", {{"text", text}}}}.dump() + "\n" +
                  R"({"id":101,"method":"count","params":{}})");
    const std::vector<Json> replies = replies_of(host, 2);
    ASSERT_EQ(replies.size(), 2u) << "no reply";
    EXPECT_EQ(replies[0].at("id"), 101) << "the count waited for the copy";
    EXPECT_TRUE(replies[0].at("result") == 0 || replies[0].at("result") == 1);
    ASSERT_EQ(replies[1].at("id"), 100);
    const std::string id = replies[1].at("result").at("id");

    EXPECT_EQ(host.call("count").result, 1);
    EXPECT_EQ(host.call("content", {{"id", id}}).result, text);
    for (const char* query : {"opening", "HALFWAY", "closing", "opening closing"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(ids_of(host.call("page", {{"query", query}, {"limit", 200}}).result), std::vector<std::string>{id});
    }
    EXPECT_TRUE(host.call("page", {{"query", "opening absent"}, {"limit", 200}}).result.empty());
    Json row = host.call("page", {{"query", ""}, {"limit", 200}}).result.at(0);
    EXPECT_EQ(row.at("preview"), text.substr(0, 120));
    EXPECT_EQ(row.at("size"), 10'000'000);
    EXPECT_EQ(row.at("type"), "long");
}

// Reads the host's store from outside, as a second program may while the
// host writes (WAL).
class StoreReader {
public:
    explicit StoreReader(const std::string& dir) {
        sqlite3_open_v2((dir + "/quillfern.db").c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~StoreReader() { sqlite3_close_v2(m_db); }
    // The first column of the first row, or -1 when the query fails.
    int64_t number(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            value = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return value;
    }

private:
    sqlite3* m_db = nullptr;
};

constexpr const char* kLooseParts =
    "SELECT count(*) FROM clip_parts WHERE body NOT IN (SELECT body FROM clips WHERE body IS NOT NULL)";

// While a 50 MB text is being written (its first parts are in the store, its
// clip is not yet), a count and a small copy are answered before it; a kill
// at that point loses that one clip only: the store opens with everything
// else, and the parts written for it are gone.
TEST(BigClips, OtherRequestsGoOnWhileABigTextIsWrittenAndAKillLosesOnlyIt) {
    TempDir dir;
    const std::string text = text_of(50'000'000, "Opening", "Halfway", "Closing");
    std::string first_id;
    {
        HostProcess host(HostProcess::standard_args(dir.path()));
        first_id = host.call("copied", {{"text", "kept before"}}).result.at("id");
        host.send_raw(Json{{"id", 100}, {"method", "copied"}, {"params", {{"text", text}}}}.dump());
        StoreReader store(dir.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (store.number(kLooseParts) <= 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no part of the big text was written";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host.send_raw(R"({"id":101,"method":"count","params":{}})");
        host.send_raw(R"({"id":102,"method":"copied","params":{"text":"kept beside"}})");
        const std::vector<Json> replies = replies_of(host, 2);
        ASSERT_EQ(replies.size(), 2u) << "no reply";
        EXPECT_EQ(replies[0].at("id"), 101) << "the count waited for the big copy";
        EXPECT_EQ(replies[0].at("result"), 1);
        EXPECT_EQ(replies[1].at("id"), 102) << "the small copy waited for the big copy";
        host.kill_hard();
    }
    HostProcess host(HostProcess::standard_args(dir.path()));
    // Killed before its clip was written (the usual case) or, on a machine
    // that finished first, after: either way nothing half-stored remains.
    const int64_t count = host.call("count").result;
    ASSERT_TRUE(count == 2 || count == 3) << count;
    Json rows = host.call("page", {{"query", "kept"}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("id"), first_id);
    EXPECT_EQ(StoreReader(dir.path()).number(kLooseParts), 0);
    EXPECT_EQ(host.call("page", {{"query", "halfway"}, {"limit", 200}}).result.size(), static_cast<size_t>(count - 2));

    const std::string id = host.call("copied", {{"text", text}}).result.at("id");
    EXPECT_EQ(host.call("content", {{"id", id}}).result, text);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "closing halfway"}, {"limit", 200}}).result),
              std::vector<std::string>{id});
}

// A big text full of what JSON escapes, and of characters beyond ASCII,
// comes back byte for byte; announced with ownWrite (which reads it as any
// method does), its capture is not stored.
TEST(BigClips, ABigTextComesBackExactlyAndItsOwnWriteIsSkipped) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) {
        text += "line " + std::to_string(i) + " \"quoted\" back\\slash\ttab \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
        text += i % 5 == 0 ? "\r\n" : "\n";
    }
    const std::string id = host.call("copied", {{"text", text}}).result.at("id");
    EXPECT_EQ(host.call("content", {{"id", id}}).result, text);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "back\\slash"}, {"limit", 200}}).result),
              std::vector<std::string>{id});

    const std::string other = "announced " + text;
    ASSERT_FALSE(host.call("ownWrite", {{"text", other}}).error);
    ASSERT_FALSE(host.call("copied", {{"text", other}}).error);
    EXPECT_EQ(host.call("count", Json::object()).result, 1);
}

TEST(BigClips, TheSameBigTextAgainRenewsItsClip) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const std::string text = text_of(2'000'000, "Firstword", "Middleword", "Lastword");
    auto first = host.call("copied", {{"text", text}, {"source", "Editor"}, {"origin", "/usr/bin/editor"}});
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(host.call("copied", {{"text", "a small one"}}).error);
    auto again = host.call("copied", {{"text", text}});
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.result, first.result);
    Json rows = host.call("page", {{"query", ""}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("id"), first.result.at("id"));
    EXPECT_EQ(rows[0].at("copyCount"), 2);
    EXPECT_EQ(rows[0].at("source"), "Editor");
    EXPECT_EQ(ids_of(host.call("page", {{"query", "lastword"}, {"limit", 200}}).result),
              std::vector<std::string>{first.result.at("id")});
    // Every way to a clip's text reaches the big one whole.
    const Json small_id = host.call("page", {{"query", "small one"}, {"limit", 1}}).result.at(0).at("id");
    EXPECT_EQ(host.call("useMany", {{"ids", {first.result.at("id"), small_id}}}).result,
              Json({{"text", text + "\na small one"}}));
    EXPECT_EQ(host.call("use", {{"id", first.result.at("id")}}).result, Json({{"text", text}}));
}

// Clips just inside and just past the index's limit, and a big one: a word
// at the start, in the middle and at the end is found in each, in every
// order, with pins first, and no longer once the clip is gone.
TEST(BigClips, SearchFindsWordsAnywhereInClipsOfEverySize) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    std::vector<std::string> ids;
    for (size_t bytes : {size_t{65536}, size_t{65537}, size_t{3'000'000}}) {
        auto reply = host.call("copied", {{"text", text_of(bytes, "Start\u00c9", "Centre", "Finish")}});
        ASSERT_FALSE(reply.error);
        ids.push_back(reply.result.at("id"));
        ASSERT_FALSE(host.call("copied", {{"text", "finish line " + std::to_string(bytes)}}).error);
    }
    const std::vector<std::string> newest = {ids[2], ids[1], ids[0]};
    for (const char* query : {"start\u00e9", "centre", "FINISH start\u00c9", "nish"}) {
        SCOPED_TRACE(query);
        Json rows = host.call("page", {{"query", query}, {"limit", 200}}).result;
        std::vector<std::string> big;
        for (const auto& id : ids_of(rows)) {
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) big.push_back(id);
        }
        EXPECT_EQ(big, newest);
    }
    EXPECT_TRUE(host.call("page", {{"query", "centre absentword"}, {"limit", 200}}).result.empty());
    // A page of one row ends at the newest match, big or not.
    EXPECT_EQ(ids_of(host.call("page", {{"query", "centre"}, {"limit", 1}}).result), std::vector<std::string>{ids[2]});

    ASSERT_FALSE(host.call("pin", {{"id", ids[0]}, {"on", true}}).error);
    ASSERT_FALSE(host.call("setSetting", {{"key", "pinToTop"}, {"value", true}}).error);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "centre"}, {"limit", 200}}).result),
              (std::vector<std::string>{ids[0], ids[2], ids[1]}));
    ASSERT_FALSE(host.call("setSetting", {{"key", "searchSort"}, {"value", "oldest"}}).error);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "centre"}, {"limit", 200}}).result),
              (std::vector<std::string>{ids[0], ids[1], ids[2]}));
    ASSERT_FALSE(host.call("setSetting", {{"key", "pinToTop"}, {"value", false}}).error);
    ASSERT_FALSE(host.call("copied", {{"text", text_of(65537, "Start\u00c9", "Centre", "Finish")}}).error);
    ASSERT_FALSE(host.call("setSetting", {{"key", "searchSort"}, {"value", "mostCopied"}}).error);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "centre"}, {"limit", 200}}).result),
              (std::vector<std::string>{ids[1], ids[2], ids[0]}));

    // With searchBody off only the first line counts, in big clips too.
    ASSERT_FALSE(host.call("setSetting", {{"key", "searchBody"}, {"value", false}}).error);
    EXPECT_EQ(host.call("page", {{"query", "start\u00e9"}, {"limit", 200}}).result.size(), 3u);
    EXPECT_TRUE(host.call("page", {{"query", "centre"}, {"limit", 200}}).result.empty());
    ASSERT_FALSE(host.call("setSetting", {{"key", "searchBody"}, {"value", true}}).error);

    ASSERT_FALSE(host.call("delete", {{"ids", {ids[1], ids[2]}}}).error);
    EXPECT_EQ(ids_of(host.call("page", {{"query", "centre"}, {"limit", 200}}).result), std::vector<std::string>{ids[0]});
    EXPECT_EQ(host.call("count").result, 4);
    // The deleted clips' texts went with them.
    EXPECT_EQ(StoreReader(dir.path()).number("SELECT count(*) FROM clip_parts"), 0);
}

}  // namespace
}  // namespace qf::host::test
