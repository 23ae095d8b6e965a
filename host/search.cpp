// SPDX-License-Identifier: MIT
#include "search.h"

#include <sqlite3.h>

#include <cwctype>
#include <locale.h>

#include "db.h"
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

locale_t utf8_locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Decodes one UTF-8 sequence at text[i]; invalid bytes read as themselves.
char32_t decode(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + static_cast<size_t>(extra) >= text.size()) {
        ++i;
        return c;
    }
    char32_t value = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) value = (value << 6) | (byte(i + static_cast<size_t>(k)) & 0x3F);
    i += static_cast<size_t>(extra) + 1;
    return value;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void fold_into(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    locale_t locale = utf8_locale();
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++i;
            continue;
        }
        char32_t code = decode(text, i);
        if (locale) code = static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale));
        encode(code, out);
    }
}

void qf_has(sqlite3_context* context, int, sqlite3_value** args) {
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    auto* word = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    if (!text || !word) {
        sqlite3_result_int(context, 0);
        return;
    }
    std::string_view haystack(text, static_cast<size_t>(sqlite3_value_bytes(args[0])));
    std::string_view needle(word, static_cast<size_t>(sqlite3_value_bytes(args[1])));
    thread_local std::string folded;
    fold_into(haystack, folded);
    sqlite3_result_int(context, folded.find(needle) != std::string::npos ? 1 : 0);
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    fold_into(text, out);
    return out;
}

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
        // The index holds which trigrams each clip has, not where: it
        // narrows the candidates to clips with every trigram of the word,
        // and qf_has then checks the word itself.
        std::vector<size_t> starts;
        for (size_t k = 0; k < word.size(); ++k) {
            if ((static_cast<unsigned char>(word[k]) & 0xC0) != 0x80) starts.push_back(k);
        }
        starts.push_back(word.size());
        for (size_t k = 0; k + kIndexedWordChars < starts.size(); ++k) {
            if (!search.match.empty()) search.match += " AND ";
            search.match += std::string(column) + " : " +
                            quoted(word.substr(starts[k], starts[k + kIndexedWordChars] - starts[k]));
        }
        search.words.push_back(fold_case(word));
    }
    return search;
}

void register_search_functions(Db& db) {
    int rc = sqlite3_create_function_v2(db.handle(), "qf_has", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, qf_has,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw DbError{"cannot register the search function"};
}

}  // namespace qf::host
