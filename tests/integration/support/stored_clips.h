// SPDX-License-Identifier: MIT
// Reading the real host's store back, read-only, as an end-to-end test sees
// what a copy left behind.
#pragma once

#include <optional>
#include <string>

namespace qf::test {

// The newest clip: its kind, text, program name and picture width.
struct StoredClip {
    std::string kind, text, source;
    int width = 0;
};

// The newest clip in the store of the data folder `data_dir`, or nothing
// when the store cannot be read or holds no clip.
std::optional<StoredClip> newest_clip(const std::string& data_dir);

}  // namespace qf::test
