// SPDX-License-Identifier: MIT
// The history's room and its limits: what a limit would delete, that setting
// it trims the oldest clips and never pinned ones, that copies and the timed
// work keep trimming, and that values outside the ranges are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <sqlite3.h>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

constexpr int64_t kStart = 1797336000000;
constexpr int64_t kDay = 86'400'000;

struct Store {
    TempDir dir;
    int64_t now = kStart;
    std::unique_ptr<Host> host;

    Store() {
        host = open_test_host({dir.path(), "1.0.2", [this] { return now; }});
    }
    Json call(const std::string& method, const Json& params = Json::object()) {
        const Outcome answer = host->call(method, params);
        if (answer.error) throw std::runtime_error(method + ": " + *answer.error);
        return answer.result;
    }
    std::string copy(const std::string& text) {
        now += 1000;
        return call("copied", {{"text", text}, {"source", "Editor"}})["id"];
    }
    std::filesystem::path file(const char* name) const { return std::filesystem::path(dir.path()) / name; }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        Stmt rows(host->db().handle(), "SELECT text FROM clips ORDER BY seq");
        while (rows.step()) out.push_back(rows.text_at(0));
        return out;
    }
};

TEST(Storage, ClipLimitTrimsTheOldestAndKeepsPinnedClips) {
    Store s;
    const std::string first = s.copy("clip 0");
    for (int i = 1; i < 13; ++i) s.copy("clip " + std::to_string(i));
    s.call("pin", {{"id", first}, {"on", true}});
    EXPECT_EQ(s.call("limitImpact", {{"key", "maxItems"}, {"value", 500}}), 0);
    EXPECT_EQ(s.call("limitImpact", {{"key", "maxItems"}, {"value", 10}}), 3);
    EXPECT_EQ(s.texts().size(), 13u) << "asking deletes nothing";
    s.host->take_events();
    s.call("setLimit", {{"key", "maxItems"}, {"value", 10}});
    std::vector<std::string> kept = {"clip 0"};
    for (int i = 4; i < 13; ++i) kept.push_back("clip " + std::to_string(i));
    EXPECT_EQ(s.texts(), kept);
    EXPECT_EQ(s.host->take_events(), (std::vector<Json>{Json{{"event", "clipsChanged"}}}));
    EXPECT_EQ(s.call("settings")["limits"]["maxItems"], 10);

    // A new copy keeps the history at the limit.
    s.copy("clip 13");
    EXPECT_EQ(s.texts().size(), 10u);
    EXPECT_EQ(s.texts()[1], "clip 5");
    EXPECT_EQ(s.call("storage")["labels"]["maxItems"], "10");
}

TEST(Storage, RetentionTrimsOldClipsAtOnceAndAsTheyAge) {
    Store s;
    const std::string pinned = s.copy("pinned, old");
    s.call("pin", {{"id", pinned}, {"on", true}});
    s.copy("old");
    s.now += 10 * kDay;
    s.copy("recent");
    EXPECT_EQ(s.call("limitImpact", {{"key", "retentionDays"}, {"value", 7}}), 1);
    s.call("setLimit", {{"key", "retentionDays"}, {"value", 7}});
    EXPECT_EQ(s.texts(), (std::vector<std::string>{"pinned, old", "recent"}));
    EXPECT_EQ(s.call("storage")["labels"]["retentionDays"], "1 week");

    // Seven days on, the timed work trims "recent" too.
    s.now += 7 * kDay + 2000;
    s.host->tick();
    EXPECT_EQ(s.texts(), (std::vector<std::string>{"pinned, old"}));
}

TEST(Storage, SizeCapTrimsTheOldestUntilTheHistoryFits) {
    Store s;
    const std::string big(4 * 1024 * 1024, 'x');
    std::string newest;
    for (char c : std::string("abcdef")) newest = s.copy(std::string(1, c) + big);
    const Json usage = s.call("storage");
    EXPECT_GT(usage["diskBytes"].get<int64_t>(), 24 * 1024 * 1024);
    const int64_t impact = s.call("limitImpact", {{"key", "storageCapMB"}, {"value", 10}});
    EXPECT_GE(impact, 4);
    EXPECT_LE(impact, 5);
    s.call("setLimit", {{"key", "storageCapMB"}, {"value", 10}});
    const auto left = s.texts();
    ASSERT_EQ(static_cast<int64_t>(left.size()), 6 - impact);
    EXPECT_EQ(s.call("content", {{"id", newest}}).get<std::string>()[0], 'f') << "the newest stays";
    EXPECT_LE(s.call("storage")["diskBytes"].get<int64_t>(), 10 * 1024 * 1024);
    EXPECT_EQ(s.call("storage")["labels"]["storageCapMB"], "10 MB");
}

TEST(Storage, TellsTheRoomByKindLargestFirst) {
    Store s;
    s.copy("https://example.com/a");
    s.copy(std::string(5000, 'y'));
    s.copy("short text");
    const Json usage = s.call("storage");
    EXPECT_EQ(usage["clips"], 3);
    ASSERT_GE(usage["buckets"].size(), 2u);
    EXPECT_GE(usage["buckets"][0]["bytes"].get<int64_t>(), usage["buckets"][1]["bytes"].get<int64_t>());
    EXPECT_EQ(usage["buckets"][0]["count"], 1);
    EXPECT_EQ(usage["buckets"][0]["size"], "5 KB");
    EXPECT_EQ(usage["otherBytes"].get<int64_t>(), usage["diskBytes"].get<int64_t>() - 5000 - 10 - 21);
    EXPECT_EQ(usage["ranges"]["maxItems"], (Json{{"low", 10}, {"high", 1000000}}));
    EXPECT_EQ(usage["labels"]["storageCapMB"], "No limit");
    const Json choices = s.call("limitChoices");
    for (const char* key : {"retentionDays", "maxItems", "storageCapMB"}) EXPECT_GE(choices[key].size(), 3u) << key;
}

TEST(Storage, RefusesLimitsOutsideTheRanges) {
    Store s;
    for (const Json& params : {Json{{"key", "maxItems"}, {"value", 2.5}}, Json{{"key", "maxItems"}, {"value", 9}},
                               Json{{"key", "maxItems"}, {"value", -1}}, Json{{"key", "retentionDays"}, {"value", 3651}},
                               Json{{"key", "retentionDays"}, {"value", "7"}}, Json{{"key", "retentionDays"}},
                               Json{{"key", "colour"}, {"value", 7}}}) {
        EXPECT_TRUE(s.host->call("setLimit", params).error) << params.dump();
        EXPECT_TRUE(s.host->call("limitImpact", params).error) << params.dump();
    }
    EXPECT_EQ(s.call("settings")["limits"], (Json{{"retentionDays", 0}, {"maxItems", 0}, {"storageCapMB", 0}}));
    s.call("setLimit", {{"key", "retentionDays"}, {"value", 45}});
    EXPECT_EQ(s.call("storage")["labels"]["retentionDays"], "45 days");
    s.call("setLimit", {{"key", "retentionDays"}, {"value", 0}});
    EXPECT_EQ(s.call("storage")["labels"]["retentionDays"], "Forever");
}

int64_t pragma(Store& s, const char* name) {
    Stmt stmt(s.host->db().handle(), std::string("PRAGMA ") + name);
    stmt.step();
    return stmt.int_at(0);
}

// Copies 400 clips of 600 words, then lowers the limit to 10: the pages they
// held are left free. Answers the page count before the trim.
int64_t grow_and_trim(Store& s) {
    for (int i = 0; i < 400; ++i) {
        std::string text;
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "w" + std::to_string(...).
        for (int word = 0; word < 600; ++word) {
            text += 'w';
            text += std::to_string(i * 600 + word);
            text += ' ';
        }
        s.copy(text);
    }
    const int64_t grown = pragma(s, "page_count");
    s.call("setLimit", {{"key", "maxItems"}, {"value", 10}});
    return grown;
}

// A history cut down leaves its pages free; the host's timed checkpoint gives
// them back, so the file shrinks instead of staying at its largest.
TEST(Storage, PagesFreedByTrimmingAreGivenBackAtTheNextCheckpoint) {
    Store s;
    EXPECT_EQ(pragma(s, "auto_vacuum"), 2) << "a new store gives pages back incrementally";
    const int64_t grown = grow_and_trim(s);
    ASSERT_EQ(s.texts().size(), 10u);
    ASSERT_GT(pragma(s, "freelist_count"), 256) << "the trim frees more than the pages kept for reuse";
    s.host->checkpoint();
    EXPECT_LT(pragma(s, "page_count"), grown / 2);
    EXPECT_LE(pragma(s, "freelist_count"), 256);
}

// The checkpoint gives pages back on the timer's thread with its own
// connection: reads are answered while it runs, and a copy sent as it ends
// (waiting at most for its write) is kept.
TEST(Storage, RequestsAreAnsweredWhileACheckpointGivesPagesBack) {
    Store s;
    const int64_t grown = grow_and_trim(s);
    std::atomic<bool> started = false, done = false;
    std::thread timer([&] {
        started = true;
        s.host->checkpoint();
        done = true;
    });
    while (!started) std::this_thread::yield();
    int answered = 0;
    do {
        EXPECT_EQ(s.call("storage")["labels"]["maxItems"], "10");
        ++answered;
    } while (!done && answered < 100000);
    const std::string id = s.copy("copied while pages were given back");
    timer.join();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(s.texts().back(), "copied while pages were given back");
    EXPECT_LT(pragma(s, "page_count"), grown / 2);
}

// Copies that never pause, as a program filling the clipboard in a loop
// sends them, with the host's timed checkpoint beside them as the host runs
// it: the journal is started again as it grows, and once well past the size
// limit it is cut back to it. A passive checkpoint alone never caught up with
// the copies, and the journal grew with each (about 60 KB, 220 MB in 4000).
TEST(Storage, TheJournalIsCutBackUnderCopiesThatNeverPause) {
    Store s;
    s.host->defer_checkpoints();
    const std::filesystem::path journal = s.file("quillfern.db-wal");
    std::atomic<bool> done = false;
    std::thread timer([&] {
        while (!done) {
            s.host->checkpoint();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    constexpr uintmax_t kGrown = 16u << 20;
    bool grown = false, cut_back = false;
    uintmax_t largest = 0;
    int copies = 0;
    // Until the journal has grown and been cut back, or far past when it is.
    // Started again early enough, it never grows that far.
    while (!cut_back && copies < 4000) {
        s.copy("line " + std::to_string(copies++) + " of a long run of copies, each a little different");
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(journal, ec);
        largest = std::max(largest, size);
        grown = grown || size > kGrown;
        cut_back = grown && size <= kJournalSizeLimitBytes;
    }
    done = true;
    timer.join();
    EXPECT_TRUE(cut_back || largest <= kGrown) << "the journal grew to " << (largest >> 20) << " MiB in " << copies << " copies";
    EXPECT_EQ(s.texts().size(), static_cast<size_t>(copies));
}

// A copy's write in progress does not keep the timed checkpoint out: its
// connection was opened before the copies (opening writes the store's
// header, and that write waited out the busy time under copies that never
// pause), and a passive checkpoint waits for no writer.
TEST(Storage, TheCheckpointCopiesTheJournalWhileACopyIsBeingWritten) {
    Store s;
    s.host->defer_checkpoints();
    for (int i = 0; i < 50; ++i) s.copy("clip " + std::to_string(i) + " waiting in the journal");
    const uintmax_t before = std::filesystem::file_size(s.file("quillfern.db"));
    sqlite3* writer = s.host->db().handle();
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    s.host->checkpoint();
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_GT(std::filesystem::file_size(s.file("quillfern.db")), before);
    EXPECT_EQ(s.texts().size(), 50u);
}

// A checkpoint that cannot start the journal again (a read is in the way)
// leaves that to the next copies: copies that follow at once leave the
// checkpoint's copying behind, and nothing else would start it again.
TEST(Storage, AJournalTheCheckpointCouldNotStartAgainIsStartedByTheCopiesAfter) {
    Store s;
    s.host->defer_checkpoints();
    const std::filesystem::path journal = s.file("quillfern.db-wal");
    int copies = 0;
    auto copy = [&] { s.copy("line " + std::to_string(copies++) + " of a long run of copies, each a little different"); };
    while (std::filesystem::file_size(journal) <= kJournalSizeLimitBytes && copies < 4000) copy();
    ASSERT_GT(std::filesystem::file_size(journal), kJournalSizeLimitBytes);

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(s.file("quillfern.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(reader, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM clips;", nullptr, nullptr, nullptr), SQLITE_OK);
    s.host->checkpoint();
    copy();  // written past what the checkpoint copied, while the read goes on
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    copy();
    copy();
    EXPECT_LE(std::filesystem::file_size(journal), kJournalSizeLimitBytes);
    EXPECT_EQ(s.texts().size(), static_cast<size_t>(copies));
}

}  // namespace
}  // namespace qf::host::test
