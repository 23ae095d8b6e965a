// SPDX-License-Identifier: MIT
// The host: its store, the method table, the line protocol and its events.
// Every method lives in the folder of its domain, whose header declares the
// register_*_methods function that puts it in a method table; registry.cpp,
// above every domain, gathers them and the domains' timed work into the
// Registry a host is opened with. What a domain keeps between requests
// stays in its file too (Host::state).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/big_texts.h"
#include "store/db.h"
#include "base/json_reader.h"

namespace qf::host {

using Json = nlohmann::json;

// What a handler answers: a result, or an error text for the caller.
// A method whose answer is big (the notes list) may hand it over already
// written as compact JSON in `text`, `result` then null: building the same
// answer as objects first costs more than the rest of its work.
struct Outcome {
    Json result;
    std::optional<std::string> error;
    std::optional<std::string> text;
};

inline Outcome ok(Json result = nullptr) { return Outcome{std::move(result), std::nullopt, std::nullopt}; }
inline Outcome ok_text(std::string json) { return Outcome{nullptr, std::nullopt, std::move(json)}; }
inline Outcome fail(std::string text) { return Outcome{nullptr, std::move(text), std::nullopt}; }

struct HostOptions {
    std::string data_dir;
    std::string app_version;
    // Unix milliseconds; tests hand in a clock they move themselves.
    std::function<int64_t()> now_ms;
    // What one search may read of big texts (big_texts.h); tests lower it.
    size_t search_big_text_bytes = kSearchBigTextBytes;
    // A search whose filters or short words leave at most this many clips
    // checks only those (clips.cpp); tests set -1 to check every clip.
    int64_t search_few_clips = 5000;
    // The daily update check (updates.cpp): only the host program runs it,
    // so benchmarks and in-process tests never reach the network.
    bool daily_update_check = false;
    // What a chosen backup may unpack to beyond 100 times its own size
    // (backup.cpp): a zip bomb is refused before it is read. Tests lower it.
    uint64_t backup_unpacked_bytes = 256ull * 1024 * 1024;
    // Told while an older store is brought up to date as the host opens
    // (Db::open): the host program writes `storeUpdating` lines with it.
    UpdateProgress store_update{};
};

class Host;
using Handler = std::function<Outcome(Host&, const Json& params)>;

// Where the line protocol serves a method's requests, so that the others are
// answered while a slow one works.
enum class Lane {
    // In turn, as they are read.
    Inline,
    // Work that grows with a clip's text or waits on a server, done with the
    // host's lock let go.
    Aside,
    // Seconds on a large history (backups): one after the other.
    Long,
    // Copies, in the order they came: the capture rules may work on one for
    // up to a second with the lock let go. Their big text is read in place.
    Copy,
};

// A method as its domain registers it: what it does and where it is served.
struct Method {
    Method() = default;
    template <class F>
        requires std::is_constructible_v<Handler, F>
    Method(F run, Lane lane = Lane::Inline) : run(std::move(run)), lane(lane) {}
    Handler run;
    Lane lane = Lane::Inline;
};
using MethodTable = std::map<std::string, Method, std::less<>>;

// What the domains hand a host as it opens: their methods, the work each does
// once the store is ready, and their timed work, each list in the order it
// runs.
struct Registry {
    MethodTable methods;
    std::vector<std::function<void(Host&)>> startups;
    std::vector<std::function<void(Host&)>> ticks;
};

// Requests nested deeper than this are answered with an error: nothing of
// them is built, so no recursion over them can run out of stack.
constexpr size_t kMaxRequestDepth = 256;

class Host {
public:
    static std::unique_ptr<Host> open(HostOptions options, Registry registry, std::string& error);

    // One input line in, the output lines (the reply, then the events the
    // request raised) out. Never throws; a bad line answers an error when its
    // id can be read, else it is logged and dropped. The reply echoes the
    // request's id exactly as it was written.
    //
    // Safe to call from several threads at once: the line is read outside
    // the host's lock and the method runs under it, so the methods never run
    // side by side, except for the work a method hands to run_unlocked.
    std::vector<std::string> handle_line(std::string_view line);
    // The same for a line the caller owns and lets the host write into: the
    // big strings of the copies' lane are decoded in place instead of copied
    // (read_json_in_place), the other methods read them as usual.
    std::vector<std::string> handle_line(char* line, size_t size);

    // The lane of the method a request line names, as its domain registered
    // it (Inline for a line that names none the host knows). Reads only the
    // table, which no one changes once the host is open: any thread may ask.
    Lane lane_of(std::string_view line) const;

    // Periodic work independent of requests (a timed pause running out): the
    // registry's ticks, in order. Answers the event lines it raised. Takes the
    // host's lock too.
    std::vector<std::string> tick();

    // In-process entry for benchmarks and tests, and for a method calling
    // another: runs one method directly, without taking the lock.
    Outcome call(const std::string& method, const Json& params);
    std::vector<Json> take_events();

    // For a method whose work grows with its input (writing a 10 MB text):
    // runs `work` with the host's lock let go, on a store connection of its
    // own, so the other requests are answered meanwhile, then takes the lock
    // back. `work` may touch nothing of the host but the connection it gets.
    // Its writes go in short steps through the turn it gets: each step runs
    // under the host's lock, after the requests already waiting for it, so
    // no request finds the store's write lock taken by `work`.
    // When the caller does not hold the lock (in-process use), it simply
    // runs `work` on db(), each step at once.
    void run_unlocked(const std::function<void(Db&, const WriteTurn&)>& work);
    // For work that touches nothing of the host and no store at all (a
    // user's patterns on a copy): runs `work` with the host's lock let go, so
    // other requests are answered meanwhile, then takes the lock back. The
    // events raised before stay this request's. Without the lock held (in-
    // process use) it simply runs `work`.
    void without_lock(const std::function<void()>& work);

    // For the line protocol's loop: from now on the journal is copied into
    // the store only by checkpoint(), never inside a request's commit (after
    // a 50 MB copy that copying takes seconds). In-process use keeps
    // SQLite's own checkpoints.
    void defer_checkpoints();
    // Copies the journal into the store on the second connection, without
    // the host's lock: requests are answered meanwhile. Gives back some of
    // the file's free pages too.
    void checkpoint();

    // After this long with no request, tick() gives the store connection's
    // page cache back, and the heap the cache freed, once per quiet spell.
    static constexpr int64_t kQuietReleaseMs = 3000;

    // For handlers.
    Db& db() { return m_db; }
    const HostOptions& options() const { return m_options; }
    int64_t now_ms() const { return m_options.now_ms(); }
    void emit(std::string name, Json fields = Json::object());
    // The text of a string parameter the request's reading left in place
    // (handle_line with a writable line), else nothing: the node then holds
    // the text itself. Only `copied` reads its text this way.
    std::optional<std::string_view> text_in_place(const Json& node) const;
    // What a domain keeps between requests while the host runs, and never
    // stores: an object of a type of the domain's own file (in its unnamed
    // namespace, so no two domains share one), made on first use and kept as
    // long as the host. Only methods reach it, so the host's lock guards it as
    // it guards the store (run_unlocked's work never touches it).
    template <typename State>
    State& state() {
        std::shared_ptr<void>& held = m_states[std::type_index(typeid(State))];
        if (!held) held = std::make_shared<State>();
        return *static_cast<State*>(held.get());
    }

private:
    std::vector<std::string> serve(JsonRead read);
    friend class HostLock;
    Host(HostOptions options, Registry registry, Db db, std::string db_path);
    HostOptions m_options;
    Db m_db;
    std::string m_db_path;
    MethodTable m_methods;
    std::vector<std::function<void(Host&)>> m_ticks;
    // When the last request was answered, and whether the cache went back since.
    int64_t m_last_request_ms = 0;
    bool m_quiet_released = false;
    void release_when_quiet();
    std::vector<Json> m_events;
    const std::vector<std::pair<Json*, std::string_view>>* m_in_place = nullptr;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    // The lock every method runs under, and the thread holding it.
    std::mutex m_lock;
    std::atomic<std::thread::id> m_holder;
    // Threads waiting for m_lock: a step of run_unlocked lets them go first.
    std::atomic<int> m_waiting{0};
    // The connection of run_unlocked and checkpoint(), opened when first
    // needed (side_db(), with m_side_lock held).
    Db& side_db();
    std::mutex m_side_lock;
    std::optional<Db> m_side_db;
    // Set when checkpoint() could not start the journal again: copies that
    // never pause left it no moment. The next commit on m_db does it then.
    std::atomic<bool> m_restart_owed{false};
    static int after_commit(void* host, sqlite3* db, const char* schema, int journal_pages);
};

// Parameter reads shared by the handlers. Each answers nothing when the key
// is missing or has another type; `params` may be any JSON value.
std::optional<std::string> param_string(const Json& params, const char* key);
std::optional<bool> param_bool(const Json& params, const char* key);
std::optional<int64_t> param_int(const Json& params, const char* key);
std::optional<uint64_t> param_uint(const Json& params, const char* key);
bool has_param(const Json& params, const char* key);


// Compact JSON that never throws: invalid UTF-8 becomes U+FFFD.
std::string dump_line(const Json& value);
// The line the host writes, before any answer, while it brings a store of
// schema `from` up to `to`: {"event":"storeUpdating","from":..,"to":..}.
std::string store_updating_line(int from, int to);
// Appends `text` as a JSON string, written as dump_line writes one.
void append_json_string(std::string& out, std::string_view text);
// An outcome's result as compact JSON, whichever form the method gave it in.
std::string result_json_text(const Outcome& outcome);
// The protocol's answer line to request `id` (its JSON text as sent).
std::string result_line(const std::string& id, Outcome&& outcome);
// An outcome's result as a value, for in-process callers.
Json result_value(const Outcome& outcome);

}  // namespace qf::host
