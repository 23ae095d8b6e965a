// SPDX-License-Identifier: MIT
// Word search over the history. Each blank-separated word of the query must
// occur in the clip, as a part of a word or whole, without regard to case.
#pragma once

#include <string>
#include <vector>

namespace qf::host {

// The trigram index answers words of 3 or more characters; shorter words
// are checked against the text itself.
constexpr size_t kIndexedWordChars = 3;

struct WordSearch {
    // An FTS5 query of quoted phrases, bound as a parameter; empty when no
    // word is long enough for the index.
    std::string match;
    // Words too short for the index, lower-cased (ASCII).
    std::vector<std::string> short_words;
    bool empty() const { return match.empty() && short_words.empty(); }
};

// `first_line_only` limits the search to each clip's first line.
WordSearch parse_word_search(const std::string& query, bool first_line_only);

}  // namespace qf::host
