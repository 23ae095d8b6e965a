// SPDX-License-Identifier: MIT
// The history: storing copies, the rows of a page, and the methods that act
// on one clip (use, content, delete, pin).
#pragma once

#include <string>

#include "protocol/host.h"

namespace qf::host {

struct CopySource {
    std::string name;    // display name, at most 64 characters
    std::string origin;  // executable path
};

// The form of a content hash in clips.hash: for a text, its low 32 bits,
// sign-extended (SQLite writes them in 4 bytes), since the hash only finds the
// candidates and their texts are compared. A picture has no text to compare:
// its whole 64-bit hash tells it apart.
int64_t stored_hash(std::string_view kind, uint64_t hash);

// What a new row keeps in clips.hash: 0 for a text in its row that is its
// content (its hash is that text's), else stored_hash.
int64_t hash_kept(std::string_view kind, bool concealed, bool big, uint64_t hash);

// Stores a picture clip with no picture text yet and answers its id; `added`
// (when given) says whether the clip is new rather than the same picture
// copied again. The picture file itself (<data-dir>/items/<id>.png) is
// written by its caller.
std::string add_picture_clip(Host& host, int width, int height, const CopySource& source, uint64_t content_hash,
                             bool* added = nullptr);

// Drops the kept number of clips: for a change of the store that SQLite's
// change counters do not see (a restore through the backup API).
void forget_clip_count(Host& host);

void register_clip_methods(MethodTable& table);

}  // namespace qf::host
