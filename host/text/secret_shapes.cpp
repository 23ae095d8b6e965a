// SPDX-License-Identifier: MIT
#include "text/secret_shapes.h"

#include <algorithm>
#include <array>
#include <string>

namespace qf::host {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_vowel(char c) {
    switch (c | 0x20) {
        case 'a': case 'e': case 'i': case 'o': case 'u': case 'y': return true;
        default: return false;
    }
}
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A piece of a name worth counting as a word: three letters or more, with a
// vowel and no five consonants in a row; an acronym of up to five capitals.
bool wordlike(std::string_view piece, bool capitals) {
    if (piece.size() < 3) return false;
    if (capitals && piece.size() <= 5) return true;
    size_t consonants = 0;
    bool vowel = false;
    for (char c : piece) {
        if (is_vowel(c)) {
            vowel = true;
            consonants = 0;
        } else if (++consonants >= 5) {
            return false;
        }
    }
    return vowel;
}

constexpr std::array<std::string_view, 10> kLabels = {"password", "passwd", "passcode", "pwd",    "secret",
                                                      "token",    "api key", "api_key", "apikey", "private key"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool looks_like_identifier(std::string_view word) {
    // Pieces as a name splits them: "XMLHttp" is "XML", "Http"; "user2" is
    // "user", "2"; '_' and '-' only join.
    size_t covered = 0, total = 0, short_pieces = 0;
    auto count = [&](std::string_view piece, bool capitals) {
        total += piece.size();
        if (wordlike(piece, capitals)) covered += piece.size();
        else if (piece.size() <= 2) ++short_pieces;
    };
    size_t i = 0;
    while (i < word.size()) {
        const size_t start = i;
        if (is_digit(word[i])) {
            while (i < word.size() && is_digit(word[i])) ++i;
            total += i - start;
        } else if (is_upper(word[i])) {
            size_t j = i;
            while (j < word.size() && is_upper(word[j])) ++j;
            const bool word_follows = j < word.size() && is_lower(word[j]);
            if (!word_follows) {
                count(word.substr(i, j - i), true);
                i = j;
                continue;
            }
            // The capitals before the last one are an acronym of their own;
            // the last one starts the word after them.
            if (j - i > 1) count(word.substr(i, j - 1 - i), true);
            i = j;
            while (i < word.size() && is_lower(word[i])) ++i;
            count(word.substr(j - 1, i - (j - 1)), false);
        } else if (is_lower(word[i])) {
            while (i < word.size() && is_lower(word[i])) ++i;
            count(word.substr(start, i - start), false);
        } else {
            ++i;
        }
    }
    return total > 0 && covered * 5 >= total * 4 && short_pieces <= 2;
}

std::vector<LabelledSecret> labelled_secrets(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(), lower);
    std::vector<LabelledSecret> out;
    for (std::string_view label : kLabels) {
        for (size_t at = low.find(label); at != std::string::npos; at = low.find(label, at + 1)) {
            size_t i = at + label.size();
            // More of the same name: "_access_key", then a closing quote.
            if (i < low.size() && low[i] == '_') {
                while (i < low.size() && (is_lower(low[i]) || is_digit(low[i]) || low[i] == '_')) ++i;
            }
            if (i < low.size() && (low[i] == '"' || low[i] == '\'')) ++i;
            while (i < low.size() && is_blank(low[i])) ++i;
            if (i >= low.size() || (low[i] != ':' && low[i] != '=')) continue;
            // A comparison ("password == x") assigns nothing.
            if (low[i] == '=' && i + 1 < low.size() && low[i + 1] == '=') continue;
            ++i;
            while (i < low.size() && is_blank(low[i])) ++i;
            size_t end = low.find_first_of("\r\n", i);
            if (end == std::string::npos) end = low.size();
            while (end > i && is_blank(low[end - 1])) --end;
            if (end == i) continue;
            out.push_back({label, text.substr(i, end - i)});
        }
    }
    return out;
}

bool is_password_label(std::string_view label) {
    return label == "password" || label == "passwd" || label == "passcode" || label == "pwd";
}

bool holds_address_password(std::string_view text) {
    for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        // The scheme before it: letters, digits, '+', '-', '.'.
        size_t scheme = at;
        while (scheme > 0) {
            const char c = text[scheme - 1];
            if (!(is_lower(c) || is_upper(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) break;
            --scheme;
        }
        if (scheme == at) continue;
        // The user part ends at the first '@' before the path starts.
        const size_t start = at + 3;
        const size_t stop = text.find_first_of("/?# \t\r\n", start);
        const std::string_view authority =
            text.substr(start, (stop == std::string_view::npos ? text.size() : stop) - start);
        const size_t user_end = authority.rfind('@');
        if (user_end == std::string_view::npos) continue;
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < user_end) return true;
    }
    return false;
}

const std::vector<std::string>& vault_rule_ids() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const SecretKind& kind : kSecretKinds) out.emplace_back(kind.id);
        return out;
    }();
    return ids;
}

}  // namespace qf::host
