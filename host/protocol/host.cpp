// SPDX-License-Identifier: MIT
#include "protocol/host.h"

#include <filesystem>
#include <iostream>

#include <sqlite3.h>
#ifdef __linux__
#include <malloc.h>
#endif

#include "store/big_texts.h"
#include "common/utf8.h"
#include "base/json_reader.h"

namespace qf::host {

// Holds the host's lock and marks this thread as its holder.
class HostLock {
public:
    explicit HostLock(Host& host) : m_host(host) {
        ++m_host.m_waiting;
        m_host.m_lock.lock();
        --m_host.m_waiting;
        m_host.m_holder = std::this_thread::get_id();
    }
    ~HostLock() {
        m_host.m_holder = std::thread::id();
        m_host.m_lock.unlock();
    }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

    // Lets the lock this thread holds go for its own life, then takes it
    // back. The events raised before stay the request's, ahead of those its
    // work raises; the requests answered meanwhile take only their own.
    class LetGo {
    public:
        explicit LetGo(Host& host) : m_host(host) {
            m_held.swap(m_host.m_events);
            m_host.m_holder = std::thread::id();
            m_host.m_lock.unlock();
        }
        ~LetGo() {
            m_host.m_lock.lock();
            m_host.m_holder = std::this_thread::get_id();
            m_held.insert(m_held.end(), m_host.m_events.begin(), m_host.m_events.end());
            m_host.m_events.swap(m_held);
        }
        LetGo(const LetGo&) = delete;
        LetGo& operator=(const LetGo&) = delete;

    private:
        Host& m_host;
        std::vector<Json> m_held;
    };

private:
    Host& m_host;
};

namespace {

// At most this many free pages (8 MiB) go back to the file system at each
// checkpoint, so no one pass holds the write lock for long.
constexpr int kFreePagesPerCheckpoint = 2048;
// How long a step of run_unlocked lets the requests waiting for the lock go
// first: a short pause, a few times over, so a steady stream of requests
// cannot hold the long job back for good either.
constexpr auto kTurnYield = std::chrono::microseconds(200);
constexpr int kTurnYields = 50;

void log_host(const std::string& text) { std::cerr << "[host] " << text << std::endl; }

// Replies are written by hand around the id's own text, in the key order
// nlohmann's objects keep ("error", "id", "result"), so the id comes back
// exactly as it was sent: 1.0 stays 1.0 and 18446744073709551617 stays exact.
std::string error_line(const std::string& id, const std::string& text) {
    return "{\"error\":" + dump_line(Json(text)) + ",\"id\":" + id + "}";
}

}  // namespace

std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string store_updating_line(int from, int to) {
    return dump_line(Json{{"event", "storeUpdating"}, {"from", from}, {"to", to}});
}

void append_json_string(std::string& out, std::string_view text) {
    // Broken UTF-8 (never sent by the pages, only left by an old store) is
    // repaired first, each broken sequence one U+FFFD.
    if (!is_valid_utf8(text)) {
        append_json_string(out, replace_invalid_utf8(text));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // the start of the run not written yet
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

std::string result_line(const std::string& id, Outcome&& outcome) {
    const std::string head = "{\"id\":" + id + ",\"result\":";
    if (!outcome.text) return head + dump_line(outcome.result) + "}";
    // The line is made in the answer's own buffer: a second buffer the size
    // of a 1.6 MB list costs more in fresh pages than the move does.
    std::string line = std::move(*outcome.text);
    line.reserve(line.size() + head.size() + 1);
    line.insert(0, head);
    line += '}';
    return line;
}

std::string result_json_text(const Outcome& outcome) { return outcome.text ? *outcome.text : dump_line(outcome.result); }

Json result_value(const Outcome& outcome) { return outcome.text ? Json::parse(*outcome.text) : outcome.result; }

std::optional<std::string> param_string(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> param_bool(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<int64_t> param_int(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<uint64_t> param_uint(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

bool has_param(const Json& params, const char* key) {
    return params.is_object() && params.contains(key) && !params.at(key).is_null();
}

std::unique_ptr<Host> Host::open(HostOptions options, Registry registry, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(options.data_dir, ec);
    if (ec) {
        error = "cannot create the data folder " + options.data_dir + ": " + ec.message();
        return nullptr;
    }
    std::string path = (std::filesystem::path(options.data_dir) / "quillfern.db").string();
    auto db = Db::open(path, error, std::nullopt, options.store_update);
    if (!db) return nullptr;
    if (!options.now_ms) {
        options.now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    auto startups = std::move(registry.startups);
    std::unique_ptr<Host> host(new Host(std::move(options), std::move(registry), std::move(*db), std::move(path)));
    try {
        // Parts of a big text whose store stopped midway belong to no clip.
        drop_orphan_parts(host->db());
        for (const auto& startup : startups) startup(*host);
    } catch (const DbError& e) {
        error = e.text;
        return nullptr;
    }
    return host;
}

Host::Host(HostOptions options, Registry registry, Db db, std::string db_path)
    : m_options(std::move(options)),
      m_db(std::move(db)),
      m_db_path(std::move(db_path)),
      m_methods(std::move(registry.methods)),
      m_ticks(std::move(registry.ticks)) {
    m_last_request_ms = now_ms();
}

void Host::emit(std::string name, Json fields) {
    fields["event"] = std::move(name);
    m_events.push_back(std::move(fields));
}

std::vector<Json> Host::take_events() {
    std::vector<Json> events;
    events.swap(m_events);
    return events;
}

Outcome Host::call(const std::string& method, const Json& params) {
    auto it = m_methods.find(method);
    if (it == m_methods.end()) return fail("Unknown method: " + method);
    try {
        return it->second.run(*this, params);
    } catch (const DbError& e) {
        // The savepoint of the failed method has rolled its writes back, so
        // nothing it announced happened.
        m_events.clear();
        log_host(method + " failed: " + e.text);
        return fail("The store failed: " + e.text);
    } catch (const Json::exception& e) {
        m_events.clear();
        return fail(std::string("Bad parameters: ") + e.what());
    } catch (const std::exception& e) {
        // Nothing may stop the host: the shell never starts it again.
        m_events.clear();
        log_host(method + " failed: " + e.what());
        return fail(std::string("The host failed: ") + e.what());
    }
}

void Host::run_unlocked(const std::function<void(Db&, const WriteTurn&)>& work) {
    if (m_holder.load() != std::this_thread::get_id()) {
        work(m_db, [](const std::function<void()>& step) { step(); });
        return;
    }
    HostLock::LetGo let_go(*this);
    std::lock_guard side(m_side_lock);
    Db& db = side_db();
    struct Release {
        Db& db;
        // The pages of a big text leave the cache with the work.
        ~Release() { sqlite3_db_release_memory(db.handle()); }
    } release{db};
    const WriteTurn turn = [this](const std::function<void()>& step) {
        // A mutex hands itself to whoever asks first once let go: without
        // this wait a long run of steps could keep the requests out.
        for (int i = 0; m_waiting.load() > 0 && i < kTurnYields; ++i) std::this_thread::sleep_for(kTurnYield);
        HostLock lock(*this);
        step();
    };
    work(db, turn);
}

void Host::without_lock(const std::function<void()>& work) {
    if (m_holder.load() != std::this_thread::get_id()) {
        work();
        return;
    }
    HostLock::LetGo let_go(*this);
    work();
}

Db& Host::side_db() {
    if (!m_side_db) {
        std::string error;
        auto opened = Db::open(m_db_path, error);
        if (!opened) throw DbError{"cannot open a second connection: " + error};
        m_side_db.emplace(std::move(*opened));
        // Its commits copy nothing into the store: checkpoint() does that
        // after the answer.
        m_side_db->exec("PRAGMA wal_autocheckpoint=0");
    }
    return *m_side_db;
}

void Host::defer_checkpoints() {
    std::lock_guard side(m_side_lock);
    HostLock lock(*this);
    // Opened before any request: opening writes the store's header, and
    // under copies that never pause that write waited out the busy time,
    // and the checkpoints with it. A store that refuses it now is tried
    // again at the first checkpoint.
    try {
        side_db();
    } catch (const DbError& e) {
        log_host("cannot open the checkpoints' connection: " + e.text);
    }
    m_db.exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_wal_hook(m_db.handle(), &Host::after_commit, this);
}

int Host::after_commit(void* host, sqlite3*, const char*, int) {
    Host& self = *static_cast<Host*>(host);
    // The request's commit is done and its writer holds the host's lock, so
    // no other copy is in the way; a checkpoint or read in progress is, and
    // then a later commit tries again (without waiting: the request's
    // answer waits on this).
    if (self.m_restart_owed.load()) {
        try {
            if (self.m_db.restart_journal(0)) self.m_restart_owed = false;
        } catch (const DbError& e) {
            log_host("checkpoint failed: " + e.text);
        } catch (...) {
            // Nothing may leave a callback SQLite called; the next commit tries again.
        }
    }
    return SQLITE_OK;
}

void Host::checkpoint() {
    try {
        std::lock_guard side(m_side_lock);
        Db& db = side_db();
        if (!db.checkpoint_journal()) m_restart_owed = true;
        db.give_back_free_pages(kFreePagesPerCheckpoint);
        sqlite3_db_release_memory(db.handle());
    } catch (const DbError& e) {
        log_host("checkpoint failed: " + e.text);
    }
}

namespace {

// The method a request line names: a plain scan for "method" and the text
// after it; a line that writes the key another way is simply served in turn.
std::string_view method_named(std::string_view line) {
    size_t at = line.find("\"method\"");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < line.size() && (line[at] == ' ' || line[at] == ':' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '"') return {};
    const size_t end = line.find('"', at + 1);
    if (end == std::string_view::npos) return {};
    return line.substr(at + 1, end - at - 1);
}

}  // namespace

Lane Host::lane_of(std::string_view line) const {
    const auto it = m_methods.find(method_named(line));
    return it == m_methods.end() ? Lane::Inline : it->second.lane;
}

namespace {

// Strings from this size on are read in place (a copy of 64 KiB of text or
// more, as the line protocol's big lane takes them).
constexpr size_t kInPlaceBytes = 64 * 1024;

}  // namespace

std::vector<std::string> Host::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return {};
    // Read outside the lock: a 50 MB line takes a while, and the reader
    // neither recurses nor builds what is nested too deep.
    return serve(read_json(line, kMaxRequestDepth));
}

std::vector<std::string> Host::handle_line(char* line, size_t size) {
    if (std::string_view(line, size).find_first_not_of(" \t\r") == std::string_view::npos) return {};
    return serve(read_json_in_place(line, size, kMaxRequestDepth, kInPlaceBytes));
}

std::optional<std::string_view> Host::text_in_place(const Json& node) const {
    if (!m_in_place) return std::nullopt;
    for (const auto& [held, text] : *m_in_place) {
        if (held == &node) return text;
    }
    return std::nullopt;
}

std::vector<std::string> Host::serve(JsonRead read) {
    std::vector<std::string> out;
    std::optional<std::string> id;
    if (read.id_text && *read.id_text != "null") id = std::move(read.id_text);
    if (!read.problem.empty()) {
        if (id) {
            out.push_back(error_line(*id, read.problem));
        } else {
            log_host("dropped a line without a readable id: " + read.problem);
        }
        return out;
    }
    const Json& request = read.value;
    if (!request.is_object()) {
        log_host("dropped a line that is not a JSON object");
        return out;
    }
    auto method_it = request.find("method");
    if (method_it == request.end() || !method_it->is_string()) {
        if (id) {
            out.push_back(error_line(*id, "The request has no method"));
        } else {
            log_host("dropped a request without id or method");
        }
        return out;
    }
    static const Json kNoParams;
    auto params_it = request.find("params");
    const Json& params = params_it == request.end() ? kNoParams : *params_it;
    // Its own copy: the method's node may be one of those filled in below.
    std::string method = method_it->get<std::string>();
    // Only the copies' lane takes its big strings in place.
    const auto known = m_methods.find(method);
    if (!read.in_place.empty() && (known == m_methods.end() || known->second.lane != Lane::Copy)) {
        for (auto& [node, text] : read.in_place) {
            if (node == &*method_it) method = text;
            *node = std::string(text);
        }
        read.in_place.clear();
    }
    HostLock lock(*this);
    m_in_place = &read.in_place;
    Outcome outcome = call(method, params);
    m_in_place = nullptr;
    m_last_request_ms = now_ms();
    m_quiet_released = false;
    if (id) {
        out.push_back(outcome.error ? error_line(*id, *outcome.error) : result_line(*id, std::move(outcome)));
    } else if (outcome.error) {
        log_host(method + " without id failed: " + *outcome.error);
    }
    for (auto& event : take_events()) out.push_back(dump_line(event));
    return out;
}

std::vector<std::string> Host::tick() {
    std::vector<std::string> out;
    HostLock lock(*this);
    try {
        for (const auto& tick : m_ticks) tick(*this);
    } catch (const DbError& e) {
        m_events.clear();
        log_host("timed work failed: " + e.text);
    }
    release_when_quiet();
    for (auto& event : take_events()) out.push_back(dump_line(event));
    return out;
}

void Host::release_when_quiet() {
    if (m_quiet_released || now_ms() - m_last_request_ms < kQuietReleaseMs) return;
    m_quiet_released = true;
    // The cache (up to 16 MiB) pays off within a burst of requests (typing a
    // search, an opening's rows); between bursts the pages come back from the
    // file system's cache in microseconds, so an idle host holds none.
    sqlite3_db_release_memory(m_db.handle());
#ifdef __GLIBC__
    // The freed pages lie between live blocks, where the heap keeps them.
    malloc_trim(0);
#endif
}

}  // namespace qf::host
