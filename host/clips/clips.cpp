// SPDX-License-Identifier: MIT
#include "clips/clips.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <sqlite3.h>

#include "store/big_texts.h"
#include "store/clip_extras.h"
#include "store/clip_hashes.h"
#include "store/clip_order.h"
#include "base/iso_time.h"
#include "clips/own_write.h"
#include "store/query.h"
#include "rules/rules.h"
#include "store/search.h"
#include "settings/settings.h"
#include "clips/storage.h"
#include "text/smart.h"
#include "clips/stack.h"
#include "text/text_kind.h"
#include "vault/vault.h"

namespace qf::host {

namespace {

constexpr size_t kPreviewChars = 120;
// A row of a longer text reads only its first bytes for the preview (at most
// 4 bytes a character), never the whole text.
constexpr int64_t kWholePreviewBytes = 4096;
constexpr size_t kPreviewBytes = kPreviewChars * 4;
constexpr size_t kSourceMaxChars = 64;
constexpr int64_t kDefaultPageLimit = 200;
constexpr int64_t kMaxPageLimit = 1000;
constexpr int64_t kFrequentMinCopies = 3;
// How long an ownWrite waits for its capture. The shell writes the text
// back right after announcing it, and its listener reports within a second.
constexpr int64_t kOwnWriteWindowMs = 5000;
constexpr const char* kConcealedPreview = "Private copy";

// The text the shell announced with ownWrite.
struct AnnouncedWrite {
    OwnWrite write;
};

// Columns every row query selects, in this order; the last two are sort keys.
// The fields kept in the extras are read from them here (clip_extras.h). The
// program is its id: a page names its few programs once each (AppNames),
// where a lookup in each row cost about as much as the rest of the row's
// columns.
const std::string kRowColumns = "c.rowid, c.kind, CASE WHEN c.size <= " + std::to_string(kWholePreviewBytes) +
                                " THEN c.text END, c.files, c.extras, c.app, c.size, "
                                "c.chars, c.ts_ms, c.seq";
enum Column { kRowid, kKind, kText, kFiles, kExtras, kApp, kSize, kChars, kTs, kSeq };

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

// No statement: no clip has a label.
Json labels_of(Stmt* stmt, int64_t rowid) {
    Json names = Json::array();
    if (!stmt) return names;
    stmt->reset();
    stmt->bind(1, rowid);
    while (stmt->step()) names.push_back(stmt->text_at(0));
    return names;
}

// The names of the programs a page's rows come from, each read once.
class AppNames {
public:
    explicit AppNames(sqlite3* db) : m_db(db) {}
    // The row's program name; empty when it has none.
    const std::string& of(const Stmt& row) {
        static const std::string none;
        if (row.is_null(kApp)) return none;
        const int64_t id = row.int_at(kApp);
        auto found = m_names.find(id);
        if (found != m_names.end()) return found->second;
        if (!m_lookup) m_lookup.emplace(m_db, "SELECT name FROM apps WHERE id = ?");
        m_lookup->reset();
        m_lookup->bind(1, id);
        std::string name = m_lookup->step() ? m_lookup->text_at(0) : std::string();
        return m_names.emplace(id, std::move(name)).first->second;
    }

private:
    sqlite3* m_db;
    std::optional<Stmt> m_lookup;
    std::map<int64_t, std::string> m_names;
};

// first_chars(text, kPreviewChars) without reading the text character by
// character when its first characters are ASCII, as most are.
std::string preview_of(std::string_view text) {
    if (text.size() <= kPreviewChars) return std::string(text);
    for (size_t i = 0; i < kPreviewChars; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return first_chars(text, kPreviewChars);
    }
    return std::string(text.substr(0, kPreviewChars));
}

// `mask`: Mask sensitive content is on, so token-like texts say so.
Json row_from(Host& host, Stmt& row, const ClipExtras& extras, Stmt* labels, bool mask, AppNames& apps) {
    int64_t rowid = row.int_at(kRowid);
    std::string id = clip_id(rowid);
    const std::string_view kind = row.text_view_at(kKind);
    std::string preview;
    bool sensitive = false;
    if (extras.concealed != 0) {
        preview = kConcealedPreview;
    } else if (kind == "image") {
        preview = "[Image] " + std::to_string(extras.width) + "x" + std::to_string(extras.height);
    } else {
        // The first characters as they are, line breaks and NULs included.
        preview = !row.is_null(kText) ? preview_of(row.text_view_at(kText))
                  : first_chars(!extras.body ? host.db().read_prefix("clips", "text", rowid, kPreviewBytes)
                                             : body_prefix(host.db(), *extras.body, kPreviewBytes),
                                kPreviewChars);
        // The preview is enough to tell: a token, a key or a private key's
        // first line is one unbroken word.
        sensitive = mask && looks_sensitive(preview);
    }
    std::optional<SmartFinding> finding;
    if (kind == "text" && extras.concealed == 0 && row.int_at(kChars) <= static_cast<int64_t>(kPreviewChars)) {
        // The whole text is in the preview: a finding on it is one on the clip.
        finding = smart_finding(preview, host.now_ms());
    }
    // Each member is put in place after the last, in the order the object
    // keeps its keys: a braced list builds a two-item array for each member
    // and then copies it, a plain insert looks for the member's place, and a
    // page builds 200 rows.
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    const auto put = [&](const char* key, Json value) { members.emplace_hint(members.end(), key, std::move(value)); };
    if (extras.burn != 0) put("burn", true);
    put("chars", row.int_at(kChars));
    put("copyCount", extras.copy_count);
    const bool file = kind == "file";
    if (file) {
        Json files = Json::parse(row.text_view_at(kFiles), nullptr, false);
        put("files", files.is_array() ? std::move(files) : Json::array());
    }
    put("id", id);
    put("labels", labels_of(labels, rowid));
    put("pinned", extras.pinned != 0);
    put("preview", std::move(preview));
    if (sensitive) put("sensitive", true);
    put("size", row.int_at(kSize));
    if (finding) put("smart", Json{{"kind", finding->kind}, {"result", finding->result}});
    put("source", apps.of(row));
    if (file) {
        std::error_code ec;
        put("thumb", std::filesystem::is_regular_file(picture_path(host, id), ec));
    }
    put("ts", iso_time(row.int_at(kTs)));
    put("type", std::string(kind));
    return out;
}

// The program a copy came from, stored once per name and path.
std::optional<int64_t> app_id(Db& db, const CopySource& source) {
    if (source.name.empty()) return std::nullopt;
    Stmt add(db.handle(), "INSERT INTO apps(name, origin) VALUES (?, ?) ON CONFLICT(name, origin) DO NOTHING");
    add.bind(1, source.name).bind(2, source.origin).step();
    Stmt find(db.handle(), "SELECT id FROM apps WHERE name = ? AND origin = ?");
    find.bind(1, source.name).bind(2, source.origin);
    if (!find.step()) throw DbError{"the program of a copy was not stored"};
    return find.int_at(0);
}

struct Stored {
    std::string id;
    bool added = false;
};

// The clip holding exactly this content, if there is one. A picture is told
// apart by its hash and size: its text is what was read in it, not content.
std::optional<int64_t> same_content(Db& db, const std::string& kind, std::string_view text, bool concealed,
                                    uint64_t hash, int width, int height) {
    // The clips of the hash's bucket, lowest id first; each row is checked.
    const int64_t stored = stored_hash(kind, hash);
    if (static_cast<int64_t>(text.size()) > kIndexedTextBytes) {
        // Its candidates' texts are compared part by part, never loaded whole.
        for (const int64_t candidate : clips_in_bucket(db, stored)) {
            Stmt find(db.handle(),
                      "SELECT body FROM clips WHERE rowid = ? AND hash = ? AND kind = ? AND size = ? AND concealed = 0");
            find.bind(1, candidate).bind(2, stored).bind(3, kind).bind(4, static_cast<int64_t>(text.size()));
            if (!find.step()) continue;
            if (find.is_null(0)) {
                // A text written into its row (not by this host's copies).
                Stmt same(db.handle(), "SELECT 1 FROM clips WHERE rowid = ? AND text = ?");
                same.bind(1, candidate).bind_view(2, text);
                if (same.step()) return candidate;
            } else if (body_equals(db, find.int_at(0), text)) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    for (const int64_t candidate : clips_in_bucket(db, stored)) {
        // A row that keeps the hash 0 holds the text whose hash it is.
        Stmt find(db.handle(),
                  "SELECT 1 FROM clips WHERE rowid = ? AND (hash = ?2 OR hash = 0) AND kind = ? AND concealed = ? "
                  "AND (kind = 'image' OR text = ?) AND width = ? AND height = ?");
        find.bind(1, candidate).bind(2, stored).bind(3, kind).bind(4, int64_t{concealed}).bind_view(5, text);
        find.bind(6, int64_t{width}).bind(7, int64_t{height});
        if (find.step()) return candidate;
    }
    return std::nullopt;
}

// A turn that runs each step at once (the caller holds what it needs).
void at_once(const std::function<void()>& step) { step(); }

// Adds the content, or when the same content is already in the history,
// moves that clip to now and counts the copy. Runs on the connection given:
// a big text is written on a connection of its own (Host::run_unlocked),
// and its writes go through `turn` in short steps.
Stored store_copy(Db& db, int64_t now, const std::string& kind, std::string_view text, const Json& files,
                  bool concealed, const CopySource& source, uint64_t hash, int width, int height,
                  const WriteTurn& turn = at_once) {
    // For a big text the slow parts come before the write lock, which every
    // other write waits for: comparing it with a stored one, its bitmap, and
    // its parts, each written in a short transaction of its own.
    const bool big = static_cast<int64_t>(text.size()) > kIndexedTextBytes;
    std::optional<int64_t> same;
    std::string grams;
    std::optional<int64_t> body;
    auto keep_body = [&](const WriteTurn& steps) {
        grams = trigram_bitmap_beside(text, [&] { body = write_body(db, text, steps); });
    };
    if (big) {
        same = same_content(db, kind, text, concealed, hash, width, height);
        if (!same) keep_body(turn);
    }
    Stored stored;
    try {
        turn([&] {
            Savepoint sp(db);
            if (big && same) {
                // Still there as it was? (Deleted meanwhile: look again.)
                Stmt still(db.handle(), "SELECT 1 FROM clips WHERE rowid = ? AND hash = ? AND size = ?");
                still.bind(1, *same).bind(2, stored_hash(kind, hash)).bind(3, static_cast<int64_t>(text.size()));
                if (!still.step()) {
                    same = same_content(db, kind, text, concealed, hash, width, height);
                    if (!same) keep_body(at_once);
                }
            } else if (!big) {
                same = same_content(db, kind, text, concealed, hash, width, height);
            }
            std::optional<int64_t> app = app_id(db, source);
            if (same) {
                // A copy from a known program names where the clip came from last.
                Stmt update(db.handle(),
                            "UPDATE clips SET ts_ms = ?1, "
                            "moved_seq = (SELECT seq + 1 FROM sqlite_sequence WHERE name = 'clips'), "
                            "extras = qf_extras(extras, 'created_before_ms', created_before_ms + ?1 - ts_ms, "
                            "'copy_count', copy_count + 1), app = coalesce(?2, app) WHERE rowid = ?3");
                update.bind(1, now).bind(3, *same);
                if (app) update.bind(2, *app);
                update.step();
                stored.id = clip_id(*same);
            } else {
                Stmt insert(db.handle(),
                            "INSERT INTO clips(kind_code, text, hash, files, extras, app, size, chars, ts_ms) "
                            "VALUES (?1, ?2, ?3, ?4, qf_extras(NULL, 'concealed', ?5, 'width', ?7, 'height', ?8, "
                            "'body', ?12), ?6, ?9, ?10, ?11)");
                // A big text is in its parts: its row keeps an empty one.
                bind_kind(insert, 1, kind);
                insert.bind_view(2, big ? std::string_view("") : std::string_view(text));
                insert.bind(3, hash_kept(kind, concealed, big, hash));
                if (files.is_array()) {
                    insert.bind(4, dump_line(files));
                } else {
                    insert.bind_null(4);
                }
                insert.bind(5, int64_t{concealed});
                if (app) insert.bind(6, *app);
                insert.bind(7, int64_t{width}).bind(8, int64_t{height});
                insert.bind(9, static_cast<int64_t>(text.size())).bind(10, static_cast<int64_t>(count_chars(text)));
                insert.bind(11, now);
                if (body) insert.bind(12, *body);
                insert.step();
                const int64_t rowid = db.last_insert_rowid();
                if (big) {
                    Stmt bitmap(db.handle(), "INSERT INTO clip_grams(clip, bits) VALUES (?, ?)");
                    bitmap.bind(1, rowid).bind_blob(2, grams).step();
                }
                stored.id = clip_id(rowid);
                stored.added = true;
            }
            sp.release();
        });
    } catch (const DbError&) {
        // Parts no clip took would wait for the next start to be removed.
        if (body && !stored.added) {
            try {
                turn([&] {
                    Stmt drop(db.handle(), "DELETE FROM clip_parts WHERE body = ?");
                    drop.bind(1, *body).step();
                });
            } catch (const DbError&) {
            }
        }
        throw;
    }
    return stored;
}

// A one-time code as sign-in messages give them: 4 to 8 digits alone.
bool one_time_code(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text.size() >= 4 && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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
    // The text as the request holds it: a big one is never copied (it may
    // even have been read where it stood in the line).
    std::string_view given;
    if (has_param(params, "text")) {
        const Json& node = params.at("text");
        given = host.text_in_place(node).value_or(std::string_view(node.get_ref<const std::string&>()));
    }
    if (!concealed && files.is_null() && given.empty()) return fail("Nothing to store: the text is empty");

    if (!concealed && files.is_null() && host.state<AnnouncedWrite>().write.claims(given, host.now_ms())) return ok();
    if (capture_paused(host)) return ok();
    if (!concealed && name && app_excluded(host, *name)) return ok();
    // A detected secret never reaches the history: the Vault keeps it sealed.
    // Without a Vault password it becomes a private copy: the copy is listed,
    // its text is not kept.
    if (!concealed && files.is_null()) {
        const VaultCapture captured = vault_capture(host, given, name.value_or(""));
        if (captured == VaultCapture::Vaulted) return ok();
        if (captured == VaultCapture::HeldBack) concealed = true;
    }

    const int64_t now = host.now_ms();
    if (concealed) {
        // Only the fact of a private copy is kept: never its text or program.
        auto stored = store_copy(host.db(), now, "text", "", nullptr, true, CopySource{}, content_hash("concealed", ""),
                                 0, 0);
        host.emit("clipsChanged");
        return ok(Json{{"id", stored.id}});
    }
    CopySource source{first_chars(name.value_or(""), kSourceMaxChars), origin.value_or("")};
    // A file list's text is its paths, whatever the request says.
    std::string paths;
    if (files.is_array()) {
        for (const auto& path : files) {
            if (!paths.empty()) paths += '\n';
            paths += path.get<std::string>();
        }
    }
    std::string_view text = files.is_array() ? std::string_view(paths) : given;
    // Clean tracking links: a copied link is kept without the parameters
    // that only say where a click came from.
    std::string cleaned;
    if (!files.is_array() && setting_value(host, "cleanTrackingURLs") == Json(true) && classify_text(text) == "url") {
        cleaned = strip_trackers(text);
        text = cleaned;
    }
    std::optional<RuleOutcome> rules = run_capture_rules(host, text, source.name, files.is_array() ? CopyKind::Files : CopyKind::Text);
    if (rules && rules->skip) return ok();
    if (rules && rules->rewritten) text = *rules->rewritten;
    Stored stored;
    std::string kind;
    auto store = [&](Db& db, const WriteTurn& turn) {
        // Classifying and hashing grow with the text: they run with the
        // writing, off the other requests' way for a big text.
        kind = files.is_array() ? "file" : classify_text(text);
        stored = store_copy(db, now, kind, text, files, false, source, content_hash(kind, text), 0, 0, turn);
    };
    if (static_cast<int64_t>(text.size()) > kIndexedTextBytes) {
        host.run_unlocked(store);
    } else {
        store(host.db(), at_once);
    }
    // The rules mark the clip this copy made; a copy of what the history
    // holds already leaves that clip's pin, burn and time as the user set them.
    if (rules && stored.added) apply_rule_marks(host, *parse_clip_id(stored.id), *rules);
    const bool code = stored.added && kind == "text" && setting_value(host, "routineOtpBurn") == Json(true) &&
                      one_time_code(text);
    if (code) {
        // A one-time code burns after one paste (`use` deletes it).
        Stmt arm(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'burn', 1) WHERE rowid = ?");
        arm.bind(1, *parse_clip_id(stored.id)).step();
    }
    host.emit("clipsChanged");
    if (code) host.emit("codeArmed");
    collect_for_stack(host, kind, text);
    if (stored.added) enforce_limits(host);
    return ok(Json{{"id", stored.id}});
}

Outcome handle_own_write(Host& host, const Json& params) {
    auto text = param_string(params, "text");
    if (!text) return fail("ownWrite needs a text");
    host.state<AnnouncedWrite>().write = OwnWrite{*text, host.now_ms() + kOwnWriteWindowMs};
    return ok();
}

// The page's search. Every piece of SQL below is fixed text; the query's
// words and every filter value are bound. Filters are " AND ..." pieces over
// `clips c` (PageQuery::filters), so more of them (kinds, programs, dates)
// plug in without touching the search itself.
struct PageQuery {
    Sql filters;
    WordSearch words;
    bool first_line_only = false;
    // The filters leave few clips (a program's own): checking each of them
    // in order is faster than walking the words' trigrams. They are the
    // clips clip_facts finds for `narrow_match`.
    bool narrow = false;
    std::string narrow_match;
    // A condition on `clips` met by few clips (HostOptions::search_few_clips)
    // and by every clip of up to kIndexedTextBytes that the search can find
    // (filters and short words, CandidateSet): only those are checked; the
    // big clips are searched as always.
    std::optional<Sql> few;
};

// At most this many clips of the programs an app: filter names are checked
// one by one rather than through the trigram index.
constexpr int64_t kNarrowClips = 5000;

// How rows compare in an order: the greater key comes first.
enum class Key { SeqDown, SeqUp, CopiesDown, UsedDown };

// One stretch of an order: the clips that meet `condition`, sorted by `sql`.
// An order is one stretch or two; the leading stretch of "most copied" and
// "recently used" holds the few clips copied again or used, which a partial
// index keeps. A stretch sorted by seq alone walks the trigram index in its
// own order and stops once the page is full.
struct Stretch {
    const char* condition;
    const char* sql;
    Key key;
    const char* walk;  // "DESC"/"ASC" when sorted by seq alone
};

std::vector<Stretch> stretches(const std::string& sort, bool frequent) {
    const Stretch copied_again{" AND c.copy_count > 1", "c.copy_count DESC, c.seq DESC", Key::CopiesDown, nullptr};
    if (frequent) return {copied_again};
    if (sort == "oldest") return {{"", "c.seq ASC", Key::SeqUp, "ASC"}};
    if (sort == "mostCopied") {
        return {copied_again, {" AND c.copy_count <= 1", "c.seq DESC", Key::SeqDown, "DESC"}};
    }
    if (sort == "recentlyUsed") {
        return {{" AND c.used_ms > 0", "c.used_ms DESC, c.seq DESC", Key::UsedDown, nullptr},
                {" AND c.used_ms <= 0", "c.seq DESC", Key::SeqDown, "DESC"}};
    }
    return {{"", "c.seq DESC", Key::SeqDown, "DESC"}};
}

struct Ranked {
    std::pair<int64_t, int64_t> key;
    Json row;
};
using Rows = std::vector<Ranked>;

// For the orders other than seq's, a search first tries the leading clips of
// the stretch (common words fill a page there), then collects every match.
constexpr int64_t kSearchWindowRows = 2000;
const std::string kBigClip = " AND c.size > " + std::to_string(kIndexedTextBytes);

Rows fetch(Host& host, const Sql& sql, Key key) {
    Stmt rows(host.db().handle(), sql);
    // Most histories label few clips or none: with none, no row looks.
    Stmt labelled(host.db().handle(), "SELECT EXISTS (SELECT 1 FROM clip_labels)");
    labelled.step();
    std::optional<Stmt> labels;
    if (labelled.int_at(0) != 0) {
        labels.emplace(host.db().handle(),
                       "SELECT l.name FROM clip_labels cl JOIN labels l ON l.id = cl.label_id WHERE cl.clip_id = ? "
                       "ORDER BY l.position, l.id");
    }
    const bool mask = setting_value(host, "maskSensitive") == Json(true);
    AppNames apps(host.db().handle());
    Rows out;
    while (rows.step()) {
        const int64_t seq = rows.int_at(kSeq);
        const ClipExtras extras = extras_at(rows, kExtras);
        std::pair<int64_t, int64_t> rank;
        switch (key) {
            case Key::SeqDown: rank = {seq, 0}; break;
            case Key::SeqUp: rank = {-seq, 0}; break;
            case Key::CopiesDown: rank = {extras.copy_count, seq}; break;
            case Key::UsedDown: rank = {extras.used_ms, seq}; break;
        }
        out.push_back({rank, row_from(host, rows, extras, labels ? &*labels : nullptr, mask, apps)});
    }
    return out;
}

Sql select_rows() { return Sql("SELECT ").add(kRowColumns); }

Sql words_match(const PageQuery& q) {
    return Sql("qf_match(").add(kSearchTextSql).add(", ?", q.words.packed).add(", ?)", int64_t{q.first_line_only});
}

Sql word_check(const PageQuery& q) {
    Sql check;
    if (!q.words.empty()) check.add(" AND ").add(words_match(q));
    return check;
}

Sql in_stretch(const PageQuery& q, const Sql& extra, const Stretch& stretch) {
    return Sql().add(q.filters).add(extra).add(stretch.condition);
}

// Every clip of the stretch in its order, each checked: no index.
Rows scan(Host& host, const PageQuery& q, const Sql& extra, const Stretch& stretch, int64_t limit) {
    Sql sql = select_rows();
    if (q.narrow && stretch.walk) {
        // The programs' clips in seq order as their facts list them (keyed
        // by -seq): the walk stops once the page is full.
        sql.add(clips_walked_by("clip_facts"), q.narrow_match);
        sql.add(in_stretch(q, extra, stretch)).add(word_check(q));
        sql.add(" ORDER BY f.rowid ").add(std::string_view(stretch.walk) == "DESC" ? "ASC" : "DESC");
        return fetch(host, sql.add(" LIMIT ?", limit), stretch.key);
    }
    Sql where("1");
    if (q.narrow) {
        where.add(" AND c.rowid IN (" + clips_matched_by("clip_facts") + ")", q.narrow_match);
    }
    where.add(in_stretch(q, extra, stretch)).add(word_check(q));
    if (stretch.walk) {
        return fetch(host, clips_in_order(kRowColumns, where, stretch.walk).add(" LIMIT ?", limit), stretch.key);
    }
    sql.add(" FROM clips c WHERE ").add(where).add(" ORDER BY ").add(stretch.sql).add(" LIMIT ?", limit);
    return fetch(host, sql, stretch.key);
}

// The clips up to the big ones, through the trigram index in seq order.
Rows walk_index(Host& host, const PageQuery& q, const Sql& extra, const Stretch& stretch, int64_t limit) {
    // The index is keyed by -seq: newest first is its rowids ascending.
    Sql sql = select_rows().add(clips_walked_by("clips_fts"), q.words.match);
    sql.add(in_stretch(q, extra, stretch)).add(word_check(q));
    sql.add(" ORDER BY f.rowid ").add(std::string_view(stretch.walk) == "DESC" ? "ASC" : "DESC").add(" LIMIT ?", limit);
    return fetch(host, sql, stretch.key);
}

// The clips up to the big ones, through the trigram index, every match
// collected and sorted.
Rows collect_index(Host& host, const PageQuery& q, const Sql& extra, const Stretch& stretch, int64_t limit) {
    Sql sql =
        select_rows().add(" FROM clips c WHERE c.rowid IN (" + clips_matched_by("clips_fts") + ")", q.words.match);
    sql.add(in_stretch(q, extra, stretch)).add(word_check(q));
    sql.add(" ORDER BY ").add(stretch.sql).add(" LIMIT ?", limit);
    return fetch(host, sql, stretch.key);
}

// The big clips whose trigram bitmap holds the words' trigrams.
Rows big_clips(Host& host, const PageQuery& q, const Sql& extra, const Stretch& stretch, const Sql& bound,
               int64_t limit) {
    Sql sql = select_rows().add(" FROM clips c WHERE 1").add(kBigClip);
    sql.add(in_stretch(q, extra, stretch)).add(bound);
    // The bitmap rules a clip out before its text is read. As a term of its
    // own it did not: SQLite checks a term that holds a subquery after all the
    // others, so every big text was read and matched first.
    sql.add(" AND CASE WHEN qf_grams_hold((SELECT g.bits FROM clip_grams g WHERE g.clip = c.rowid), ?) THEN ",
            q.words.grams);
    sql.add(words_match(q)).add(" ELSE 0 END");
    sql.add(" ORDER BY ").add(stretch.sql).add(" LIMIT ?", limit);
    return fetch(host, sql, stretch.key);
}

Rows merge(Rows a, Rows b, int64_t limit) {
    Rows out;
    size_t i = 0, j = 0;
    while (static_cast<int64_t>(out.size()) < limit && (i < a.size() || j < b.size())) {
        bool take_a = j >= b.size() || (i < a.size() && a[i].key > b[j].key);
        out.push_back(std::move(take_a ? a[i++] : b[j++]));
    }
    return out;
}

// The clips of q.few, and with `big` every big clip too, as a condition on
// `clips c`.
Sql few_clips(const PageQuery& q, const Sql& extra, bool big) {
    Sql sql(extra);
    // "size + 0": the set's own condition chooses the index, never the size.
    sql.add(" AND c.rowid IN (SELECT rowid FROM clips WHERE size + 0 <= " + std::to_string(kIndexedTextBytes) + " AND ");
    sql.add(*q.few);
    if (big) sql.add(" UNION ALL SELECT rowid FROM clips WHERE size > " + std::to_string(kIndexedTextBytes));
    return sql.add(")");
}

// The first `limit` matches of one stretch.
Rows stretch_rows(Host& host, const PageQuery& q, const Sql& extra, const Stretch& stretch, int64_t limit) {
    if (q.narrow) return scan(host, q, extra, stretch, limit);
    // In seq order only: the other orders' leading stretches are short, and
    // their scans read the clips in that order.
    const bool few = q.few && stretch.walk;
    if (!q.words.indexed()) return scan(host, q, few ? few_clips(q, extra, true) : extra, stretch, limit);
    if (stretch.walk) {
        Rows small = few ? scan(host, q, few_clips(q, extra, false), stretch, limit)
                         : walk_index(host, q, extra, stretch, limit);
        // A full page of them bounds where a big clip can still come in.
        Sql bound;
        if (static_cast<int64_t>(small.size()) == limit) {
            const int64_t seq = stretch.key == Key::SeqUp ? -small.back().key.first : small.back().key.first;
            bound.add(stretch.key == Key::SeqUp ? " AND c.seq < ?" : " AND c.seq > ?", seq);
        }
        return merge(std::move(small), big_clips(host, q, extra, stretch, bound, limit), limit);
    }
    Sql window = select_rows().add(" FROM clips c WHERE c.rowid IN (SELECT c.rowid FROM clips c WHERE 1");
    window.add(in_stretch(q, extra, stretch)).add(" ORDER BY ").add(stretch.sql).add(" LIMIT ?)", kSearchWindowRows);
    window.add(word_check(q)).add(" ORDER BY ").add(stretch.sql).add(" LIMIT ?", limit);
    Rows first = fetch(host, window, stretch.key);
    if (static_cast<int64_t>(first.size()) >= limit) return first;
    Stmt size(host.db().handle(), Sql("SELECT count(*) FROM (SELECT 1 FROM clips c WHERE 1")
                                      .add(in_stretch(q, extra, stretch))
                                      .add(" LIMIT ?)", kSearchWindowRows + 1));
    size.step();
    if (size.int_at(0) <= kSearchWindowRows) return first;
    return merge(collect_index(host, q, extra, stretch, limit), big_clips(host, q, extra, stretch, Sql(), limit),
                 limit);
}

// The page: each stretch in turn until it is full.
void fill(Host& host, const PageQuery& q, const Sql& extra, const std::vector<Stretch>& order, int64_t limit,
          bool scan_only, Json& out) {
    for (const auto& stretch : order) {
        const int64_t left = limit - static_cast<int64_t>(out.size());
        if (left <= 0) return;
        Rows rows = scan_only ? scan(host, q, extra, stretch, left) : stretch_rows(host, q, extra, stretch, left);
        for (auto& ranked : rows) out.push_back(std::move(ranked.row));
    }
}

// The number of clips as last counted, and the store's state then.
struct ClipCount {
    int64_t changes = -1;
    int64_t version = -1;
    int64_t count = 0;
};

// count(*) walks a whole index, which at 100,000 clips costs more than the
// drawer's first page itself; the drawer asks at every opening and reload.
// The number is kept while the store is unchanged: no row written by this
// connection (its change counter) and no commit by another (data_version).
int64_t clip_count(Host& host) {
    sqlite3* db = host.db().handle();
    Stmt version(db, "PRAGMA data_version");
    version.step();
    ClipCount& kept = host.state<ClipCount>();
    const int64_t changes = sqlite3_total_changes64(db);
    if (kept.changes == changes && kept.version == version.int_at(0)) return kept.count;
    Stmt stmt(db, "SELECT count(*) FROM clips");
    stmt.step();
    kept = {changes, version.int_at(0), stmt.int_at(0)};
    return kept.count;
}

FilterContext filter_context(Host& host, const std::vector<Filter>& filters) {
    FilterContext context;
    context.now_ms = host.now_ms();
    context.day_start = local_day_start;
    // Programs are few (one row per name and path): read only for app:.
    if (std::any_of(filters.begin(), filters.end(), [](const Filter& f) { return f.op == "app"; })) {
        Stmt apps(host.db().handle(), "SELECT id, name FROM apps");
        while (apps.step()) context.apps.emplace_back(apps.int_at(0), apps.text_at(1));
    }
    return context;
}

// Whether at most HostOptions::search_few_clips clips of up to
// kIndexedTextBytes seem to hold the folded word: the share of the newest
// kShortWordProbeClips that hold it, over all of them.
constexpr int64_t kShortWordProbeClips = 500;
bool few_hold(Host& host, const std::string& word) {
    Stmt probe(host.db().handle(),
               Sql("SELECT count(*), coalesce(sum(qf_match(c.text, ?1, 0)), 0) FROM (")
                   .add(clips_in_order("c.text", Sql("c.size <= " + std::to_string(kIndexedTextBytes)), "DESC"))
                   .add(" LIMIT ?2) c")
                   .text());
    probe.bind(1, word).bind(2, kShortWordProbeClips);
    probe.step();
    const int64_t read = probe.int_at(0), holding = probe.int_at(1);
    if (read < kShortWordProbeClips) return holding <= host.options().search_few_clips;
    return holding * highest_seq(host.db()) <= host.options().search_few_clips * read;
}

// Whether the newest kShortWordProbeClips clips show a set of clip_facts
// words (`match`) to hold more than `few` clips: counting such a set reads
// its doclists as far as `few` entries, which for a set most clips are in
// (has:number) cost more than the search it was to spare. The estimate is
// kept until kShortWordProbeClips more copies came (it only picks what to
// count).
struct FactsEstimates {
    struct Estimate {
        int64_t top_seq;
        int64_t clips;  // -1: the store is too small to tell
    };
    std::map<std::string, Estimate> seen;
};

bool facts_seem_many(Host& host, const std::string& match, int64_t few) {
    const int64_t top = highest_seq(host.db());
    auto& seen = host.state<FactsEstimates>().seen;
    auto found = seen.find(match);
    if (found == seen.end() || std::abs(top - found->second.top_seq) >= kShortWordProbeClips) {
        const int64_t newest_above = top - kShortWordProbeClips;
        Stmt read(host.db().handle(), "SELECT (SELECT count(*) FROM clips WHERE rowid > ?1 AND moved_seq IS NULL) + "
                                      "(SELECT count(*) FROM clips WHERE moved_seq > ?1)");
        read.bind(1, newest_above);
        read.step();
        int64_t clips = -1;
        if (read.int_at(0) >= kShortWordProbeClips) {
            // The facts are keyed by -seq. Every clip has a seq of its own
            // and seq only grows: the highest bounds how many there are.
            Stmt holding(host.db().handle(), "SELECT count(*) FROM clip_facts WHERE clip_facts MATCH ? AND rowid < ?");
            holding.bind(1, match).bind(2, -newest_above);
            holding.step();
            clips = holding.int_at(0) * top / read.int_at(0);
        }
        // The has: filters make a few dozen matches at most.
        if (seen.size() >= 64) seen.clear();
        found = seen.insert_or_assign(match, FactsEstimates::Estimate{top, clips}).first;
    }
    return found->second.clips > few;
}

// The newest texts, read again once this many copies came after them: the
// rare trigrams of a query are told from the common ones by them.
constexpr int64_t kGramSampleClips = 500;
// A text's first bytes tell its words' trigrams well enough.
constexpr int64_t kGramSampleBytes = 256;

struct KeptGramSample {
    GramSample sample;
    int64_t top_seq = -1;
};

const GramSample& gram_sample(Host& host) {
    KeptGramSample& kept = host.state<KeptGramSample>();
    const int64_t top = highest_seq(host.db());
    if (kept.top_seq >= 0 && std::abs(top - kept.top_seq) < kGramSampleClips) return kept.sample;
    kept = KeptGramSample{};
    kept.top_seq = top;
    Stmt texts(host.db().handle(),
               clips_in_order("substr(c.text, 1, ?1)", Sql("c.size <= " + std::to_string(kIndexedTextBytes)), "DESC")
                   .add(" LIMIT ?2")
                   .text());
    texts.bind(1, kGramSampleBytes).bind(2, kGramSampleClips);
    while (texts.step()) kept.sample.add(texts.text_view_at(0));
    return kept.sample;
}

Outcome handle_page(Host& host, const Json& params) {
    if (!params.is_null() && !params.is_object()) return fail("page needs an object");
    if (has_param(params, "query") && !params.at("query").is_string()) return fail("query must be a text");
    for (const char* flag : {"frequent", "newestFirst"}) {
        if (has_param(params, flag) && !params.at(flag).is_boolean()) {
            return fail(std::string(flag) + " must be true or false");
        }
    }
    int64_t limit = kDefaultPageLimit;
    if (has_param(params, "limit")) {
        auto given = param_uint(params, "limit");
        if (!given) return fail("limit must be a whole number");
        limit = static_cast<int64_t>(std::min<uint64_t>(*given, kMaxPageLimit));
    }
    PageQuery q;
    if (has_param(params, "labelId")) {
        const Json& value = params.at("labelId");
        std::optional<int64_t> label;
        if (value.is_string()) {
            label = parse_clip_id(value.get<std::string>());
            if (!label) return ok(Json::array());
        } else if (value.is_number_integer()) {
            label = value.get<int64_t>();
        } else {
            return fail("labelId must be a label id");
        }
        q.filters.add(" AND c.rowid IN (SELECT clip_id FROM clip_labels WHERE label_id = ?)", *label);
    }
    const bool frequent = param_bool(params, "frequent").value_or(false);
    if (frequent) q.filters.add(" AND c.copy_count >= ?", kFrequentMinCopies);
    // The command line numbers clips newest first, whatever the drawer's order.
    const bool newest_first = param_bool(params, "newestFirst").value_or(false);
    q.first_line_only = setting_value(host, "searchBody") == Json(false);
    const ParsedQuery parsed = parse_query(param_string(params, "query").value_or(""));
    if (!parsed.problem.empty()) return fail(parsed.problem);
    q.words = parse_word_search(parsed.words);
    if (!q.words.problem.empty()) return fail(q.words.problem);
    std::vector<CandidateSet> sets;
    if (!parsed.filters.empty()) {
        std::vector<int64_t> apps;
        q.filters.add(filter_sql(parsed.filters, filter_context(host, parsed.filters), &apps, &sets));
        if (!apps.empty()) {
            const std::string match = facts_match('a', apps);
            Stmt few(host.db().handle(), "SELECT count(*) FROM (SELECT 1 FROM clip_facts WHERE clip_facts MATCH ? LIMIT ?)");
            few.bind(1, match).bind(2, kNarrowClips + 1);
            few.step();
            q.narrow = few.int_at(0) <= kNarrowClips;
            q.narrow_match = match;
        }
    }
    if (!q.narrow && host.options().search_few_clips >= 0) {
        bool nowhere = false;
        for (const auto& word : q.words.words) {
            if (word.size() > 2) continue;
            Stmt pairs(host.db().handle(), "SELECT bits FROM text_pairs WHERE id = 1");
            if (pairs.step() && !text_pairs_may_hold(pairs.text_view_at(0), word)) {
                sets.push_back({Sql("0")});
                nowhere = true;
                break;
            }
        }
        // A short word in few clips: the clips of clips_fts whose tokens
        // begin with it. Reading that costs what all its tokens' entries
        // cost, so a common word (that fills a page among the newest clips
        // at once) is left to the scan.
        for (const auto& word : q.words.short_words) {
            if (nowhere || !few_hold(host, word.word)) continue;
            sets.push_back({Sql().add("rowid IN (" + clips_matched_by("clips_fts") + ")", word.match)});
        }
        // The set that leaves the fewest clips, when they are few.
        int64_t fewest = host.options().search_few_clips + 1;
        for (auto& set : sets) {
            if (!set.facts_match.empty() && facts_seem_many(host, set.facts_match, fewest - 1)) continue;
            Sql members = set.members.empty() ? Sql("SELECT 1 FROM clips WHERE ").add(set.condition) : set.members;
            Stmt count(host.db().handle(), Sql("SELECT count(*) FROM (").add(members).add(" LIMIT ?)", fewest));
            count.step();
            if (count.int_at(0) < fewest) {
                fewest = count.int_at(0);
                // None: the condition need not be read again.
                q.few = fewest == 0 ? Sql("0") : std::move(set.condition);
            }
        }
    }
    Json sort = newest_first ? Json("newest") : setting_value(host, "searchSort");
    const auto order = stretches(sort.is_string() ? sort.get<std::string>() : "newest", frequent);
    const bool pins_first = !frequent && !newest_first && setting_value(host, "pinToTop") == Json(true);
    // The trigram index is walked unless every stretch checks few clips
    // (stretch_rows): only then are its terms chosen by the sample.
    const bool walks_index = q.words.indexed() && !q.narrow &&
                             (!q.few || std::any_of(order.begin(), order.end(), [](const Stretch& s) { return !s.walk; }));
    if (walks_index) q.words.match = rarest_match(q.words, gram_sample(host));

    // Every statement of this page shares one budget for the big texts.
    SearchBudget budget(host.options().search_big_text_bytes);
    Json rows = Json::array();
    if (!pins_first) {
        fill(host, q, Sql(), order, limit, false, rows);
        return ok(std::move(rows));
    }
    // Pinned clips are few: they are read without the index, then the page
    // fills with the rest.
    fill(host, q, Sql(" AND c.pinned = 1"), order, limit, true, rows);
    fill(host, q, Sql(" AND c.pinned = 0"), order, limit, false, rows);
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

// The drawer's clip views: the page, the number of clips and the labels in
// one answer, so each opening or reload waits for one round trip through the
// shell instead of three.
Outcome handle_drawer_page(Host& host, const Json& params) {
    Outcome rows = handle_page(host, params);
    if (rows.error) return rows;
    Outcome labels = handle_labels(host, Json::object());
    return ok(Json{{"rows", std::move(rows.result)}, {"count", clip_count(host)}, {"labels", std::move(labels.result)}});
}

Outcome handle_sources(Host& host, const Json&) {
    Stmt stmt(host.db().handle(),
              "SELECT a.name FROM apps a WHERE EXISTS (SELECT 1 FROM clip_facts WHERE clip_facts MATCH "
              "'\"a' || a.id || '\"') GROUP BY a.name ORDER BY a.name COLLATE NOCASE");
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
    Stmt stmt(host.db().handle(), "SELECT kind, text, files, concealed, burn, body FROM clips WHERE rowid = ?");
    stmt.bind(1, *rowid);
    if (!stmt.step()) return std::nullopt;
    Json files = stmt.is_null(2) ? Json(nullptr) : Json::parse(stmt.text_at(2), nullptr, false);
    std::string text = stmt.is_null(5) ? stmt.text_at(1) : read_body(host.db(), stmt.int_at(5));
    return ClipContent{*rowid, stmt.text_at(0), std::move(text), files.is_array() ? files : Json(nullptr),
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
        Stmt update(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'used_ms', ?, 'use_count', use_count + 1) "
                                                 "WHERE rowid = ?");
        update.bind(1, host.now_ms()).bind(2, clip->rowid).step();
    }
    sp.release();
    if (clip->burn) {
        remove_files_of(host, *id);
        // The paste or copy that follows writes this text back to the
        // clipboard, and the shell captures it again: that capture is the
        // burned clip itself coming back, not a copy, so it stays gone.
        if (clip->kind != "image" && !clip->files.is_array() && !clip->text.empty())
            host.state<AnnouncedWrite>().write = OwnWrite{clip->text, host.now_ms() + kOwnWriteWindowMs};
    }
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

// Whether `path` is, byte for byte, one of the files of the file clip `id`:
// the shell opens or reveals no other path for a clip, so a text clip that
// holds a path opens nothing.
Outcome handle_clip_has_file(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto path = param_string(params, "path");
    if (!id || !path) return fail("clipHasFile needs a clip id and a path");
    auto clip = read_clip(host, *id);
    if (!clip || clip->kind != "file" || !clip->files.is_array()) return ok(false);
    for (const Json& file : clip->files) {
        if (file.is_string() && file.get_ref<const std::string&>() == *path) return ok(true);
    }
    return ok(false);
}

// Where the program of a source name lives: the origin stored with the
// newest clip that has both, an executable path (or, for copies the GNOME
// extension reported, an application id); null when none has one.
Outcome handle_app_origin(Host& host, const Json& params) {
    auto name = param_string(params, "name");
    if (!name) return fail("appOrigin needs a name");
    // Each program's newest clip is the first of its facts (keyed by -seq).
    Stmt stmt(host.db().handle(),
              "SELECT origin FROM (SELECT a.origin, (SELECT rowid FROM clip_facts WHERE clip_facts MATCH "
              "'\"a' || a.id || '\"' ORDER BY rowid LIMIT 1) AS newest FROM apps a WHERE a.name = ? AND a.origin <> '') "
              "WHERE newest IS NOT NULL ORDER BY newest LIMIT 1");
    stmt.bind(1, *name);
    if (!stmt.step()) return ok();
    return ok(stmt.text_at(0));
}

Outcome handle_delete(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("ids") || !params.at("ids").is_array()) {
        return fail("delete needs ids, a list of clip ids");
    }
    if (has_param(params, "byHand") && !params.at("byHand").is_boolean()) return fail("byHand must be true or false");
    const bool by_hand = param_bool(params, "byHand").value_or(false);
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
        Stmt app(host.db().handle(), "SELECT a.name FROM clips c JOIN apps a ON a.id = c.app WHERE c.rowid = ?");
        for (const auto& id : ids) {
            auto rowid = parse_clip_id(id);
            if (!rowid) continue;
            if (by_hand) {
                app.reset();
                app.bind(1, *rowid);
                if (app.step()) count_hand_delete(host, app.text_at(0));
            }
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

Outcome handle_set_burn(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto on = param_bool(params, "on");
    if (!id || !on) return fail("setBurn needs a clip id and on (true or false)");
    auto rowid = parse_clip_id(*id);
    if (!rowid) return ok();
    Stmt update(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'burn', ?1) WHERE rowid = ?2 AND burn <> ?1");
    update.bind(1, int64_t{*on}).bind(2, *rowid).step();
    if (host.db().changes() > 0) host.emit("clipsChanged");
    return ok();
}

// The clip's text becomes `text` (Transform's Replace clip): its kind, size
// and search index follow; a picture, a file list or a private copy is refused.
Outcome handle_replace_clip_text(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto text = param_string(params, "text");
    if (!id || !text) return fail("replaceClipText needs a clip id and a text");
    if (text->empty()) return fail("Nothing to store: the text is empty");
    auto clip = read_clip(host, *id);
    if (!clip) return fail("No clip with the id " + *id);
    if (clip->concealed || clip->kind == "image" || clip->kind == "file") return fail("Only a text clip's text can be replaced");
    const std::string kind = classify_text(*text);
    const bool big = static_cast<int64_t>(text->size()) > kIndexedTextBytes;
    Stmt old_body(host.db().handle(), "SELECT body FROM clips WHERE rowid = ?");
    old_body.bind(1, clip->rowid);
    std::optional<int64_t> before;
    if (old_body.step() && !old_body.is_null(0)) before = old_body.int_at(0);
    Savepoint sp(host.db());
    std::optional<int64_t> body;
    if (big) body = write_body(host.db(), *text, at_once);
    Stmt update(host.db().handle(),
                "UPDATE clips SET kind_code = ?1, text = ?2, hash = ?3, size = ?4, chars = ?5, "
                "extras = qf_extras(extras, 'body', ?6) WHERE rowid = ?7");
    bind_kind(update, 1, kind);
    update.bind_view(2, big ? std::string_view("") : std::string_view(*text));
    update.bind(3, hash_kept(kind, false, big, content_hash(kind, *text)));
    update.bind(4, static_cast<int64_t>(text->size())).bind(5, static_cast<int64_t>(count_chars(*text)));
    if (body) {
        update.bind(6, *body);
    } else {
        update.bind_null(6);
    }
    update.bind(7, clip->rowid).step();
    if (before) {
        Stmt drop(host.db().handle(), "DELETE FROM clip_parts WHERE body = ?");
        drop.bind(1, *before).step();
    }
    sp.release();
    host.emit("clipsChanged");
    return ok();
}

Outcome handle_pin(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto on = param_bool(params, "on");
    if (!id || !on) return fail("pin needs a clip id and on (true or false)");
    auto rowid = parse_clip_id(*id);
    if (!rowid) return fail("No clip with the id " + *id);
    // Pinning keeps the clip: a time or a burn a rule gave it goes.
    Stmt update(host.db().handle(),
                *on ? "UPDATE clips SET extras = qf_extras(extras, 'pinned', 1, 'expires_ms', NULL, 'burn', 0) "
                      "WHERE rowid = ?"
                    : "UPDATE clips SET extras = qf_extras(extras, 'pinned', 0) WHERE rowid = ?");
    update.bind(1, *rowid).step();
    if (host.db().changes() == 0) return fail("No clip with the id " + *id);
    host.emit("clipsChanged");
    return ok();
}

}  // namespace

int64_t hash_kept(std::string_view kind, bool concealed, bool big, uint64_t hash) {
    // Its text, in the row, tells its hash (clip_hashes.h, bucket_of).
    if (kind != "image" && !concealed && !big) return 0;
    return stored_hash(kind, hash);
}

int64_t stored_hash(std::string_view kind, uint64_t hash) {
    if (kind == "image") return static_cast<int64_t>(hash);
    return static_cast<int32_t>(static_cast<uint32_t>(hash));
}

std::string add_picture_clip(Host& host, int width, int height, const CopySource& source, uint64_t hash, bool* added) {
    CopySource kept{first_chars(source.name, kSourceMaxChars), source.origin};
    Stored stored = store_copy(host.db(), host.now_ms(), "image", "", nullptr, false, kept, hash, width, height);
    if (added) *added = stored.added;
    host.emit("clipsChanged");
    return stored.id;
}

void forget_clip_count(Host& host) { host.state<ClipCount>() = ClipCount{}; }

void register_clip_methods(MethodTable& table) {
    table["copied"] = Method{handle_copied, Lane::Copy};
    table["ownWrite"] = handle_own_write;
    table["page"] = handle_page;
    table["count"] = handle_count;
    table["labels"] = handle_labels;
    table["drawerPage"] = handle_drawer_page;
    table["sources"] = handle_sources;
    table["use"] = handle_use;
    table["content"] = handle_content;
    table["clipHasFile"] = handle_clip_has_file;
    table["appOrigin"] = handle_app_origin;
    table["delete"] = handle_delete;
    table["pin"] = handle_pin;
    table["setBurn"] = handle_set_burn;
    table["replaceClipText"] = handle_replace_clip_text;
}

}  // namespace qf::host
