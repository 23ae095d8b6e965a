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

// The clips whose stored hash (clips.hash) falls in the same bucket as
// `stored_hash`, lowest id first: the only clips that can hold that hash.
std::vector<int64_t> clips_in_bucket(Db& db, int64_t stored_hash);

// qf_ids_add(ids, id) and qf_ids_drop(ids, id): the packed ids with `id`
// put in or taken out (ids NULL: none); and qf_ids(id), the packed ids of
// a group's rows.
void register_hash_functions(sqlite3* db);

}  // namespace qf::host
