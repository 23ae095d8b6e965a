// SPDX-License-Identifier: MIT
// Word search over the history. Each blank-separated word of the query must
// occur in the clip, as a part of a word or whole, without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf::host {

// The trigram index answers words of 3 or more characters; shorter words
// are checked against the text itself.
constexpr size_t kIndexedWordChars = 3;

struct WordSearch {
    // An FTS5 query of quoted phrases, bound as a parameter; empty when no
    // word is long enough for the index. It only narrows the candidates.
    std::string match;
    // Every word, case-folded: the test each row must pass (qf_has).
    std::vector<std::string> words;
    bool empty() const { return words.empty(); }
};

// `first_line_only` limits the search to each clip's first line.
WordSearch parse_word_search(const std::string& query, bool first_line_only);

// Lower-cases every character (Unicode simple case mapping).
std::string fold_case(std::string_view text);

// Registers qf_has(text, folded_word): 1 when the text holds the word,
// without regard to case.
class Db;
void register_search_functions(Db& db);

}  // namespace qf::host
