// SPDX-License-Identifier: MIT
// A store written in the old layout (first lines stored beside the text, the
// program on every clip, every trigram of both indexed) opens in the new one
// with every clip, label and setting kept and found.
#include <gtest/gtest.h>

#include <algorithm>

#include <sqlite3.h>

#include "clips/clips.h"
#include "store/clip_extras.h"
#include "store/clip_hashes.h"
#include "store/db.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "text/text_kind.h"

namespace qf::host::test {
namespace {

struct OldClip {
    std::string kind;
    std::string text;
    std::string source;
    std::string origin;
    int64_t copy_count = 1;
    bool pinned = false;
    bool concealed = false;
    int width = 0;
    int height = 0;
    std::string files;  // JSON, or empty for none
};

std::vector<std::string> column_names(Db& db, const char* table) {
    Stmt stmt(db.handle(), std::string("SELECT name FROM pragma_table_info('") + table + "')");
    std::vector<std::string> names;
    while (stmt.step()) names.push_back(stmt.text_at(0));
    return names;
}

TEST(StoreMigration, OldLayoutMovesOverWithoutLosingAClip) {
    TempDir dir;
    std::string big = "Big start\n";
    while (big.size() < 200'000) big += "filler words " + std::to_string(big.size()) + "\n";
    big += "bigmarker";
    auto clip = [](std::string kind, std::string text, std::string source, std::string origin) {
        OldClip c;
        c.kind = std::move(kind);
        c.text = std::move(text);
        c.source = std::move(source);
        c.origin = std::move(origin);
        return c;
    };
    std::vector<OldClip> clips = {
        clip("text", "Quarterly report\nsecond line mentions budget", "Editor", "/usr/bin/editor"),
        clip("long", big, "Terminal", "/usr/bin/xterm"),
        clip("text", std::string("before\0after nul", 16), "Editor", "/usr/bin/editor"),
        clip("file", "/tmp/a.txt\n/tmp/b.txt", "Files", "/usr/bin/nautilus"),
        clip("text", "", "", ""),
        clip("image", "", "Viewer", "/usr/bin/viewer"),
        clip("url", "https://example.com/page", "Editor", "/opt/editor/bin/editor"),
    };
    clips[0].copy_count = 3;
    clips[0].pinned = true;
    clips[3].files = R"(["/tmp/a.txt","/tmp/b.txt"])";
    clips[4].copy_count = 2;
    clips[4].concealed = true;
    clips[5].width = 640;
    clips[5].height = 480;
    {
        std::string error;
        auto db = Db::open(dir.path() + "/quillfern.db", error, 4);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(db->schema_version(), 4);
        int64_t seq = 0;
        for (const auto& c : clips) {
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, head, hash, files, concealed, source, origin, width, height, "
                        "size, chars, created_ms, ts_ms, copy_count, pinned, seq) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            insert.bind(1, c.kind).bind(2, c.text).bind(3, first_line(c.text));
            insert.bind(4, static_cast<int64_t>(content_hash(c.concealed ? "concealed" : c.kind, c.text)));
            if (c.files.empty()) {
                insert.bind_null(5);
            } else {
                insert.bind(5, c.files);
            }
            insert.bind(6, int64_t{c.concealed}).bind(7, c.source).bind(8, c.origin);
            insert.bind(9, int64_t{c.width}).bind(10, int64_t{c.height});
            insert.bind(11, static_cast<int64_t>(c.text.size())).bind(12, static_cast<int64_t>(count_chars(c.text)));
            insert.bind(13, 1'700'000'000'000 + seq).bind(14, 1'700'000'000'000 + seq);
            insert.bind(15, c.copy_count).bind(16, int64_t{c.pinned}).bind(17, ++seq);
            insert.step();
        }
        db->exec("INSERT INTO labels(name, position) VALUES ('Work', 0)");
        db->exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, 1), (1, 2)");
        db->exec("INSERT INTO settings(key, value) VALUES ('searchSort', '\"oldest\"')");
    }

    auto host = open_test_host({dir.path(), "1.0.2", nullptr});
    EXPECT_EQ(host->db().schema_version(), 27);
    // The big text left its row for parts of its own.
    Stmt moved(host->db().handle(), "SELECT length(text), body IS NOT NULL FROM clips WHERE rowid = 2");
    ASSERT_TRUE(moved.step());
    EXPECT_EQ(moved.int_at(0), 0);
    EXPECT_EQ(moved.int_at(1), 1);
    for (const char* gone : {"head", "source", "origin"}) {
        auto names = column_names(host->db(), "clips");
        EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone;
    }

    EXPECT_EQ(host->call("count", {}).result, static_cast<int>(clips.size()));
    Json rows = host->call("page", {{"query", ""}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& row = rows[i];
        const OldClip& c = clips[i];
        EXPECT_EQ(row.at("id"), std::to_string(i + 1));
        EXPECT_EQ(row.at("type"), c.kind);
        EXPECT_EQ(row.at("source"), c.source);
        EXPECT_EQ(row.at("copyCount"), c.copy_count);
        EXPECT_EQ(row.at("pinned"), c.pinned);
        if (!c.concealed && c.kind != "image") {
            EXPECT_EQ(row.at("preview"), first_chars(c.text, 120));
        }
        EXPECT_EQ(host->call("content", {{"id", row.at("id")}}).result, c.text);
    }
    EXPECT_EQ(rows[5].at("preview"), "[Image] 640x480");
    // A text in its row keeps no hash (its text tells it); a picture's, all
    // that tells it apart, stays whole.
    Stmt hashes(host->db().handle(), "SELECT hash FROM clips WHERE rowid IN (1, 6) ORDER BY rowid");
    ASSERT_TRUE(hashes.step());
    EXPECT_EQ(hashes.int_at(0), 0);
    ASSERT_TRUE(hashes.step());
    EXPECT_EQ(hashes.int_at(0), static_cast<int64_t>(content_hash("image", "")));
    EXPECT_EQ(rows[0].at("labels"), Json({"Work"}));
    EXPECT_EQ(host->call("labels", {}).result.at(0).at("count"), 2);
    EXPECT_EQ(host->call("sources", {}).result, Json({"Editor", "Files", "Terminal", "Viewer"}));

    auto found = [&](const std::string& query) {
        std::vector<std::string> ids;
        for (const auto& row : host->call("page", {{"query", query}, {"limit", 200}}).result) ids.push_back(row.at("id"));
        return ids;
    };
    EXPECT_EQ(found("budget"), std::vector<std::string>{"1"});
    EXPECT_EQ(found("BIGMARKER big"), std::vector<std::string>{"2"});
    EXPECT_EQ(found("after nul"), std::vector<std::string>{"3"});
    EXPECT_EQ(found("b.txt"), std::vector<std::string>{"4"});
    EXPECT_EQ(found("example.com"), std::vector<std::string>{"7"});
    EXPECT_EQ(found("editor"), std::vector<std::string>{});

    // The same text again is the same clip; a new program is stored once.
    EXPECT_EQ(host->call("copied", {{"text", "https://example.com/page"}, {"source", "Editor"}, {"origin", "/usr/bin/editor"}})
                  .result.at("id"),
              "7");
    EXPECT_EQ(host->call("copied", {{"text", big}}).result.at("id"), "2");
    EXPECT_EQ(host->call("count", {}).result, static_cast<int>(clips.size()));
    Stmt apps(host->db().handle(), "SELECT count(*) FROM apps");
    apps.step();
    EXPECT_EQ(apps.int_at(0), 5);
}

// A store from before the filters' facts and the hours: its clips' programs,
// has: kinds and times are found by the filters as before, each clip's first
// copy is kept, and the indexes they replace are gone.
TEST(StoreMigration, FiltersIndexesBecomeFactsAndHoursKeepingEveryTime) {
    TempDir dir;
    constexpr int64_t kHour = 3'600'000;
    constexpr int64_t kDay = 24 * kHour;
    const int64_t now = 1'800'000'000'000;
    struct Old {
        std::string text;
        const char* app;
        int64_t created;
        int64_t ts;
    };
    // Oldest first, as their seq goes.
    const std::vector<Old> clips = {
        {"mail ana@example.org", "Slack", now - 9 * kDay, now - 9 * kDay},
        {"room 12", "Terminal", now - 8 * kDay, now - 5 * kDay},
        {"see https://a.example", "Slack", now - 3 * kDay, now - kDay},
        {"plain words", nullptr, now - 2 * kHour, now - kHour},
    };
    {
        std::string error;
        auto db = Db::open(dir.path() + "/quillfern.db", error, 18);
        ASSERT_TRUE(db) << error;
        db->exec("INSERT INTO apps(id, name, origin) VALUES (1, 'Slack', '/usr/bin/slack'), "
                 "(2, 'Terminal', '/usr/bin/xterm')");
        int64_t seq = 0;
        for (const auto& c : clips) {
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, hash, size, chars, created_ms, ts_ms, seq, app) "
                        "VALUES ('text', ?, ?, ?, ?, ?, ?, ?, (SELECT id FROM apps WHERE name = ?))");
            insert.bind(1, c.text).bind(2, stored_hash("text", content_hash("text", c.text)));
            insert.bind(3, static_cast<int64_t>(c.text.size())).bind(4, static_cast<int64_t>(c.text.size()));
            insert.bind(5, c.created).bind(6, c.ts).bind(7, ++seq);
            if (c.app) {
                insert.bind(8, c.app);
            } else {
                insert.bind_null(8);
            }
            insert.step();
        }
    }
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    EXPECT_EQ(host->db().schema_version(), 27);
    auto names = column_names(host->db(), "clips");
    EXPECT_EQ(std::find(names.begin(), names.end(), "created_ms"), names.end());
    Stmt gone(host->db().handle(),
              "SELECT count(*) FROM sqlite_schema WHERE name IN ('clips_by_time', 'clips_by_app', 'clips_has')");
    ASSERT_TRUE(gone.step());
    EXPECT_EQ(gone.int_at(0), 0);
    Stmt times(host->db().handle(), "SELECT ts_ms - created_before_ms, ts_ms FROM clips ORDER BY seq");
    for (const auto& c : clips) {
        ASSERT_TRUE(times.step());
        EXPECT_EQ(times.int_at(0), c.created) << c.text;
        EXPECT_EQ(times.int_at(1), c.ts) << c.text;
    }

    auto found = [&](const std::string& query) {
        std::vector<std::string> texts;
        for (const Json& row : host->call("page", {{"query", query}, {"limit", 200}}).result)
            texts.push_back(host->call("content", {{"id", row.at("id")}}).result.get<std::string>());
        return texts;
    };
    using Texts = std::vector<std::string>;
    for (const auto& [query, expected] : std::vector<std::pair<std::string, Texts>>{
             {"after:2d", {"plain words", "see https://a.example"}},
             {"before:3d", {"room 12", "mail ana@example.org"}},
             {"after:6d before:2d", {"room 12"}},
             {"-after:6d", {"mail ana@example.org"}},
             {"app:Slack", {"see https://a.example", "mail ana@example.org"}},
             {"-app:slack", {"plain words", "room 12"}},
             {"has:email", {"mail ana@example.org"}},
             {"has:link app:slack", {"see https://a.example"}},
             {"-has:number app:Terminal", {}},
             {"has:number", {"room 12"}},
         }) {
        EXPECT_EQ(found(query), expected) << query;
    }
    EXPECT_EQ(host->call("sources", {}).result, Json({"Slack", "Terminal"}));
    EXPECT_EQ(host->call("appOrigin", {{"name", "Slack"}}).result, "/usr/bin/slack");

    // A copy again from another program moves the clip to it, and keeps
    // when it was first copied.
    host->call("copied", {{"text", "room 12"}, {"source", "Viewer"}});
    EXPECT_EQ(found("app:Viewer"), Texts{"room 12"});
    EXPECT_EQ(found("app:Terminal"), Texts{});
    EXPECT_EQ(found("after:0d"), Texts{"room 12"});
    Stmt renewed(host->db().handle(), "SELECT ts_ms - created_before_ms, ts_ms FROM clips WHERE text = 'room 12'");
    ASSERT_TRUE(renewed.step());
    EXPECT_EQ(renewed.int_at(0), now - 8 * kDay);
    EXPECT_EQ(renewed.int_at(1), now);
}

}  // namespace
}  // namespace qf::host::test

namespace qf::host::test {
namespace {

// A store of schema 18 holding `clips` short texts.
void make_store_of_schema_18(const std::string& dir, int clips) {
    std::string error;
    auto db = Db::open(dir + "/quillfern.db", error, 18);
    ASSERT_TRUE(db) << error;
    db->exec("BEGIN");
    for (int i = 1; i <= clips; ++i) {
        const std::string text = "line " + std::to_string(i) + " of the old store";
        Stmt insert(db->handle(),
                    "INSERT INTO clips(kind, text, hash, size, chars, created_ms, ts_ms, seq) "
                    "VALUES ('text', ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, text).bind(2, stored_hash("text", content_hash("text", text)));
        insert.bind(3, static_cast<int64_t>(text.size())).bind(4, static_cast<int64_t>(text.size()));
        insert.bind(5, 1'700'000'000'000 + i).bind(6, 1'700'000'000'000 + i).bind(7, int64_t{i});
        insert.step();
    }
    db->exec("COMMIT");
}

int user_version_of(const std::string& path) {
    sqlite3* raw = nullptr;
    int version = -1;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        Stmt stmt(raw, "PRAGMA user_version");
        if (stmt.step()) version = static_cast<int>(stmt.int_at(0));
    }
    sqlite3_close(raw);
    return version;
}

// Whoever waits for a store being brought up to date hears that it works:
// once before the first migration, then as the work goes on (here at every
// turn of SQLite's progress handler); a store already up to date, or a new
// one, says nothing.
TEST(StoreMigration, AnOlderStoreSaysItIsBeingBroughtUpToDateWhileItIs) {
    TempDir dir;
    const std::string path = dir.path() + "/quillfern.db";
    make_store_of_schema_18(dir.path(), 3000);
    std::vector<std::pair<int, int>> told;
    int version_at_first = -1;
    UpdateProgress progress{[&](int from, int to) {
                                if (told.empty()) version_at_first = user_version_of(path);
                                told.emplace_back(from, to);
                            },
                            std::chrono::milliseconds(0)};
    std::string error;
    {
        auto db = Db::open(path, error, std::nullopt, progress);
        ASSERT_TRUE(db) << error;
        EXPECT_EQ(db->schema_version(), 27);
    }
    EXPECT_EQ(version_at_first, 18);
    EXPECT_GT(told.size(), 2u);
    EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(18, 27)), static_cast<long>(told.size()));

    told.clear();
    ASSERT_TRUE(Db::open(path, error, std::nullopt, progress));
    TempDir fresh;
    ASSERT_TRUE(Db::open(fresh.path() + "/quillfern.db", error, std::nullopt, progress));
    EXPECT_TRUE(told.empty());
}

// The host program writes it as its first line, before any answer; the
// next start, on the store brought up to date, does not.
TEST(StoreMigration, TheHostSaysItUpdatesItsStoreBeforeItsFirstAnswer) {
    TempDir dir;
    make_store_of_schema_18(dir.path(), 500);
    {
        HostProcess host(HostProcess::standard_args(dir.path()));
        const auto first = host.read_line(60'000);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(Json::parse(*first), (Json{{"event", "storeUpdating"}, {"from", 18}, {"to", 27}}));
        EXPECT_EQ(host.call("count").result, 500);
        for (const Json& event : host.take_events()) EXPECT_EQ(event.at("event"), "storeUpdating");
        EXPECT_EQ(host.close_and_wait(), 0);
    }
    HostProcess again(HostProcess::standard_args(dir.path()));
    EXPECT_EQ(again.call("count").result, 500);
    EXPECT_TRUE(again.take_event_names().empty());
    EXPECT_EQ(again.close_and_wait(), 0);
}

}  // namespace
}  // namespace qf::host::test

namespace qf::host::test {
namespace {

constexpr const char* kClipFields[] = {"rowid", "seq", "kind", "text", "hash", "files", "concealed", "width", "height",
                                       "size", "chars", "ts_ms", "used_ms", "copy_count", "use_count", "pinned",
                                       "burn", "app", "body", "expires_ms", "created_before_ms"};

// Every field of every clip as SQLite answers it, type and value, read by
// the fields' names as every reader of the table reads them.
std::vector<std::string> clip_fields(Db& db, const std::string& hash = "hash") {
    std::string sql = "SELECT ''";
    for (const std::string field : kClipFields) {
        const std::string value = field == "hash" ? "(" + hash + ")" : field;
        sql += " || '|" + field + "=' || typeof(" + value + ") || ':' || quote(" + value + ")";
    }
    Stmt rows(db.handle(), sql + " FROM clips ORDER BY rowid");
    std::vector<std::string> out;
    while (rows.step()) out.push_back(rows.text_at(0));
    return out;
}

std::vector<std::string> strings_of(Db& db, const std::string& sql) {
    Stmt rows(db.handle(), sql);
    std::vector<std::string> out;
    while (rows.step()) out.push_back(rows.text_at(0));
    return out;
}

int64_t number_of(Db& db, const std::string& sql) {
    Stmt row(db.handle(), sql);
    return row.step() ? row.int_at(0) : -1;
}

// A store of the layout before the rows were rebuilt, with a clip of every
// kind (and two kinds this host never wrote), every rarely set field set on
// some clip, and the rows of other tables that refer to clips: every field
// reads back the same, nothing that refers to a clip is lost, and an id once
// given out is never given again.
TEST(StoreMigration, RebuiltRowsKeepEveryFieldOfEveryClipAndWhatRefersToThem) {
    TempDir dir;
    const std::string path = dir.path() + "/quillfern.db";
    std::vector<std::string> before;
    std::vector<std::string> shape_before;
    const std::string counts =
        "SELECT (SELECT count(*) FROM clip_labels) || ',' || (SELECT count(*) FROM clip_grams) || ',' || "
        "(SELECT count(*) FROM snippet_offers) || ',' || (SELECT count(*) FROM pictures_read) || ',' || "
        "(SELECT count(*) FROM clip_parts)";
    const std::string shape = "SELECT type || ' ' || name FROM sqlite_schema WHERE tbl_name = 'clips' AND type IN "
                              "('index', 'trigger') ORDER BY 1";
    std::string counts_before;
    {
        std::string error;
        auto db = Db::open(path, error, 22);
        ASSERT_TRUE(db) << error;
        db->exec("INSERT INTO apps(id, name, origin) VALUES (1, 'Editor', '/usr/bin/editor'), (2, 'Files', '')");
        struct Row {
            const char* kind;
            const char* text;
            const char* rest;  // the other columns, as SQL
        };
        // kind, text, then: files, concealed, width, height, used_ms, copy_count, use_count, pinned, burn, app,
        // body, expires_ms, created_before_ms
        const std::vector<Row> rows = {
            {"text", "plain words", "NULL, 0, 0, 0, 0, 1, 0, 0, 0, 1, NULL, NULL, 0"},
            {"url", "https://example.com/a", "NULL, 0, 0, 0, 1800000000500, 3, 2, 1, 0, 1, NULL, NULL, 86400000"},
            {"json", "{\"a\": 1}", "NULL, 0, 0, 0, 0, 1, 0, 0, 1, NULL, NULL, 1800000600000, 0"},
            {"long", "", "NULL, 0, 0, 0, 0, 2, 0, 0, 0, 2, 7, NULL, 5"},
            {"file", "/tmp/a b.txt\n/tmp/\u00e9t\u00e9.pdf",
             "'[\"/tmp/a b.txt\",\"/tmp/\u00e9t\u00e9.pdf\"]', 0, 0, 0, 0, 1, 0, 0, 0, 2, NULL, NULL, 0"},
            {"image", "words read in the picture", "NULL, 0, 640, 480, 0, 1, 0, 1, 0, NULL, NULL, NULL, 0"},
            {"text", "", "NULL, 1, 0, 0, 0, 4, 0, 0, 0, NULL, NULL, NULL, 0"},
            {"snippet", "an old kind", "NULL, 0, 0, 0, 0, 1, 0, 0, 0, NULL, NULL, NULL, 0"},
            {"5", "a kind that reads as a number", "NULL, 0, 0, 0, 0, 1, 0, 0, 0, NULL, NULL, NULL, 0"},
            {"text", "the newest, deleted before the update", "NULL, 0, 0, 0, 0, 1, 0, 0, 0, NULL, NULL, NULL, 0"},
        };
        int64_t seq = 0;
        for (const auto& row : rows) {
            ++seq;
            const int64_t size = std::string(row.kind) == "long" ? 200'000 : std::string_view(row.text).size();
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind, text, hash, size, chars, ts_ms, seq, files, concealed, width, height, "
                        "used_ms, copy_count, use_count, pinned, burn, app, body, expires_ms, created_before_ms) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, " + std::string(row.rest) + ")");
            insert.bind(1, row.kind).bind(2, row.text).bind(3, int64_t{1000} - seq).bind(4, size).bind(5, size);
            insert.bind(6, 1'800'000'000'000 + seq).bind(7, seq * 10).step();
        }
        db->exec("INSERT INTO clip_parts(body, part, text) VALUES (7, 0, 'the big text, in its part')");
        db->exec("INSERT INTO clip_grams(clip, bits) VALUES (4, x'0102')");
        db->exec("INSERT INTO labels(id, name) VALUES (1, 'Work')");
        db->exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, 1), (1, 4), (1, 6)");
        db->exec("INSERT INTO snippet_offers(clip) VALUES (2)");
        db->exec("INSERT INTO pictures_read(clip) VALUES (6)");
        db->exec("DELETE FROM clips WHERE rowid = 10");
        before = clip_fields(*db);
        shape_before = strings_of(*db, shape);
        counts_before = strings_of(*db, counts).at(0);
        ASSERT_EQ(before.size(), 9u);
        ASSERT_EQ(counts_before, "3,1,1,1,1");
    }

    std::string error;
    {
        auto db = Db::open(path, error, 23);
        ASSERT_TRUE(db) << error;
        EXPECT_EQ(db->schema_version(), 23);
        EXPECT_EQ(clip_fields(*db), before);
        EXPECT_EQ(strings_of(*db, shape), shape_before);
        EXPECT_EQ(strings_of(*db, counts).at(0), counts_before);
        EXPECT_EQ(number_of(*db, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(number_of(*db, "SELECT seq FROM sqlite_sequence WHERE name = 'clips'"), 10);
        // Only the clips with a field away from its default hold extras, and
        // the kinds this host writes are numbers.
        EXPECT_EQ(strings_of(*db, "SELECT rowid FROM clips WHERE extras IS NULL ORDER BY rowid"),
                  (std::vector<std::string>{"1", "5", "8", "9"}));
        EXPECT_EQ(strings_of(*db, "SELECT typeof(kind_code) FROM clips ORDER BY rowid"),
                  (std::vector<std::string>{"integer", "integer", "integer", "integer", "integer", "integer",
                                            "integer", "text", "text"}));
    }

    // The host reads them as before; an id deleted before is not given again,
    // and a delete still takes what refers to the clip with it.
    auto host = open_test_host({dir.path(), "1.0.2", nullptr});
    Json rows = host->call("page", {{"query", ""}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[3].at("type"), "image");
    EXPECT_EQ(rows[3].at("preview"), "[Image] 640x480");
    EXPECT_EQ(rows[3].at("pinned"), true);
    EXPECT_EQ(rows[4].at("files"), Json({"/tmp/a b.txt", "/tmp/\u00e9t\u00e9.pdf"}));
    EXPECT_EQ(rows[5].at("copyCount"), 2);
    EXPECT_EQ(host->call("content", {{"id", "4"}}).result, "the big text, in its part");
    EXPECT_EQ(rows[6].at("burn"), true);
    EXPECT_EQ(rows[7].at("copyCount"), 3);
    // After every place in the order (the highest is 90), not only every id.
    EXPECT_EQ(host->call("copied", {{"text", "after the update"}}).result.at("id"), "91");
    ASSERT_FALSE(host->call("delete", {{"ids", {"6"}}}).error);
    EXPECT_EQ(number_of(host->db(), "SELECT count(*) FROM clip_labels WHERE clip_id = 6"), 0);
    EXPECT_EQ(number_of(host->db(), "SELECT count(*) FROM pictures_read"), 0);
}

// What the clips' writers change lands in the fields, and a field put back
// to its default leaves the row's extras: unpinned, unburnt, a clip holds
// none again.
TEST(StoreMigration, TheRarelySetFieldsFollowTheirWritersAndLeaveTheRowAtTheirDefault) {
    TempDir dir;
    int64_t now = 1'800'000'000'000;
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    const std::string id = host->call("copied", {{"text", "a clip"}}).result.at("id");
    auto extras = [&] {
        return strings_of(host->db(), "SELECT coalesce(extras, 'none') FROM clips WHERE rowid = " + id).at(0);
    };
    EXPECT_EQ(extras(), "none");
    auto row = [&] { return host->call("page", {{"query", ""}, {"limit", 1}}).result.at(0); };
    ASSERT_FALSE(host->call("pin", {{"id", id}, {"on", true}}).error);
    EXPECT_EQ(row().at("pinned"), true);
    ASSERT_FALSE(host->call("pin", {{"id", id}, {"on", false}}).error);
    EXPECT_EQ(row().at("pinned"), false);
    EXPECT_EQ(extras(), "none");
    ASSERT_FALSE(host->call("setBurn", {{"id", id}, {"on", true}}).error);
    EXPECT_EQ(row().at("burn"), true);
    ASSERT_FALSE(host->call("setBurn", {{"id", id}, {"on", false}}).error);
    EXPECT_FALSE(row().contains("burn"));
    EXPECT_EQ(extras(), "none");
    now += 60'000;
    EXPECT_EQ(host->call("copied", {{"text", "a clip"}}).result.at("id"), id);
    EXPECT_EQ(row().at("copyCount"), 2);
    EXPECT_EQ(number_of(host->db(), "SELECT ts_ms - created_before_ms FROM clips WHERE rowid = " + id),
              1'800'000'000'000);

    // The function itself: names it does not know and blobs are refused.
    struct Case {
        const char* sql;
        const char* answer;  // nullptr: an error
    };
    for (const Case& c : std::vector<Case>{
             {"qf_extras(NULL, 'pinned', 0, 'copy_count', 1, 'body', NULL)", "none"},
             {"qf_extras(NULL, 'expires_ms', 0, 'copy_count', 2)", ";copy_count=2;expires_ms=0"},
             {"qf_extras(';pinned=1;burn=1', 'pinned', 0, 'used_ms', -5)", ";used_ms=-5;burn=1"},
             {"qf_extras(NULL, 'pined', 1)", nullptr},
             {"qf_extras(NULL, 'width', x'00')", nullptr},
             {"qf_extras(NULL, 'width', '12')", nullptr},
             {"qf_extras(NULL, 'width')", nullptr},
             {"qf_extras(';width=1x', 'height', 2)", nullptr},
         }) {
        SCOPED_TRACE(c.sql);
        if (c.answer) {
            EXPECT_EQ(strings_of(host->db(), std::string("SELECT coalesce(") + c.sql + ", 'none')").at(0), c.answer);
        } else {
            EXPECT_THROW(strings_of(host->db(), std::string("SELECT ") + c.sql), DbError);
        }
    }
}


// A store of schema 23 (the rebuilt rows) with a clip of every kind, every
// rarely set field set on some clip and what refers to clips: the hash index
// becomes buckets with every field, row and reference kept, each clip in the
// bucket of its hash, and a copy of any kept content finds its clip.
TEST(StoreMigration, HashBucketsKeepEveryClipAndFindEachEarlierCopy) {
    TempDir dir;
    const std::string path = dir.path() + "/quillfern.db";
    const std::string big = std::string(70'000, 'x') + " the big text";
    const std::string counts =
        "SELECT (SELECT count(*) FROM clip_labels) || ',' || (SELECT count(*) FROM clip_grams) || ',' || "
        "(SELECT count(*) FROM snippet_offers) || ',' || (SELECT count(*) FROM pictures_read) || ',' || "
        "(SELECT count(*) FROM clip_parts) || ',' || (SELECT seq FROM sqlite_sequence WHERE name = 'clips')";
    struct Row {
        const char* kind;
        std::string text;
        const char* extras;  // qf_extras' pairs, as SQL
        int64_t size;
    };
    const std::vector<Row> rows = {
        {"text", "plain words", "", 11},
        {"url", "https://example.com/a",
         ", 'used_ms', 1800000000500, 'copy_count', 3, 'use_count', 2, 'pinned', 1, 'created_before_ms', 86400000", 21},
        {"json", "{\"a\": 1}", ", 'burn', 1, 'expires_ms', 1800000600000", 8},
        {"long", "", ", 'copy_count', 2, 'body', 7", static_cast<int64_t>(big.size())},
        {"file", "/tmp/a b.txt\n/tmp/\u00e9t\u00e9.pdf", "", 25},
        {"image", "words read in the picture", ", 'width', 640, 'height', 480, 'pinned', 1", 5000},
        {"text", "", ", 'concealed', 1, 'copy_count', 4", 0},
        {"snippet", "an old kind", "", 11},
        {"text", "the newest, deleted before the update", "", 37},
    };
    std::vector<std::string> before;
    std::string counts_before;
    {
        std::string error;
        auto db = Db::open(path, error, 23);
        ASSERT_TRUE(db) << error;
        db->exec("INSERT INTO apps(id, name, origin) VALUES (1, 'Editor', '/usr/bin/editor')");
        int64_t seq = 0;
        for (const auto& row : rows) {
            ++seq;
            const bool concealed = std::string_view(row.extras).find("concealed") != std::string_view::npos;
            const std::string kind = row.kind;
            const std::string content = kind == "long" ? big : row.text;
            // The hashes this host writes: a picture's is its bytes', kept whole.
            const int64_t hash = kind == "image" ? int64_t{-4'000'000'000'123}
                                                 : stored_hash(kind, content_hash(concealed ? "concealed" : kind, content));
            Stmt insert(db->handle(),
                        "INSERT INTO clips(kind_code, text, hash, files, size, chars, ts_ms, seq, app, extras) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, qf_extras(NULL" + std::string(row.extras) + "))");
            const Sql::Value code = kind_code(kind);
            if (const auto* number = std::get_if<int64_t>(&code)) {
                insert.bind(1, *number);
            } else {
                insert.bind(1, std::get<std::string>(code));
            }
            insert.bind(2, row.text).bind(3, hash);
            if (kind == "file") {
                insert.bind(4, "[\"/tmp/a b.txt\",\"/tmp/\u00e9t\u00e9.pdf\"]");
            } else {
                insert.bind_null(4);
            }
            insert.bind(5, row.size).bind(6, row.size).bind(7, 1'800'000'000'000 + seq).bind(8, seq * 10);
            if (seq <= 2) insert.bind(9, int64_t{1});
            insert.step();
        }
        db->exec("INSERT INTO clip_parts(body, part, text) VALUES (7, 0, '" + big + "')");
        db->exec("INSERT INTO clip_grams(clip, bits) VALUES (4, x'0102')");
        db->exec("INSERT INTO labels(id, name) VALUES (1, 'Work')");
        db->exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, 1), (1, 4), (1, 6)");
        db->exec("INSERT INTO snippet_offers(clip) VALUES (2)");
        db->exec("INSERT INTO pictures_read(clip) VALUES (6)");
        db->exec("DELETE FROM clips WHERE rowid = 9");
        before = clip_fields(*db);
        counts_before = strings_of(*db, counts).at(0);
        ASSERT_EQ(before.size(), 8u);
        ASSERT_EQ(counts_before, "3,1,1,1,1,9");
        ASSERT_EQ(number_of(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'clips_by_hash'"), 1);
    }

    std::string error;
    {
        auto db = Db::open(path, error, 25);
        ASSERT_TRUE(db) << error;
        EXPECT_EQ(db->schema_version(), 25);
        // Every field as it was; the hash of a text in its row is its text's.
        EXPECT_EQ(clip_fields(*db, "CASE WHEN hash = 0 THEN qf_text_hash(kind, text) ELSE hash END"), before);
        EXPECT_EQ(strings_of(*db, "SELECT rowid FROM clips WHERE hash = 0 ORDER BY rowid"),
                  (std::vector<std::string>{"1", "2", "3", "5", "8"}));
        EXPECT_EQ(strings_of(*db, counts).at(0), counts_before);
        EXPECT_EQ(number_of(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'clips_by_hash'"), 0);
        // Each clip in the bucket of its hash, once; no other.
        std::vector<std::string> expected;
        Stmt kept(db->handle(), "SELECT rowid, hash, kind, text FROM clips ORDER BY rowid");
        while (kept.step()) {
            const std::string id = kept.text_at(0);
            const int64_t hash = kept.int_at(1) != 0 ? kept.int_at(1)
                                                     : stored_hash(kept.text_at(2), content_hash(kept.text_at(2), kept.text_at(3)));
            const auto in_bucket = clips_in_bucket(*db, hash);
            EXPECT_EQ(std::count(in_bucket.begin(), in_bucket.end(), std::stoll(id)), 1) << id;
            expected.push_back(id);
        }
        std::vector<std::string> bucketed;
        Stmt buckets(db->handle(), "SELECT ids FROM clip_hashes");
        while (buckets.step()) {
            for (int64_t id : unpack_ids(buckets.text_view_at(0))) bucketed.push_back(std::to_string(id));
        }
        std::sort(bucketed.begin(), bucketed.end(), [](const auto& a, const auto& b) { return std::stoll(a) < std::stoll(b); });
        EXPECT_EQ(bucketed, expected);
    }

    // Every kept content copied again renews its own clip; the id deleted
    // before is not given again.
    int64_t now = 1'800'000'100'000;  // before the json clip's expiry
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    struct Again {
        Json params;
        const char* id;
    };
    for (const Again& again : std::vector<Again>{
             {{{"text", "plain words"}}, "1"},
             {{{"text", "https://example.com/a"}}, "2"},
             {{{"text", "{\"a\": 1}"}}, "3"},
             {{{"text", big}}, "4"},
             {{{"files", {"/tmp/a b.txt", "/tmp/\u00e9t\u00e9.pdf"}}}, "5"},
             {{{"concealed", true}}, "7"},
         }) {
        now += 1000;
        SCOPED_TRACE(again.id);
        EXPECT_EQ(answer_of(*host, "copied", again.params).at("id"), again.id);
    }
    // A new clip's id comes after every place in the order (the highest, 80,
    // and the six copies again after it), so it is never a moved clip's place.
    EXPECT_EQ(answer_of(*host, "copied", {{"text", "after the update"}}).at("id"), "87");
    EXPECT_EQ(answer_of(*host, "count"), 9);
    Json page = answer_of(*host, "page", {{"query", ""}, {"limit", 200}});
    ASSERT_EQ(page.size(), 9u);
    EXPECT_EQ(page.back().at("id"), "6");
    EXPECT_EQ(page.back().at("preview"), "[Image] 640x480");
}
}  // namespace
// A store of schema 25 whose clips 1 and 4 were copied again: each clip keeps
// its place in the order, only those two keep it apart from their row id,
// the index of every place goes, and searches, copies again, new clips and
// trims follow the order as before.
TEST(StoreMigration, TheOrderMovesIntoTheRowIdsKeepingEveryPlace) {
    TempDir dir;
    const std::string path = dir.path() + "/quillfern.db";
    {
        std::string error;
        auto db = Db::open(path, error, 25);
        ASSERT_TRUE(db) << error;
        const std::vector<std::pair<std::string, int64_t>> rows = {
            {"alpha one", 7}, {"bravo two", 2}, {"charlie three", 3}, {"delta four", 6}, {"echo five", 5}};
        for (const auto& [text, seq] : rows) {
            Stmt insert(db->handle(), "INSERT INTO clips(kind_code, text, hash, size, chars, ts_ms, seq) "
                                      "VALUES (0, ?1, 0, length(?1), length(?1), ?2, ?3)");
            insert.bind(1, text).bind(2, 1'800'000'000'000 + seq * 1000).bind(3, seq);
            insert.step();
        }
    }
    int64_t now = 1'800'000'100'000;
    auto host = open_test_host({dir.path(), "1.0.2", [&] { return now; }});
    EXPECT_EQ(host->db().schema_version(), 27);
    EXPECT_EQ(strings_of(host->db(), "SELECT rowid || ':' || coalesce(moved_seq, '-') || ':' || seq FROM clips "
                                     "ORDER BY rowid"),
              (std::vector<std::string>{"1:7:7", "2:-:2", "3:-:3", "4:6:6", "5:-:5"}));
    EXPECT_EQ(number_of(host->db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'clips_by_seq'"), 0);
    const auto ids = [&](const Json& params) {
        std::vector<std::string> out;
        for (const auto& row : answer_of(*host, "page", params)) out.push_back(row.at("id"));
        return out;
    };
    EXPECT_EQ(ids({{"query", ""}}), (std::vector<std::string>{"1", "4", "5", "3", "2"}));
    EXPECT_EQ(ids({{"query", "alpha"}}), (std::vector<std::string>{"1"}));
    EXPECT_EQ(ids({{"query", "four"}}), (std::vector<std::string>{"4"}));

    now += 1000;
    EXPECT_EQ(answer_of(*host, "copied", {{"text", "charlie three"}}).at("id"), "3");
    now += 1000;
    EXPECT_EQ(answer_of(*host, "copied", {{"text", "foxtrot six"}}).at("id"), "9") << "after every place, 8 the last";
    EXPECT_EQ(ids({{"query", ""}}), (std::vector<std::string>{"9", "3", "1", "4", "5", "2"}));
    EXPECT_EQ(ids({{"query", "three"}}), (std::vector<std::string>{"3"}));
    // Seven more, then a limit of 10 trims the oldest three in the order.
    std::vector<std::string> kept;
    for (int i = 16; i >= 10; --i) kept.push_back(std::to_string(i));
    for (int i = 0; i < 7; ++i) {
        now += 1000;
        answer_of(*host, "copied", {{"text", "more " + std::to_string(i)}});
    }
    ASSERT_FALSE(host->call("setLimit", {{"key", "maxItems"}, {"value", 10}}).error);
    kept.insert(kept.end(), {"9", "3", "1"});
    EXPECT_EQ(ids({{"query", ""}, {"limit", 50}}), kept);
}
}  // namespace qf::host::test
