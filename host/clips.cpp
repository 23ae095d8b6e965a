// SPDX-License-Identifier: MIT
#include "clips.h"

#include <charconv>
#include <filesystem>

#include "iso_time.h"
#include "search.h"
#include "settings.h"
#include "stack.h"
#include "text_kind.h"

namespace qf::host {

namespace {

constexpr size_t kPreviewChars = 120;
constexpr size_t kSourceMaxChars = 64;
constexpr int64_t kDefaultPageLimit = 200;
constexpr int64_t kMaxPageLimit = 1000;
constexpr int64_t kFrequentMinCopies = 3;
// How long an ownWrite waits for its capture. The shell writes the text
// back right after announcing it, and its listener reports within a second.
constexpr int64_t kOwnWriteWindowMs = 5000;
constexpr const char* kConcealedPreview = "Private copy";

// Columns every row query selects, in this order.
const std::string kRowColumns = "c.rowid, c.kind, substr(c.text, 1, " + std::to_string(kPreviewChars) +
                                "), c.files, c.concealed, c.source, c.width, c.height, c.size, "
                                "c.chars, c.ts_ms, c.copy_count, c.pinned, c.burn";

std::string clip_id(int64_t rowid) { return std::to_string(rowid); }

// Clip ids are the decimal row numbers; anything else names no clip.
std::optional<int64_t> parse_clip_id(const std::string& id) {
    if (id.empty() || id.size() > 18 || id[0] == '0') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

std::filesystem::path picture_path(Host& host, const std::string& id) {
    return std::filesystem::path(host.options().data_dir) / "items" / (id + ".png");
}

std::optional<std::string> optional_string(const Json& params, const char* key, std::string& problem) {
    if (!has_param(params, key)) return std::nullopt;
    if (!params.at(key).is_string()) {
        problem = std::string(key) + " must be a text";
        return std::nullopt;
    }
    return params.at(key).get<std::string>();
}

Json labels_of(Stmt& stmt, int64_t rowid) {
    Json names = Json::array();
    stmt.reset();
    stmt.bind(1, rowid);
    while (stmt.step()) names.push_back(stmt.text_at(0));
    return names;
}

Json row_from(Host& host, Stmt& row, Stmt& labels) {
    int64_t rowid = row.int_at(0);
    std::string id = clip_id(rowid);
    std::string kind = row.text_at(1);
    Json out = {
        {"id", id},
        {"ts", iso_time(row.int_at(10))},
        {"pinned", row.int_at(12) != 0},
        {"type", kind},
        {"size", row.int_at(8)},
        {"chars", row.int_at(9)},
        {"source", row.text_at(5)},
        {"copyCount", row.int_at(11)},
        {"labels", labels_of(labels, rowid)},
    };
    if (row.int_at(4) != 0) {
        out["preview"] = kConcealedPreview;
    } else if (kind == "image") {
        out["preview"] = "[Image] " + std::to_string(row.int_at(6)) + "x" + std::to_string(row.int_at(7));
    } else {
        out["preview"] = row.text_at(2);
    }
    if (row.int_at(13) != 0) out["burn"] = true;
    if (kind == "file") {
        Json files = Json::parse(row.text_at(3), nullptr, false);
        out["files"] = files.is_array() ? files : Json::array();
        std::error_code ec;
        out["thumb"] = std::filesystem::is_regular_file(picture_path(host, id), ec);
    }
    return out;
}

struct Stored {
    std::string id;
    bool added = false;
};

// Adds the content, or when the same content is already in the history,
// moves that clip to now and counts the copy.
Stored store_copy(Host& host, const std::string& kind, const std::string& text, const Json& files, bool concealed,
                  const CopySource& source, uint64_t hash, int width, int height) {
    Db& db = host.db();
    int64_t now = host.now_ms();
    Savepoint sp(db);
    Stmt find(db.handle(),
              "SELECT rowid FROM clips WHERE hash = ? AND kind = ? AND concealed = ? AND text = ? "
              "AND width = ? AND height = ? LIMIT 1");
    find.bind(1, static_cast<int64_t>(hash)).bind(2, kind).bind(3, int64_t{concealed}).bind(4, text);
    find.bind(5, int64_t{width}).bind(6, int64_t{height});
    Stored stored;
    if (find.step()) {
        int64_t rowid = find.int_at(0);
        // A copy from a known program names where the clip came from last.
        Stmt update(db.handle(),
                    "UPDATE clips SET ts_ms = ?1, seq = (SELECT coalesce(max(seq), 0) + 1 FROM clips), "
                    "copy_count = copy_count + 1, "
                    "source = CASE WHEN ?3 = '' THEN source ELSE ?3 END, "
                    "origin = CASE WHEN ?3 = '' THEN origin ELSE ?4 END WHERE rowid = ?5");
        update.bind(1, now).bind(3, source.name).bind(4, source.origin).bind(5, rowid).step();
        stored.id = clip_id(rowid);
    } else {
        Stmt insert(db.handle(),
                    "INSERT INTO clips(kind, text, head, hash, files, concealed, source, origin, width, height, "
                    "size, chars, created_ms, ts_ms, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "(SELECT coalesce(max(seq), 0) + 1 FROM clips))");
        insert.bind(1, kind).bind(2, text).bind(3, first_line(text)).bind(4, static_cast<int64_t>(hash));
        if (files.is_array()) {
            insert.bind(5, dump_line(files));
        } else {
            insert.bind_null(5);
        }
        insert.bind(6, int64_t{concealed}).bind(7, source.name).bind(8, source.origin);
        insert.bind(9, int64_t{width}).bind(10, int64_t{height});
        insert.bind(11, static_cast<int64_t>(text.size())).bind(12, static_cast<int64_t>(count_chars(text)));
        insert.bind(13, now).bind(14, now);
        insert.step();
        stored.id = clip_id(db.last_insert_rowid());
        stored.added = true;
    }
    sp.release();
    host.emit("clipsChanged");
    return stored;
}

Outcome handle_copied(Host& host, const Json& params) {
    if (!params.is_object()) return fail("copied needs an object");
    if (has_param(params, "concealed") && !params.at("concealed").is_boolean()) {
        return fail("concealed must be true or false");
    }
    bool concealed = param_bool(params, "concealed").value_or(false);
    if (has_param(params, "text") && !params.at("text").is_string()) return fail("text must be a text");
    std::string problem;
    auto name = optional_string(params, "source", problem);
    auto origin = optional_string(params, "origin", problem);
    if (!problem.empty()) return fail(problem);
    Json files = nullptr;
    if (has_param(params, "files")) {
        files = params.at("files");
        if (!files.is_array() || files.empty()) return fail("files must be a list of paths");
        for (const auto& path : files) {
            if (!path.is_string() || path.get<std::string>().empty()) return fail("files must be a list of paths");
        }
    }
    std::string text = param_string(params, "text").value_or("");
    if (!concealed && files.is_null() && text.empty()) return fail("Nothing to store: the text is empty");

    auto& own = host.own_write();
    if (!concealed && files.is_null() && !own.text.empty() && own.text == text && host.now_ms() <= own.until_ms) {
        own = OwnWrite{};
        return ok();
    }
    if (capture_paused(host)) return ok();

    if (concealed) {
        // Only the fact of a private copy is kept: never its text or program.
        auto stored = store_copy(host, "text", "", nullptr, true, CopySource{}, content_hash("concealed", ""), 0, 0);
        return ok(Json{{"id", stored.id}});
    }
    CopySource source{first_chars(name.value_or(""), kSourceMaxChars), origin.value_or("")};
    std::string kind;
    if (files.is_array()) {
        kind = "file";
        text.clear();
        for (const auto& path : files) {
            if (!text.empty()) text += '\n';
            text += path.get<std::string>();
        }
    } else {
        kind = classify_text(text);
    }
    auto stored = store_copy(host, kind, text, files, false, source, content_hash(kind, text), 0, 0);
    collect_for_stack(host, kind, text);
    return ok(Json{{"id", stored.id}});
}

Outcome handle_own_write(Host& host, const Json& params) {
    auto text = param_string(params, "text");
    if (!text) return fail("ownWrite needs a text");
    host.own_write() = OwnWrite{*text, host.now_ms() + kOwnWriteWindowMs};
    return ok();
}

const char* order_for(const std::string& sort) {
    if (sort == "oldest") return "c.seq ASC";
    if (sort == "mostCopied") return "c.copy_count DESC, c.seq DESC";
    if (sort == "recentlyUsed") return "c.used_ms DESC, c.seq DESC";
    return "c.seq DESC";
}

// Clips are kept in copy order by `seq`, which is also the search index's
// own key. For the newest-first and oldest-first orders a search walks the
// index in that order and stops once the page is full, so common words cost
// no more than rare ones. Other orders first try the leading clips of that
// order (common words fill a page there), then collect every match and sort.
constexpr int64_t kSearchWindowRows = 2000;
struct PageQuery {
    std::string filters;  // fixed SQL pieces; values are bound by number
    std::string order;
    const char* index_order = nullptr;  // "DESC"/"ASC" when the order is seq's
    std::optional<int64_t> label;
    bool frequent = false;
    WordSearch words;
    const char* searched = "c.text";
};

Json run_page_query(Host& host, const PageQuery& q, const std::string& extra_filter, int64_t limit,
                    bool window = false) {
    std::string checks;
    for (size_t i = 0; i < q.words.words.size(); ++i) {
        checks += std::string(" AND qf_has(") + q.searched + ", ?" + std::to_string(10 + i) + ")";
    }
    bool indexed = !q.words.match.empty();
    std::string sql = "SELECT " + kRowColumns;
    if (indexed && q.index_order) {
        sql += " FROM clips_fts f JOIN clips c ON c.seq = f.rowid WHERE clips_fts MATCH ?1" + q.filters +
               extra_filter + checks + " ORDER BY f.rowid " + q.index_order;
    } else if (window) {
        sql += " FROM (SELECT * FROM clips c WHERE 1" + q.filters + extra_filter + " ORDER BY " + q.order +
               " LIMIT ?5) c WHERE 1" + checks + " ORDER BY " + q.order;
        indexed = false;
    } else {
        sql += " FROM clips c WHERE 1" + q.filters + extra_filter + checks;
        if (indexed) sql += " AND c.seq IN (SELECT rowid FROM clips_fts WHERE clips_fts MATCH ?1)";
        sql += " ORDER BY " + q.order;
    }
    sql += " LIMIT ?4";

    Stmt rows(host.db().handle(), sql);
    if (indexed) rows.bind(1, q.words.match);
    if (q.label) rows.bind(2, *q.label);
    if (q.frequent) rows.bind(3, kFrequentMinCopies);
    rows.bind(4, limit);
    if (window) rows.bind(5, kSearchWindowRows);
    for (size_t i = 0; i < q.words.words.size(); ++i) rows.bind(static_cast<int>(10 + i), q.words.words[i]);
    Stmt labels(host.db().handle(),
                "SELECT l.name FROM clip_labels cl JOIN labels l ON l.id = cl.label_id WHERE cl.clip_id = ? "
                "ORDER BY l.position, l.id");
    Json out = Json::array();
    while (rows.step()) out.push_back(row_from(host, rows, labels));
    return out;
}

Json page_rows(Host& host, const PageQuery& q, const std::string& extra_filter, int64_t limit) {
    if (!q.words.match.empty() && !q.index_order) {
        Json rows = run_page_query(host, q, extra_filter, limit, true);
        if (static_cast<int64_t>(rows.size()) >= limit) return rows;
    }
    return run_page_query(host, q, extra_filter, limit);
}

int64_t clip_count(Host& host) {
    Stmt stmt(host.db().handle(), "SELECT count(*) FROM clips");
    stmt.step();
    return stmt.int_at(0);
}

Outcome handle_page(Host& host, const Json& params) {
    if (!params.is_null() && !params.is_object()) return fail("page needs an object");
    if (has_param(params, "query") && !params.at("query").is_string()) return fail("query must be a text");
    if (has_param(params, "frequent") && !params.at("frequent").is_boolean()) {
        return fail("frequent must be true or false");
    }
    if (has_param(params, "newestFirst") && !params.at("newestFirst").is_boolean()) {
        return fail("newestFirst must be true or false");
    }
    // The command line numbers clips newest first, whatever the drawer's order.
    const bool newest_first = param_bool(params, "newestFirst").value_or(false);
    int64_t limit = kDefaultPageLimit;
    if (has_param(params, "limit")) {
        auto given = param_uint(params, "limit");
        if (!given) return fail("limit must be a whole number");
        limit = static_cast<int64_t>(std::min<uint64_t>(*given, kMaxPageLimit));
    }
    PageQuery q;
    if (has_param(params, "labelId")) {
        const Json& value = params.at("labelId");
        if (value.is_string()) {
            q.label = parse_clip_id(value.get<std::string>());
            if (!q.label) return ok(Json::array());
        } else if (value.is_number_integer()) {
            q.label = value.get<int64_t>();
        } else {
            return fail("labelId must be a label id");
        }
        q.filters += " AND c.rowid IN (SELECT clip_id FROM clip_labels WHERE label_id = ?2)";
    }
    q.frequent = param_bool(params, "frequent").value_or(false);
    bool body = setting_value(host, "searchBody") != Json(false);
    q.searched = body ? "c.text" : "c.head";
    q.words = parse_word_search(param_string(params, "query").value_or(""), !body);
    bool pins_first = false;
    if (q.frequent) {
        q.filters += " AND c.copy_count >= ?3";
        q.order = "c.copy_count DESC, c.seq DESC";
    } else {
        pins_first = !newest_first && setting_value(host, "pinToTop") == Json(true);
        Json sort = newest_first ? Json("newest") : setting_value(host, "searchSort");
        q.order = order_for(sort.is_string() ? sort.get<std::string>() : "newest");
        if (q.order == "c.seq DESC") q.index_order = "DESC";
        if (q.order == "c.seq ASC") q.index_order = "ASC";
    }
    if (!pins_first) return ok(page_rows(host, q, "", limit));

    // Pinned clips are few: read them without the index, then fill the page.
    PageQuery pinned = q;
    pinned.words.match.clear();
    Json rows = run_page_query(host, pinned, " AND c.pinned = 1", limit);
    int64_t left = limit - static_cast<int64_t>(rows.size());
    if (left > 0) {
        for (auto& row : page_rows(host, q, " AND c.pinned = 0", left)) rows.push_back(std::move(row));
    }
    return ok(std::move(rows));
}

Outcome handle_count(Host& host, const Json&) { return ok(clip_count(host)); }

Outcome handle_labels(Host& host, const Json&) {
    Stmt stmt(host.db().handle(),
              "SELECT l.id, l.name, (SELECT count(*) FROM clip_labels cl WHERE cl.label_id = l.id) "
              "FROM labels l ORDER BY l.position, l.id");
    Json out = Json::array();
    while (stmt.step()) {
        out.push_back({{"id", std::to_string(stmt.int_at(0))}, {"name", stmt.text_at(1)}, {"count", stmt.int_at(2)}});
    }
    return ok(std::move(out));
}

Outcome handle_sources(Host& host, const Json&) {
    Stmt stmt(host.db().handle(),
              "SELECT source FROM clips WHERE source <> '' GROUP BY source ORDER BY source COLLATE NOCASE");
    Json out = Json::array();
    while (stmt.step()) out.push_back(stmt.text_at(0));
    return ok(std::move(out));
}

struct ClipContent {
    int64_t rowid;
    std::string kind;
    std::string text;
    Json files;
    bool concealed;
    bool burn;
};

std::optional<ClipContent> read_clip(Host& host, const std::string& id) {
    auto rowid = parse_clip_id(id);
    if (!rowid) return std::nullopt;
    Stmt stmt(host.db().handle(), "SELECT kind, text, files, concealed, burn FROM clips WHERE rowid = ?");
    stmt.bind(1, *rowid);
    if (!stmt.step()) return std::nullopt;
    Json files = stmt.is_null(2) ? Json(nullptr) : Json::parse(stmt.text_at(2), nullptr, false);
    return ClipContent{*rowid, stmt.text_at(0), stmt.text_at(1), files.is_array() ? files : Json(nullptr),
                       stmt.int_at(3) != 0, stmt.int_at(4) != 0};
}

void remove_files_of(Host& host, const std::string& id) {
    std::error_code ec;
    std::filesystem::remove(picture_path(host, id), ec);
}

Outcome handle_use(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("use needs a clip id");
    if (has_param(params, "text") && !params.at("text").is_string()) return fail("text must be a text");
    auto clip = read_clip(host, *id);
    if (!clip) return ok();
    // An edited or transformed text is pasted as given; the clip stays.
    if (auto text = param_string(params, "text")) return ok(Json{{"text", *text}});
    if (clip->concealed) return ok();
    Json used = {{"text", clip->text}};
    if (clip->kind == "image") {
        used["text"] = "";
        used["picture"] = *id;
    }
    if (clip->kind == "file" && clip->files.is_array()) used["files"] = clip->files;
    Savepoint sp(host.db());
    if (clip->burn) {
        Stmt remove(host.db().handle(), "DELETE FROM clips WHERE rowid = ?");
        remove.bind(1, clip->rowid).step();
    } else {
        Stmt update(host.db().handle(), "UPDATE clips SET used_ms = ?, use_count = use_count + 1 WHERE rowid = ?");
        update.bind(1, host.now_ms()).bind(2, clip->rowid).step();
    }
    sp.release();
    if (clip->burn) remove_files_of(host, *id);
    host.emit("clipsChanged");
    return ok(std::move(used));
}

Outcome handle_content(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("content needs a clip id");
    auto clip = read_clip(host, *id);
    if (!clip) return ok();
    return ok(clip->text);
}

// Where the program of a source name lives: the origin stored with the
// newest clip that has both, an executable path (or, for copies the GNOME
// extension reported, an application id); null when none has one.
Outcome handle_app_origin(Host& host, const Json& params) {
    auto name = param_string(params, "name");
    if (!name) return fail("appOrigin needs a name");
    Stmt stmt(host.db().handle(),
              "SELECT origin FROM clips WHERE source = ? AND origin <> '' ORDER BY seq DESC LIMIT 1");
    stmt.bind(1, *name);
    if (!stmt.step()) return ok();
    return ok(stmt.text_at(0));
}

Outcome handle_delete(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("ids") || !params.at("ids").is_array()) {
        return fail("delete needs ids, a list of clip ids");
    }
    if (has_param(params, "byHand") && !params.at("byHand").is_boolean()) return fail("byHand must be true or false");
    std::vector<std::string> ids;
    for (const auto& id : params.at("ids")) {
        if (!id.is_string()) return fail("delete needs ids, a list of clip ids");
        ids.push_back(id.get<std::string>());
    }
    int removed = 0;
    std::vector<std::string> gone;
    {
        Savepoint sp(host.db());
        Stmt remove(host.db().handle(), "DELETE FROM clips WHERE rowid = ?");
        for (const auto& id : ids) {
            auto rowid = parse_clip_id(id);
            if (!rowid) continue;
            remove.reset();
            remove.bind(1, *rowid).step();
            if (host.db().changes() > 0) {
                ++removed;
                gone.push_back(id);
            }
        }
        sp.release();
    }
    for (const auto& id : gone) remove_files_of(host, id);
    if (removed > 0) host.emit("clipsChanged");
    return ok();
}

Outcome handle_pin(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto on = param_bool(params, "on");
    if (!id || !on) return fail("pin needs a clip id and on (true or false)");
    auto rowid = parse_clip_id(*id);
    if (!rowid) return fail("No clip with the id " + *id);
    Stmt update(host.db().handle(), "UPDATE clips SET pinned = ? WHERE rowid = ?");
    update.bind(1, int64_t{*on}).bind(2, *rowid).step();
    if (host.db().changes() == 0) return fail("No clip with the id " + *id);
    host.emit("clipsChanged");
    return ok();
}

}  // namespace

std::string add_picture_clip(Host& host, int width, int height, const CopySource& source, uint64_t hash) {
    CopySource kept{first_chars(source.name, kSourceMaxChars), source.origin};
    return store_copy(host, "image", "", nullptr, false, kept, hash, width, height).id;
}

void register_clip_methods(MethodTable& table) {
    table["copied"] = handle_copied;
    table["ownWrite"] = handle_own_write;
    table["page"] = handle_page;
    table["count"] = handle_count;
    table["labels"] = handle_labels;
    table["sources"] = handle_sources;
    table["use"] = handle_use;
    table["content"] = handle_content;
    table["appOrigin"] = handle_app_origin;
    table["delete"] = handle_delete;
    table["pin"] = handle_pin;
}

}  // namespace qf::host
