// SPDX-License-Identifier: MIT
// What the history says about the user's day, in the computer's local time:
// `stats` counts copies by day, weekday and hour, program and kind, and
// `sessions` cuts the history into sittings (a new one after 30 minutes
// without a copy). A sitting saved by name keeps its clips' ids.
#include "clips/stats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <map>
#include <unordered_map>

#include "store/big_texts.h"
#include "store/clip_order.h"
#include "base/iso_time.h"
#include "settings/settings.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int kChartDays = 30;
constexpr int kHeatDays = 90;
constexpr size_t kTopSources = 8;
constexpr int64_t kTopClips = 5;
constexpr size_t kLabelChars = 60;
constexpr int64_t kSittingGapMs = 30 * kMinuteMs;
// Only so many sittings are shown, each with its first clips listed (its
// count and times are whole). The walk back through the time index stops
// after so many probes; a sitting it could not finish is not shown.
constexpr size_t kSittingsShown = 50;
constexpr int64_t kSittingClipsListed = 100;
constexpr int64_t kSittingProbes = 20'000;
constexpr size_t kPreviewChars = 120;
constexpr size_t kSavedSessionsKept = 200;

struct LocalTime {
    int64_t day = 0;  // days since 1970-01-01 in local time
    int weekday = 0;  // Sunday = 0
    int hour = 0;
};

std::string day_text(int64_t day) {
    // civil_from_days
    day += 719468;
    const int64_t era = (day >= 0 ? day : day - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(day - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    char out[48];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return out;
}

// Local time of Unix milliseconds. The zone's offset is looked up once per
// quarter hour of UTC (every zone's offset is a whole number of quarter
// hours), so a pass over 100,000 clips asks the C library a few thousand
// times at most.
class LocalClock {
public:
    LocalTime at(int64_t ms) {
        const int64_t quarter = floor_div(ms, 15 * kMinuteMs);
        auto found = m_offsets.find(quarter);
        int64_t offset = 0;
        if (found != m_offsets.end()) {
            offset = found->second;
        } else {
            const time_t seconds = static_cast<time_t>(quarter * 15 * 60);
            std::tm local{};
            localtime_r(&seconds, &local);
            offset = static_cast<int64_t>(local.tm_gmtoff) * 1000;
            m_offsets.emplace(quarter, offset);
        }
        const int64_t local_ms = ms + offset;
        LocalTime out;
        out.day = floor_div(local_ms, 24 * kHourMs);
        out.hour = static_cast<int>(floor_div(local_ms, kHourMs) - out.day * 24);
        // 1970-01-01 was a Thursday.
        out.weekday = static_cast<int>(((out.day + 4) % 7 + 7) % 7);
        return out;
    }

private:
    static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
    std::unordered_map<int64_t, int64_t> m_offsets;
};

std::string preview_of(Host& host, Stmt& row, int kind_at) {
    // Columns from kind_at: kind, concealed, width, height, short text, body, rowid.
    const std::string kind = row.text_at(kind_at);
    if (row.int_at(kind_at + 1) != 0) return "Private copy";
    if (kind == "image") {
        return "[Image] " + std::to_string(row.int_at(kind_at + 2)) + "x" + std::to_string(row.int_at(kind_at + 3));
    }
    std::string text = !row.is_null(kind_at + 5) ? body_prefix(host.db(), row.int_at(kind_at + 5), kPreviewChars * 4)
                                                  : row.text_at(kind_at + 4);
    return first_chars(text, kPreviewChars);
}

const char* kPreviewColumns = "c.kind, c.concealed, c.width, c.height, substr(c.text, 1, 480), c.body, c.rowid";

std::string one_line(std::string text, size_t limit) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return first_chars(text, limit);
}

int64_t disk_bytes(Host& host) {
    Stmt pages(host.db().handle(), "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
    int64_t bytes = pages.step() ? pages.int_at(0) : 0;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir(host.options().data_dir);
    const auto wal = fs::file_size(dir / "quillfern.db-wal", ec);
    if (!ec) bytes += static_cast<int64_t>(wal);
    for (fs::directory_iterator it(dir / "items", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        if (!size_ec) bytes += static_cast<int64_t>(size);
    }
    return bytes;
}

Outcome handle_stats(Host& host, const Json&) {
    LocalClock clock;
    const int64_t now = host.now_ms();
    const int64_t today = clock.at(now).day;
    const int64_t first_heat_day = today - (kHeatDays - 1);
    std::vector<int64_t> per_day(kHeatDays, 0);
    std::array<std::array<int64_t, 24>, 7> heat{};
    std::map<std::string, int64_t> kinds;
    std::unordered_map<int64_t, int64_t> by_app;
    int64_t total = 0;
    Stmt scan(host.db().handle(), "SELECT kind, app, ts_ms FROM clips");
    while (scan.step()) {
        ++total;
        ++kinds[scan.text_at(0)];
        if (!scan.is_null(1)) ++by_app[scan.int_at(1)];
        const LocalTime at = clock.at(scan.int_at(2));
        if (at.day < first_heat_day || at.day > today) continue;
        ++per_day[static_cast<size_t>(at.day - first_heat_day)];
        ++heat[static_cast<size_t>(at.weekday)][static_cast<size_t>(at.hour)];
    }
    auto days_sum = [&](int from_back, int count) {
        int64_t sum = 0;
        for (int i = 0; i < count; ++i) sum += per_day[static_cast<size_t>(kHeatDays - 1 - from_back - i)];
        return sum;
    };
    Json days = Json::array();
    for (int i = kChartDays - 1; i >= 0; --i) {
        days.push_back({{"day", day_text(today - i)}, {"count", per_day[static_cast<size_t>(kHeatDays - 1 - i)]}});
    }
    const int64_t month = days_sum(0, kChartDays);

    std::vector<std::pair<int64_t, int64_t>> apps(by_app.begin(), by_app.end());
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    if (apps.size() > kTopSources) apps.resize(kTopSources);
    Json sources = Json::array();
    Stmt app_name(host.db().handle(), "SELECT name FROM apps WHERE id = ?");
    for (const auto& [app, count] : apps) {
        app_name.reset();
        app_name.bind(1, app);
        if (app_name.step()) sources.push_back({{"source", app_name.text_at(0)}, {"count", count}});
    }
    Json types = Json::array();
    std::vector<std::pair<std::string, int64_t>> kind_list(kinds.begin(), kinds.end());
    std::stable_sort(kind_list.begin(), kind_list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [kind, count] : kind_list) types.push_back({{"type", kind}, {"count", count}});

    Json reused = Json::array();
    Stmt used(host.db().handle(), std::string("SELECT c.use_count, ") + kPreviewColumns +
                                      " FROM clips c WHERE c.used_ms > 0 AND c.use_count > 0 ORDER BY c.use_count DESC, c.seq DESC LIMIT ?");
    used.bind(1, kTopClips);
    while (used.step()) reused.push_back({{"label", one_line(preview_of(host, used, 1), kLabelChars)}, {"uses", used.int_at(0)}});
    Json snippets = Json::array();
    Stmt snippet(host.db().handle(), "SELECT name, use_count FROM snippets WHERE use_count > 0 ORDER BY use_count DESC, id LIMIT ?");
    snippet.bind(1, kTopClips);
    while (snippet.step()) snippets.push_back({{"label", one_line(snippet.text_at(0), kLabelChars)}, {"uses", snippet.int_at(1)}});

    Json heatmap = Json::array();
    for (const auto& row : heat) heatmap.push_back(row);
    Json limits = settings_record(host).value("limits", Json::object());
    const Json retention = limits.value("retentionDays", Json(0));
    return ok(Json{{"total", total},
                   {"retentionDays", retention.is_number() ? retention : Json(0)},
                   {"today", per_day.back()},
                   {"average", std::round(static_cast<double>(month) * 10.0 / kChartDays) / 10.0},
                   {"week", days_sum(0, 7)},
                   {"weekBefore", days_sum(7, 7)},
                   {"diskBytes", disk_bytes(host)},
                   {"perDay", std::move(days)},
                   {"heatmap", std::move(heatmap)},
                   {"sources", std::move(sources)},
                   {"types", std::move(types)},
                   {"reused", std::move(reused)},
                   {"snippets", std::move(snippets)}});
}

struct SittingClip {
    int64_t rowid;
    int64_t ts;
    std::string preview;
};

// A sitting as the store answers it: its bounds and size come from the
// clips' time index, and only its first clips are read whole.
struct Sitting {
    int64_t start = 0;
    int64_t end = 0;
    int64_t count = 0;
    std::string app;
    std::vector<SittingClip> clips;  // the first kSittingClipsListed, oldest first
};

// The program most of a sitting's clips came from (the first to come on a
// tie), and the words for none.
std::string sitting_app(std::optional<std::string> most) { return most ? *most : "Unknown app"; }

// Times are read through the index on "ts_ms + 0" (the expression it keys).
class SittingWalk {
public:
    explicit SittingWalk(Host& host)
        : m_host(host),
          m_newest_before(host.db().handle(),
                          "SELECT ts_ms + 0 FROM clips WHERE ts_ms + 0 < ? ORDER BY ts_ms + 0 DESC LIMIT 1"),
          m_earliest_in(host.db().handle(),
                        "SELECT ts_ms + 0 FROM clips WHERE ts_ms + 0 >= ? AND ts_ms + 0 < ? ORDER BY ts_ms + 0 LIMIT 1"),
          m_count(host.db().handle(), "SELECT count(*) FROM clips WHERE ts_ms + 0 BETWEEN ? AND ?") {}

    // The next sitting back in time, of any size; none when the history ends
    // or the walk has used its probes (a sitting is never cut short).
    std::optional<Sitting> next() {
        m_newest_before.reset();
        m_newest_before.bind(1, m_before);
        if (!probe() || !m_newest_before.step()) return std::nullopt;
        Sitting sitting;
        sitting.end = sitting.start = m_newest_before.int_at(0);
        // Back in jumps: the earliest clip within the gap before the start
        // belongs to the sitting, and so does every clip after it.
        for (;;) {
            m_earliest_in.reset();
            m_earliest_in.bind(1, sitting.start - kSittingGapMs).bind(2, sitting.start);
            if (!probe()) return std::nullopt;
            if (!m_earliest_in.step()) break;
            sitting.start = m_earliest_in.int_at(0);
        }
        m_before = sitting.start;
        m_count.reset();
        m_count.bind(1, sitting.start).bind(2, sitting.end);
        m_count.step();
        sitting.count = m_count.int_at(0);
        return sitting;
    }

    // Its app and its first clips, read only for a sitting that is shown.
    void fill(Sitting& sitting) {
        Stmt apps(m_host.db().handle(),
                  "SELECT (SELECT a.name FROM apps a WHERE a.id = c.app) AS name FROM clips c "
                  "WHERE c.ts_ms + 0 BETWEEN ? AND ? AND c.app IS NOT NULL "
                  "GROUP BY c.app ORDER BY count(*) DESC, min(c.ts_ms + 0), c.app LIMIT 1");
        apps.bind(1, sitting.start).bind(2, sitting.end);
        sitting.app = sitting_app(apps.step() && !apps.is_null(0) ? std::optional(apps.text_at(0)) : std::nullopt);
        Stmt first(m_host.db().handle(), std::string("SELECT c.ts_ms, ") + kPreviewColumns +
                                             " FROM clips c WHERE c.ts_ms + 0 BETWEEN ? AND ? "
                                             "ORDER BY c.ts_ms + 0, c.rowid LIMIT ?");
        first.bind(1, sitting.start).bind(2, sitting.end).bind(3, kSittingClipsListed);
        while (first.step()) sitting.clips.push_back({first.int_at(7), first.int_at(0), preview_of(m_host, first, 1)});
    }

private:
    bool probe() { return ++m_probes <= kSittingProbes; }

    Host& m_host;
    Stmt m_newest_before;
    Stmt m_earliest_in;
    Stmt m_count;
    int64_t m_before = std::numeric_limits<int64_t>::max();
    int64_t m_probes = 0;
};

// The newest sittings first, each of at least two clips.
std::vector<Sitting> sittings(Host& host) {
    SittingWalk walk(host);
    std::vector<Sitting> out;
    while (out.size() < kSittingsShown) {
        auto sitting = walk.next();
        if (!sitting) break;
        if (sitting->count < 2) continue;
        walk.fill(*sitting);
        out.push_back(std::move(*sitting));
    }
    return out;
}

Json clip_json(const SittingClip& clip) {
    return Json{{"id", std::to_string(clip.rowid)}, {"ts", iso_time(clip.ts)}, {"preview", clip.preview}};
}

std::string sitting_id(const Sitting& sitting) { return std::to_string(sitting.clips.front().rowid); }

Outcome handle_sessions(Host& host, const Json&) {
    Json out = Json::array();
    for (const auto& sitting : sittings(host)) {
        Json clips = Json::array();
        for (const auto& clip : sitting.clips) clips.push_back(clip_json(clip));
        out.push_back({{"id", sitting_id(sitting)},
                       {"start", iso_time(sitting.start)},
                       {"end", iso_time(sitting.end)},
                       {"app", sitting.app},
                       {"count", sitting.count},
                       {"clips", std::move(clips)}});
    }
    return ok(std::move(out));
}

// A saved sitting lists its first clips still there, and counts them all.
Outcome handle_saved_sessions(Host& host, const Json&) {
    Json out = Json::array();
    Stmt saved(host.db().handle(), "SELECT id, name, clips FROM saved_sessions ORDER BY id DESC");
    Stmt clip(host.db().handle(), std::string("SELECT c.ts_ms, ") + kPreviewColumns + " FROM clips c WHERE c.rowid = ?");
    Stmt there(host.db().handle(), "SELECT 1 FROM clips WHERE rowid = ?");
    while (saved.step()) {
        Json clips = Json::array();
        int64_t count = 0;
        const Json ids = Json::parse(saved.text_at(2), nullptr, false);
        for (const auto& id : ids.is_array() ? ids : Json::array()) {
            if (!id.is_number_integer()) continue;
            const int64_t rowid = id.get<int64_t>();
            if (clips.size() < static_cast<size_t>(kSittingClipsListed)) {
                clip.reset();
                clip.bind(1, rowid);
                if (!clip.step()) continue;
                clips.push_back(clip_json({rowid, clip.int_at(0), preview_of(host, clip, 1)}));
            } else {
                there.reset();
                there.bind(1, rowid);
                if (!there.step()) continue;
            }
            ++count;
        }
        out.push_back({{"id", std::to_string(saved.int_at(0))},
                       {"name", saved.text_at(1)},
                       {"count", count},
                       {"clips", std::move(clips)}});
    }
    return ok(std::move(out));
}

std::string sitting_name(const Sitting& sitting) {
    const time_t start = static_cast<time_t>(sitting.start / 1000);
    const time_t end = static_cast<time_t>(sitting.end / 1000);
    std::tm from{};
    std::tm to{};
    localtime_r(&start, &from);
    localtime_r(&end, &to);
    char day[32];
    char times[32];
    std::strftime(day, sizeof day, "%a, %b %d", &from);
    std::snprintf(times, sizeof times, " %02d:%02d to %02d:%02d", from.tm_hour, from.tm_min, to.tm_hour, to.tm_min);
    return sitting.app + ", " + day + times;
}

// A saved sitting keeps the ids of all its clips, not only those listed.
Outcome handle_save_session(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("saveSession needs the id of a sitting");
    for (const auto& sitting : sittings(host)) {
        if (sitting_id(sitting) != *id) continue;
        Stmt count(host.db().handle(), "SELECT count(*) FROM saved_sessions");
        count.step();
        if (count.int_at(0) >= static_cast<int64_t>(kSavedSessionsKept)) return fail("At most 200 sessions can be saved: remove one first");
        Json ids = Json::array();
        Stmt all(host.db().handle(),
                 "SELECT rowid FROM clips WHERE ts_ms + 0 BETWEEN ? AND ? ORDER BY ts_ms + 0, rowid");
        all.bind(1, sitting.start).bind(2, sitting.end);
        while (all.step()) ids.push_back(all.int_at(0));
        Stmt save(host.db().handle(), "INSERT INTO saved_sessions(name, clips) VALUES (?, ?)");
        save.bind(1, sitting_name(sitting)).bind(2, dump_line(ids)).step();
        return ok();
    }
    return fail("There is no such sitting");
}

Outcome handle_remove_session(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    int64_t rowid = 0;
    if (!id || std::from_chars(id->data(), id->data() + id->size(), rowid).ec != std::errc()) {
        return fail("removeSession needs the id of a saved session");
    }
    Stmt remove(host.db().handle(), "DELETE FROM saved_sessions WHERE id = ?");
    remove.bind(1, rowid).step();
    return ok();
}

}  // namespace

void register_stats_methods(MethodTable& table) {
    table["stats"] = handle_stats;
    table["sessions"] = handle_sessions;
    table["savedSessions"] = handle_saved_sessions;
    table["saveSession"] = handle_save_session;
    table["removeSession"] = handle_remove_session;
}

}  // namespace qf::host
