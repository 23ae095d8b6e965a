// SPDX-License-Identifier: MIT
// Stats and sittings, counted in the computer's local time: the tests run in
// a zone three hours east of UTC, so a copy at 22:30 UTC falls on the next
// local day.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/iso_time.h"
#include "host_fixture.h"

namespace qf::host::test {
namespace {

// Checks the host's statistics and its grouping of clips into sittings by replaying copies at
// chosen times. StatsTest holds the clock still in m_now_ms and the zone in TZ; copy_at moves that
// clock for each copy, and a test sets it once more before asking for results. Most expectations
// are worked out by hand from the millisecond constants here. The last test starts its own host on
// an empty directory instead of using the fixture.
constexpr int64_t kMinute = 60'000;
// Friday 2027-01-15 01:30 local (22:30 UTC the day before).
constexpr int64_t kEarlyFriday = 1'799'965'800'000;
// Friday 2027-01-15 10:00 local.
constexpr int64_t kFridayTen = 1'799'996'400'000;

// TZ belongs to the whole process, so the fixture saves it and puts it back; otherwise tests run
// later in the same binary would inherit this zone.
class StatsTest : public HostTest {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (zone) m_zone = zone;
        // POSIX zone strings count westward, so the minus sign puts local time three hours ahead
        // of UTC.
        setenv("TZ", "QFT-3", 1);
        tzset();
        m_now_ms = kFridayTen;
        // Runs last so that whatever the base fixture sets up already sees the test's zone and
        // clock.
        HostTest::SetUp();
    }
    void TearDown() override {
        if (m_zone) {
            setenv("TZ", m_zone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Leaves the clock at the given time, so later calls see that time as now until m_now_ms is
    // set again.
    std::string copy_at(int64_t at, const std::string& text, const std::string& source) {
        m_now_ms = at;
        return result("copied", {{"text", text}, {"source", source}, {"origin", "/usr/bin/x"}}).at("id");
    }
    // Copies at 10:00, 10:10, 10:20 (one sitting), 11:00 alone, then 11:45
    // and 11:50: two sittings of two clips or more, and a lone clip left out.
    std::vector<std::string> seed_day() {
        // Ids are in copy order: ids[0] is the 01:30 clip, ids[1] to ids[3] the Editor sitting,
        // ids[4] the lone clip.
        std::vector<std::string> ids;
        ids.push_back(copy_at(kEarlyFriday, "night owl", "Terminal"));
        for (int64_t minutes : {0, 10, 20, 60, 105, 110}) {
            ids.push_back(copy_at(kFridayTen + minutes * kMinute, "clip at " + std::to_string(minutes),
                                  minutes < 60 ? "Editor" : "Browser"));
        }
        m_now_ms = kFridayTen + 120 * kMinute;
        return ids;
    }

    // Empty when TZ was not set at all, which TearDown must tell apart from a TZ set to an empty
    // string.
    std::optional<std::string> m_zone;
};

TEST_F(StatsTest, CountsFallOnLocalDaysWeekdaysAndHours) {
    seed_day();
    copy_at(kFridayTen - 8 * 24 * 60 * kMinute, "last week", "Editor");
    // The copy above moved the clock eight days back; without this, today would be that Thursday.
    m_now_ms = kFridayTen + 120 * kMinute;
    const Json stats = result("stats");
    EXPECT_EQ(stats.at("total"), 8);
    EXPECT_EQ(stats.at("today"), 7);
    EXPECT_EQ(stats.at("week"), 7);
    EXPECT_EQ(stats.at("weekBefore"), 1);
    ASSERT_EQ(stats.at("perDay").size(), 30u);
    EXPECT_EQ(stats.at("perDay").back(), (Json{{"day", "2027-01-15"}, {"count", 7}}));
    // The 30 days run oldest first with today at index 29, so eight days ago is 29 - 8 = 21.
    EXPECT_EQ(stats.at("perDay").at(21), (Json{{"day", "2027-01-07"}, {"count", 1}}));
    const Json& heat = stats.at("heatmap");
    ASSERT_EQ(heat.size(), 7u);
    // Rows are weekdays with Sunday as 0, so 5 is Friday; columns are local hours.
    EXPECT_EQ(heat.at(5).at(1), 1) << "22:30 UTC is Friday 01:00 here";
    EXPECT_EQ(heat.at(5).at(10), 3);
    EXPECT_EQ(heat.at(5).at(11), 3);
    EXPECT_EQ(heat.at(4).at(10), 1) << "a week ago Thursday";
    EXPECT_EQ(stats.at("sources").at(0), (Json{{"source", "Editor"}, {"count", 4}}));
    EXPECT_EQ(stats.at("types").at(0), (Json{{"type", "text"}, {"count", 8}}));
    EXPECT_GT(stats.at("diskBytes").get<int64_t>(), 0);
    // Eight clips over 30 days is 0.267, given to one decimal.
    EXPECT_DOUBLE_EQ(stats.at("average").get<double>(), 0.3);
}

TEST_F(StatsTest, SittingsSplitAfterThirtyIdleMinutesAndCanBeSaved) {
    const auto ids = seed_day();
    const Json sittings = result("sessions");
    // Newest first; the 11:00 clip sits alone; 01:30 is alone too.
    ASSERT_EQ(sittings.size(), 2u) << sittings.dump();
    EXPECT_EQ(sittings.at(0).at("app"), "Browser");
    EXPECT_EQ(sittings.at(0).at("clips").size(), 2u);
    EXPECT_EQ(sittings.at(1).at("app"), "Editor");
    // A sitting goes by the id of its first clip, which is also what saveSession takes.
    EXPECT_EQ(sittings.at(1).at("id"), ids[1]);
    ASSERT_EQ(sittings.at(1).at("clips").size(), 3u);
    EXPECT_EQ(sittings.at(1).at("clips").at(0).at("preview"), "clip at 0");
    EXPECT_EQ(sittings.at(1).at("start"), "2027-01-15T07:00:00.000Z");
    EXPECT_EQ(sittings.at(1).at("end"), "2027-01-15T07:20:00.000Z");

    result("saveSession", {{"id", ids[1]}});
    Json saved = result("savedSessions");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(0).at("name"), "Editor, Fri, Jan 15 10:00 to 10:20");
    EXPECT_EQ(saved.at(0).at("clips").size(), 3u);
    // A clip deleted since is left out of the saved sitting; removing it forgets it.
    result("delete", {{"ids", {ids[2]}}});
    EXPECT_EQ(result("savedSessions").at(0).at("clips").size(), 2u);
    result("removeSession", {{"id", saved.at(0).at("id")}});
    EXPECT_TRUE(result("savedSessions").empty());
    EXPECT_TRUE(m_host->call("saveSession", {{"id", "9999"}}).error);
}

// A sitting bigger than any fixed window of newest clips keeps its true start
// and count; it lists only its first clips. Clips exactly 30 minutes apart
// still share a sitting.
TEST_F(StatsTest, ABigSittingKeepsItsStartAndCount) {
    constexpr int kBig = 6000;
    constexpr int64_t kStep = 10'000;
    const int64_t start = kFridayTen - 20 * 60 * kMinute;
    copy_at(start - 31 * kMinute, "alone before", "Terminal");
    m_host->db().exec("BEGIN");
    // Editor gets 4000 clips and Browser 2000, yet the first is Browser's, so the expected app
    // must come from the majority. One transaction around the loop spares thousands of separate
    // commits.
    for (int i = 0; i < kBig; ++i) copy_at(start + i * kStep, "clip " + std::to_string(i), i % 3 == 0 ? "Browser" : "Editor");
    m_host->db().exec("COMMIT");
    const int64_t big_end = start + (kBig - 1) * kStep;
    // One minute past the 30 allowed, so the Mail clips form a new sitting.
    const int64_t later = big_end + 31 * kMinute;
    copy_at(later, "later one", "Mail");
    copy_at(later + 30 * kMinute, "later two", "Mail");
    m_now_ms = later + 40 * kMinute;

    const Json sittings = result("sessions");
    ASSERT_EQ(sittings.size(), 2u) << sittings.dump().substr(0, 400);
    struct Want {
        int64_t start, end, count;
        const char* app;
        const char* first;
    };
    const Want wants[] = {{later, later + 30 * kMinute, 2, "Mail", "later one"},
                          {start, big_end, kBig, "Editor", "clip 0"}};
    for (size_t i = 0; i < 2; ++i) {
        const Json& s = sittings.at(i);
        EXPECT_EQ(s.at("start"), iso_time(wants[i].start)) << i;
        EXPECT_EQ(s.at("end"), iso_time(wants[i].end)) << i;
        EXPECT_EQ(s.at("count"), wants[i].count) << i;
        EXPECT_EQ(s.at("app"), wants[i].app) << i;
        EXPECT_EQ(s.at("clips").at(0).at("preview"), wants[i].first) << i;
    }
    const Json& big = sittings.at(1);
    EXPECT_LT(big.at("clips").size(), static_cast<size_t>(kBig));

    result("saveSession", {{"id", big.at("id")}});
    const Json saved = result("savedSessions");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(0).at("count"), kBig);
    EXPECT_EQ(saved.at(0).at("clips").size(), big.at("clips").size());
    // The last clip comes 5999 steps of 10 seconds after Thursday 14:00, which is 16:39:50 later,
    // or 06:39:50 on Friday; the name carries only the starting date.
    EXPECT_EQ(saved.at(0).at("name"), "Editor, Thu, Jan 14 14:00 to 06:39");
}

TEST(StatsProcess, StatsOfAnEmptyHistoryAreZeros) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const Json stats = host.call("stats").result;
    EXPECT_EQ(stats.at("total"), 0);
    // Days without clips still get an entry, so the length does not depend on the history.
    EXPECT_EQ(stats.at("perDay").size(), 30u);
    EXPECT_TRUE(stats.at("sources").empty());
    EXPECT_TRUE(host.call("sessions").result.empty());
}

}  // namespace
}  // namespace qf::host::test
