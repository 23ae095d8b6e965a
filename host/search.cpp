// SPDX-License-Identifier: MIT
#include "search.h"

#include "text_kind.h"

namespace qf::host {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A word becomes one FTS5 string: inside double quotes every character is
// literal, and a double quote is written twice. So no word can change the
// query's structure.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

WordSearch parse_word_search(const std::string& query, bool first_line_only) {
    WordSearch search;
    const char* column = first_line_only ? "head" : "text";
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && is_blank(query[i])) ++i;
        size_t start = i;
        while (i < query.size() && !is_blank(query[i])) ++i;
        if (start == i) break;
        std::string word = query.substr(start, i - start);
        if (count_chars(word) >= kIndexedWordChars) {
            if (!search.match.empty()) search.match += " AND ";
            search.match += std::string(column) + " : " + quoted(word);
        } else {
            search.short_words.push_back(ascii_lower(word));
        }
    }
    return search;
}

}  // namespace qf::host
