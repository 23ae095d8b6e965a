// SPDX-License-Identifier: MIT
// How a copy finds its earlier clip: the clips grouped by the low bits of
// their stored hash (kHashBucketBits) in `clip_hashes`, one row a bucket
// holding its clips' ids, rather than an index entry a clip. An entry of
// `clips_by_hash` took about 14 bytes; a clip's id in its bucket takes 2 or
// 3. A bucket is only where to look: its clips' hashes and contents are
// compared in their rows. The store's triggers keep the buckets (db.cpp),
// through the functions registered here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

struct sqlite3;

namespace qf::host {

// 16,384 buckets: about six clips each at 100,000 clips.
constexpr int kHashBucketBits = 14;
constexpr int64_t kHashBucketMask = (int64_t{1} << kHashBucketBits) - 1;

// The ids of a bucket as stored: rising, each as its difference from the one
// before (the first from 0), 7 bits a byte, the high bit set on every byte
// but a number's last. Empty for no id.
std::string pack_ids(const std::vector<int64_t>& rising);

// The ids packed in `bytes`, rising. Throws DbError when they cannot be read.
std::vector<int64_t> unpack_ids(std::string_view bytes);

// The clips whose hash falls in the same bucket as `stored_hash`, lowest id
// first: the only clips that can hold that hash (each row's, or for a row
// that keeps 0, its text's).
std::vector<int64_t> clips_in_bucket(Db& db, int64_t stored_hash);

// The hash a text's row keeps for it: its content hash's low 32 bits,
// sign-extended (clips.h's stored_hash for every kind but a picture).
int64_t text_hash(std::string_view kind, std::string_view text);

// A row's bucket. A row whose text is in it and is its content keeps the
// hash 0 (no byte of the row): its hash is that text's, text_hash. Every
// other row (a picture, a private copy, a big text in parts) keeps its hash.
int64_t bucket_of(int64_t stored_hash, std::string_view kind, std::string_view text);

// qf_ids_add(ids, id) and qf_ids_drop(ids, id): the packed ids with `id`
// put in or taken out (ids NULL: none); qf_ids(id), the packed ids of a
// group's rows; qf_text_hash(kind, text) and qf_bucket(hash, kind, text), as
// text_hash and bucket_of.
void register_hash_functions(sqlite3* db);

}  // namespace qf::host
