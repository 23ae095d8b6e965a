// SPDX-License-Identifier: MIT
#include "store/clip_hashes.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "text/text_kind.h"

namespace qf::host {

// For the ids 5 and 300 the steps are 5 and 295. 5 fits one byte, 05; 295 is 2 * 128 + 39, written
// low bits first as A7 02. The ids must be positive and strictly rising: a repeated one writes a
// step of 0, which unpack_ids refuses, and a lower one wraps the unsigned subtraction.
std::string pack_ids(const std::vector<int64_t>& rising) {
    std::string out;
    uint64_t last = 0;
    for (int64_t id : rising) {
        uint64_t step = static_cast<uint64_t>(id) - last;
        last = static_cast<uint64_t>(id);
        while (step >= 0x80) {
            out += static_cast<char>((step & 0x7f) | 0x80);
            step >>= 7;
        }
        out += static_cast<char>(step);
    }
    return out;
}

std::vector<int64_t> unpack_ids(std::string_view bytes) {
    std::vector<int64_t> out;
    uint64_t last = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        uint64_t step = 0;
        int shift = 0;
        // Tested before every read, so a number cut off at the end of the bytes throws rather than
        // reading past them, and `shift` stays below 64, beyond which the shift is undefined.
        for (;;) {
            // A clip's id is positive and below 2^63: ten bytes hold any.
            if (at >= bytes.size() || shift > 63) throw DbError{"a bucket of clips cannot be read"};
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            step |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) break;
            shift += 7;
        }
        last += step;
        // Refuses a repeated id, a first id of 0 and a sum above INT64_MAX, none of which pack_ids
        // writes from positive, rising ids.
        if ((!out.empty() && step == 0) || last == 0 || last > static_cast<uint64_t>(INT64_MAX)) {
            throw DbError{"a bucket of clips cannot be read"};
        }
        out.push_back(static_cast<int64_t>(last));
    }
    return out;
}

// The cast to int32_t extends the sign: low bits FFFFFFFE give -2. The migration that shortened
// the stored hashes does the same in SQL, and the two must agree for old rows to be found.
int64_t text_hash(std::string_view kind, std::string_view text) {
    return static_cast<int32_t>(static_cast<uint32_t>(content_hash(kind, text)));
}

// The mask brings a negative hash into 0 to 16383 as well: -2 gives 16382. A text whose own hash
// is 0 lands in bucket 0 either way.
int64_t bucket_of(int64_t stored_hash, std::string_view kind, std::string_view text) {
    return (stored_hash == 0 ? text_hash(kind, text) : stored_hash) & kHashBucketMask;
}

// Expects the content's real hash: the 0 a row may keep in its place would look in bucket 0. No
// row means no clips, as the triggers delete a bucket once it is empty. The ids are unpacked
// before the statement that owns the bytes goes.
std::vector<int64_t> clips_in_bucket(Db& db, int64_t stored_hash) {
    Stmt bucket(db.handle(), "SELECT ids FROM clip_hashes WHERE bucket = ?");
    bucket.bind(1, stored_hash & kHashBucketMask);
    if (!bucket.step()) return {};
    return unpack_ids(bucket.text_view_at(0));
}

namespace {

// SQLite answers a null pointer for a blob of no bytes, hence the "". The view points into
// SQLite's value and is used only within the call.
std::string_view blob_of(sqlite3_value* value) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(value))};
}

// No ids give an empty blob, not NULL: the triggers compare with x'' to find the buckets to
// delete.
void result_ids(sqlite3_context* context, const std::vector<int64_t>& ids) {
    const std::string packed = pack_ids(ids);
    sqlite3_result_blob64(context, packed.data(), packed.size(), SQLITE_TRANSIENT);
}

// qf_ids_add(ids, id) / qf_ids_drop(ids, id).
template <bool kAdd>
void qf_ids_change(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) <= 0) {
        sqlite3_result_error(context, "a clip's id is a positive number", -1);
        return;
    }
    const int64_t id = sqlite3_value_int64(argv[1]);
    // unpack_ids may throw, and a DbError must not pass through SQLite's C code, so it becomes the
    // statement's error.
    try {
        std::vector<int64_t> ids =
            sqlite3_value_type(argv[0]) == SQLITE_NULL ? std::vector<int64_t>{} : unpack_ids(blob_of(argv[0]));
        // Finds the id's place in the rising list. Adding an id already there, or dropping one
        // that is not, leaves the list as it was.
        auto at = std::lower_bound(ids.begin(), ids.end(), id);
        const bool there = at != ids.end() && *at == id;
        if (kAdd && !there) ids.insert(at, id);
        if (!kAdd && there) ids.erase(at);
        result_ids(context, ids);
    } catch (const DbError& e) {
        sqlite3_result_error(context, e.text.c_str(), -1);
    }
}

// qf_ids(id) over a group: its ids packed.
void qf_ids_step(sqlite3_context* context, int, sqlite3_value** argv) {
    // SQLite hands every row of a group the same memory, zeroed at first, so a null pointer in it
    // means no list has been made yet.
    auto** ids = static_cast<std::vector<int64_t>**>(sqlite3_aggregate_context(context, sizeof(void*)));
    if (!ids) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER || sqlite3_value_int64(argv[0]) <= 0) {
        sqlite3_result_error(context, "a clip's id is a positive number", -1);
        return;
    }
    if (!*ids) *ids = new std::vector<int64_t>();
    (*ids)->push_back(sqlite3_value_int64(argv[0]));
}

// Takes over the list that qf_ids_step allocated, so it is freed here.
void qf_ids_final(sqlite3_context* context) {
    // A size of 0 allocates nothing: the answer is null when no row was stepped, and the result is
    // then an empty blob.
    auto** ids = static_cast<std::vector<int64_t>**>(sqlite3_aggregate_context(context, 0));
    std::unique_ptr<std::vector<int64_t>> owned(ids ? *ids : nullptr);
    std::vector<int64_t> rising = owned ? std::move(*owned) : std::vector<int64_t>{};
    // A group's rows come in no promised order, while pack_ids needs them rising and without
    // repeats.
    std::sort(rising.begin(), rising.end());
    rising.erase(std::unique(rising.begin(), rising.end()), rising.end());
    result_ids(context, rising);
}

// The text is asked for before its length, since that call may convert the value and so change its
// byte count.
std::string_view text_of(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {text ? text : "", static_cast<size_t>(sqlite3_value_bytes(value))};
}

void qf_text_hash(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int64(context, text_hash(text_of(argv[0]), text_of(argv[1])));
}

// The text-based path is what lets the triggers find the bucket of a row that keeps 0.
void qf_bucket(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        sqlite3_result_error(context, "qf_bucket: a hash is a number", -1);
        return;
    }
    const int64_t hash = sqlite3_value_int64(argv[0]);
    // The kind and text are read only for a row that keeps no hash.
    sqlite3_result_int64(context, hash != 0 ? hash & kHashBucketMask
                                            : bucket_of(0, text_of(argv[1]), text_of(argv[2])));
}

}  // namespace

// Must run before the migrations, which call these functions themselves and in the triggers they
// create. qf_ids is an aggregate, so it passes a step and a final function in place of a plain
// one. The chain stops at the first failure, so the message read below is that one's.
void register_hash_functions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(db, "qf_ids_add", 2, flags, nullptr, qf_ids_change<true>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_ids_drop", 2, flags, nullptr, qf_ids_change<false>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_ids", 1, flags, nullptr, nullptr, qf_ids_step, qf_ids_final, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_text_hash", 2, flags, nullptr, qf_text_hash, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_function_v2(db, "qf_bucket", 3, flags, nullptr, qf_bucket, nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        throw DbError{"cannot register the hash buckets' functions: " + std::string(sqlite3_errmsg(db))};
    }
}

}  // namespace qf::host
