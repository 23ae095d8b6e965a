// SPDX-License-Identifier: MIT
#include "store/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "store/case_fold_table.h"
#include "common/utf8.h"
#include "store/db.h"
#include "base/prefault.h"
#include "store/query.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// The index's share of a query: a few trigrams spread over its words.
// Reading a trigram's doclist costs about as much as it holds clips (a
// syllable's trigram is in a tenth to a half of them), while the words
// themselves intersect fast: two words of middling use took 2.8 ms through
// their eight trigrams and 0.8 ms through four, for 253 candidates instead of
// 188. A query of 4,000 characters costs what a short one does. qf_match
// checks every word in full afterwards.
constexpr size_t kMaxIndexTerms = 4;
// Checking a candidate (its row found through clips_by_seq, its text
// matched) cost about as many instructions as reading 25 entries of a
// trigram's doclist, at 100,000 clips.
constexpr double kCheckPerEntry = 25.0;
constexpr size_t kMaxGramTerms = 64;
// Each short word's clips are estimated before their index is read (a few
// hundred texts checked): only this many of a query's are.
constexpr size_t kMaxShortWords = 4;
// Texts are folded and searched a block at a time, so a word found early in
// a 10 MB text ends the search there.
constexpr size_t kFoldBlockBytes = 64 * 1024;
// A big clip's bitmap holds about 8 bits per distinct trigram (one in eight
// set, so each trigram of a word halves the false candidates three times),
// within these bounds; at the top it maps each of the 2^24 byte trigrams to
// a bit of its own.
constexpr int kMinGramBits = 12;
constexpr int kMaxGramBits = 24;
constexpr uint32_t kGramHash = 0x9E3779B1u;

constexpr bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Search words are split at blanks, and a NUL in one cannot reach the index:
// no trigram of the index or of a query crosses either.
constexpr bool is_separator(char32_t c) { return c == 0 || is_blank(c); }

constexpr std::array<bool, 256> kSeparatorByte = [] {
    std::array<bool, 256> table{};
    for (char32_t c = 0; c < 0x80; ++c) table[c] = is_separator(c);
    return table;
}();

constexpr std::array<char, 128> kAsciiLower = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c) table[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return table;
}();

// The search reads text with Utf8Errors::kAsSpelled: a byte that starts no
// whole sequence reads as itself, and a surrogate or a value past U+10FFFF as
// the value it spells, which encode_utf8 writes back in the same bytes, so a
// fold never drops a byte of the text it folds.

// Writes the case folding of c (one to three characters) to out; answers how
// many. Full folding, so "Straße" and "STRASSE" read alike.
size_t fold_char(char32_t c, char32_t* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(kAsciiLower[c]);
        return 1;
    }
    const auto* end = std::end(kCaseFolds);
    const auto* found =
        std::lower_bound(std::begin(kCaseFolds), end, c, [](const CaseFold& f, char32_t code) { return f.from < code; });
    if (found == end || found->from != c) {
        out[0] = c;
        return 1;
    }
    size_t n = 0;
    while (n < 3 && found->to[n] != 0) {
        out[n] = found->to[n];
        ++n;
    }
    return n;
}

// Lower-cases eight ASCII bytes at once: each byte from 'A' to 'Z' gains
// 0x20. Only for words whose bytes are all below 0x80.
uint64_t lower_ascii8(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const uint64_t from_a = word + (0x80 - 'A') * kOnes;
    const uint64_t past_z = word + (0x80 - 'Z' - 1) * kOnes;
    return word | (((from_a & ~past_z) & (0x80 * kOnes)) >> 2);
}

// Appends the case-folded text to out.
void fold_append(std::string_view text, std::string& out) {
    size_t at = out.size();
    out.resize(at + text.size() + 8);
    char* to = out.data();
    const char* from = text.data();
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        if (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, from + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                word = lower_ascii8(word);
                std::memcpy(to + at, &word, 8);
                at += 8;
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(from[i]);
        if (c < 0x80) {
            to[at++] = kAsciiLower[c];
            ++i;
            continue;
        }
        char32_t folded[3];
        const size_t count = fold_char(next_code_point(text, i, Utf8Errors::kAsSpelled), folded);
        // A folded character may be longer than the original (up to three
        // characters): keep room for the rest of the text as it is plus one
        // more folding.
        if (out.size() - at < size - i + 16) {
            out.resize(at + (size - i) * 3 / 2 + 32);
            to = out.data();
        }
        for (size_t k = 0; k < count; ++k) at += encode_utf8(folded[k], to + at);
    }
    out.resize(at);
}

// Folds `text` a block of kFoldBlockBytes at a time, never splitting a
// character, appending each block's fold to `folded` and then calling
// `each()`, which answers whether to go on.
template <typename Each>
void fold_by_blocks(std::string_view text, std::string& folded, Each&& each) {
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + kFoldBlockBytes);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        fold_append(text.substr(at, end - at), folded);
        if (!each()) return;
        at = end;
    }
}

// Below this, a text is searched by its word's first byte: memmem sets up
// tables of its own for each call, which for a short text cost more than the
// search (a candidate's text is some 150 bytes).
constexpr size_t kShortHaystackBytes = 1024;

bool holds(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    if (haystack.size() > kShortHaystackBytes) {
        return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
    }
    const char* at = haystack.data();
    // The last place the word can begin.
    const char* last = haystack.data() + (haystack.size() - needle.size());
    while (at <= last) {
        at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<size_t>(last - at) + 1));
        if (!at) return false;
        if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) return true;
        ++at;
    }
    return false;
}

// True when the text holds every word (folded); words longest first.
bool holds_all(std::string_view text, const std::vector<std::string>& words, size_t longest) {
    thread_local std::string folded;
    folded.clear();
    if (text.size() <= kFoldBlockBytes) {
        fold_append(text, folded);
        for (const auto& word : words) {
            if (!holds(folded, word)) return false;
        }
        return true;
    }
    std::vector<bool> found(words.size(), false);
    size_t left = words.size();
    const size_t keep = longest > 0 ? longest - 1 : 0;
    bool all_found = false;
    fold_by_blocks(text, folded, [&] {
        for (size_t k = 0; k < words.size(); ++k) {
            if (!found[k] && holds(folded, words[k])) {
                found[k] = true;
                if (--left == 0) {
                    all_found = true;
                    return false;
                }
            }
        }
        // Only the tail a word could still run across is kept.
        if (folded.size() > keep) folded.erase(0, folded.size() - keep);
        return true;
    });
    return all_found;
}

std::string_view first_line_of(std::string_view text) {
    size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// A text argument's bytes as stored. sqlite3_value_text would copy a text
// bound without its terminating NUL to add one: 10 MB for a big clip.
std::string_view bytes_of(sqlite3_value* value) {
    const auto* raw = static_cast<const char*>(sqlite3_value_blob(value));
    return std::string_view(raw ? raw : "", static_cast<size_t>(sqlite3_value_bytes(value)));
}

struct PackedWords {
    std::vector<std::string> words;
    size_t longest = 0;
};

void qf_match(sqlite3_context* context, int, sqlite3_value** args) {
    auto* words = static_cast<PackedWords*>(sqlite3_get_auxdata(context, 1));
    if (!words) {
        auto parsed = std::make_unique<PackedWords>();
        auto* packed = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
        std::string_view rest(packed ? packed : "", static_cast<size_t>(sqlite3_value_bytes(args[1])));
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view word = rest.substr(0, end);
            if (!word.empty()) {
                parsed->words.emplace_back(word);
                parsed->longest = std::max(parsed->longest, word.size());
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        words = parsed.get();
        sqlite3_set_auxdata(context, 1, parsed.release(), [](void* p) { delete static_cast<PackedWords*>(p); });
        // SQLite may drop the data at once (out of memory): read it again.
        words = static_cast<PackedWords*>(sqlite3_get_auxdata(context, 1));
        if (!words) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    std::string_view text = bytes_of(args[0]);
    if (sqlite3_value_int(args[2]) != 0) text = first_line_of(text);
    sqlite3_result_int(context, holds_all(text, words->words, words->longest) ? 1 : 0);
}

uint32_t gram_slot(uint32_t gram, int bits) {
    return bits == kMaxGramBits ? gram : static_cast<uint32_t>(gram * kGramHash) >> (32 - bits);
}

// Feeds every byte trigram of the folded text that crosses no separator to
// `take(gram)`, gram = first << 16 | second << 8 | third. In UTF-8 no byte of
// a longer sequence equals a blank or NUL, so bytes tell separators apart.
template <typename Take>
void for_each_gram(std::string_view text, Take&& take) {
    thread_local std::string folded;
    uint32_t window = 0;
    int held = 0;
    folded.clear();
    fold_by_blocks(text, folded, [&] {
        for (char c : folded) {
            const auto byte = static_cast<unsigned char>(c);
            if (kSeparatorByte[byte]) {
                held = 0;
                continue;
            }
            window = ((window << 8) | byte) & 0xFFFFFF;
            if (++held >= 3) take(window);
        }
        folded.clear();
        return true;
    });
}

// The bit of an ASCII character (`second` 0x80: none) or pair in a
// text_pairs bitmap.
size_t pair_bit(unsigned char first, unsigned char second) {
    return second >= 0x80 ? 128 * 128 + first : first * 128u + second;
}

// Sets in `bits` (kTextPairsBytes) the ASCII characters and pairs of the
// folded text. The text is folded a block at a time as holds_all folds it,
// so every word it finds is here.
void add_pairs(std::string_view text, uint8_t* bits) {
    thread_local std::string folded;
    unsigned char previous = 0x80;
    auto set = [&](size_t bit) { bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7)); };
    folded.clear();
    fold_by_blocks(text, folded, [&] {
        for (char c : folded) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                set(pair_bit(byte, 0x80));
                if (previous < 0x80) set(pair_bit(previous, byte));
            }
            previous = byte;
        }
        folded.clear();
        return true;
    });
}

void qf_pairs_add(sqlite3_context* context, int, sqlite3_value** args) {
    std::string bits(kTextPairsBytes, '\0');
    const std::string_view stored = bytes_of(args[0]);
    if (stored.size() == kTextPairsBytes) bits.assign(stored);
    add_pairs(bytes_of(args[1]), reinterpret_cast<uint8_t*>(bits.data()));
    if (bits == stored) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_blob64(context, bits.data(), bits.size(), SQLITE_TRANSIENT);
    }
}

void qf_pairs_step(sqlite3_context* context, int, sqlite3_value** args) {
    auto* bits = static_cast<uint8_t*>(sqlite3_aggregate_context(context, static_cast<int>(kTextPairsBytes)));
    if (!bits) {
        sqlite3_result_error_nomem(context);
        return;
    }
    add_pairs(bytes_of(args[0]), bits);
}

void qf_pairs_final(sqlite3_context* context) {
    // Zeroed by SQLite when no row came.
    auto* bits = static_cast<uint8_t*>(sqlite3_aggregate_context(context, static_cast<int>(kTextPairsBytes)));
    if (!bits) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_blob64(context, bits, kTextPairsBytes, SQLITE_TRANSIENT);
}

// Calls `done(bytes, size)` with the bitmap of the text's trigrams.
template <typename Done>
void with_bitmap(std::string_view text, Done&& done) {
    // One bit per possible byte trigram: the exact set of the text's.
    thread_local std::vector<uint8_t> seen = [] {
        std::vector<uint8_t> bits(size_t{1} << (kMaxGramBits - 3));
        prefault(bits.data(), bits.size());
        return bits;
    }();
    thread_local std::vector<uint8_t> map;
    uint64_t distinct = 0;
    for_each_gram(text, [&](uint32_t gram) {
        uint8_t& cell = seen[gram >> 3];
        const uint8_t bit = static_cast<uint8_t>(1u << (gram & 7));
        if (!(cell & bit)) {
            cell |= bit;
            ++distinct;
        }
    });
    int bits = kMinGramBits;
    while (bits < kMaxGramBits && (uint64_t{1} << bits) < distinct * 8) ++bits;
    const uint8_t* result = seen.data();
    size_t size = seen.size();
    if (bits < kMaxGramBits) {
        map.assign(size_t{1} << (bits - 3), 0);
        for (size_t k = 0; k < seen.size(); k += 8) {
            uint64_t word;
            std::memcpy(&word, seen.data() + k, 8);
            while (word) {
                int low = std::countr_zero(word);
                word &= word - 1;
                const uint32_t slot = gram_slot(static_cast<uint32_t>(k * 8 + static_cast<size_t>(low)), bits);
                map[slot >> 3] |= static_cast<uint8_t>(1u << (slot & 7));
            }
        }
        result = map.data();
        size = map.size();
    }
    done(result, size);
    std::fill(seen.begin(), seen.end(), 0);
}

void qf_grams(sqlite3_context* context, int, sqlite3_value** args) {
    with_bitmap(bytes_of(args[0]), [&](const uint8_t* bytes, size_t size) {
        sqlite3_result_blob64(context, bytes, size, SQLITE_TRANSIENT);
    });
}

void qf_grams_hold(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* map = static_cast<const uint8_t*>(sqlite3_value_blob(args[0]));
    const size_t bytes = static_cast<size_t>(sqlite3_value_bytes(args[0]));
    // No bitmap (or none this code knows): the clip has to be checked.
    if (!map || bytes == 0 || !std::has_single_bit(bytes * 8)) {
        sqlite3_result_int(context, 1);
        return;
    }
    const int bits = std::countr_zero(bytes * 8);
    if (bits < kMinGramBits || bits > kMaxGramBits) {
        sqlite3_result_int(context, 1);
        return;
    }
    const auto* grams = static_cast<const uint8_t*>(sqlite3_value_blob(args[1]));
    const size_t count = static_cast<size_t>(sqlite3_value_bytes(args[1])) / 4;
    for (size_t k = 0; grams && k < count; ++k) {
        const uint32_t gram = grams[4 * k] | (grams[4 * k + 1] << 8) | (grams[4 * k + 2] << 16);
        const uint32_t slot = gram_slot(gram, bits);
        if (!(map[slot >> 3] & (1u << (slot & 7)))) {
            sqlite3_result_int(context, 0);
            return;
        }
    }
    sqlite3_result_int(context, 1);
}

// The tokenizer of clips_fts: every run of three characters, case-folded,
// that holds no blank and no NUL. Offsets are into the text as given.
// Every character and pair of characters of a text also begins some token,
// so a prefix query finds a word of one or two characters ("ab" *): a
// stretch between separators ends in a token of its last two characters
// and one of its last character, unless a trigram of the same text (or, for
// the last character, a pair's token) already begins with them: with
// detail=none such a token only repeats which clips hold that beginning,
// and leaving it out takes a sixth of the index. In a query, a word of one
// or two characters is one token.
int trigram_create(void*, const char**, int, Fts5Tokenizer** out) {
    static int instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void trigram_delete(Fts5Tokenizer*) {}

// A folded character's bytes as a number (no character of a token holds a
// NUL byte, so none reads as another).
uint32_t char_key(const char* bytes, size_t size) {
    uint32_t key = 0;
    std::memcpy(&key, bytes, std::min(size, sizeof key));
    return key;
}

int trigram_tokenize(Fts5Tokenizer*, void* context, int flags, const char* raw, int length,
                     int (*token)(void*, int, const char*, int, int, int)) {
    std::string_view text(raw ? raw : "", static_cast<size_t>(std::max(length, 0)));
    const bool document = (flags & FTS5_TOKENIZE_DOCUMENT) != 0;
    struct Char {
        char bytes[kMaxUtf8Bytes];
        size_t size;
        size_t start;
    };
    Char window[3];
    int held = 0;
    size_t run_end = 0;
    // The last `count` characters of the window as one token.
    auto emit = [&](int count, size_t end) {
        char gram[3 * kMaxUtf8Bytes];
        size_t size = 0;
        for (int k = 3 - count; k < 3; ++k) {
            std::memcpy(gram + size, window[k].bytes, window[k].size);
            size += window[k].size;
        }
        return token(context, 0, gram, static_cast<int>(size), static_cast<int>(window[3 - count].start),
                     static_cast<int>(end));
    };
    // A document's stretch ends are kept until its trigrams are all read.
    struct End {
        Char chars[2];
        int count;
        size_t end;
    };
    std::vector<End> ends;
    std::unordered_set<uint64_t> begun_pairs, begun_chars;
    auto end_run = [&] {
        int rc = SQLITE_OK;
        if (document) {
            if (held >= 2) ends.push_back({{window[1], window[2]}, 2, run_end});
            if (held == 1) ends.push_back({{window[2], window[2]}, 1, run_end});
        } else if (held > 0 && held < 3) {
            rc = emit(held, run_end);
        }
        held = 0;
        return rc;
    };
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t code = next_code_point(text, i, Utf8Errors::kAsSpelled);
        if (is_separator(code)) {
            if (int rc = end_run(); rc != SQLITE_OK) return rc;
            continue;
        }
        run_end = i;
        // A character may fold to several ("ß" to "ss"): each is one
        // character of the trigrams, all at the source character's place.
        char32_t folded[3];
        const size_t count = fold_char(code, folded);
        for (size_t k = 0; k < count; ++k) {
            window[0] = window[1];
            window[1] = window[2];
            window[2].size = encode_utf8(folded[k], window[2].bytes);
            window[2].start = start;
            if (++held < 3) continue;
            if (int rc = emit(3, i); rc != SQLITE_OK) return rc;
            if (document) {
                const uint64_t first = char_key(window[0].bytes, window[0].size);
                begun_chars.insert(first);
                begun_pairs.insert(first << 32 | char_key(window[1].bytes, window[1].size));
            }
        }
    }
    if (int rc = end_run(); rc != SQLITE_OK) return rc;
    // The stretches' end tokens that nothing else of the text begins with:
    // the pairs no trigram begins with, then the last characters that no
    // trigram or pair (written or not) begins with.
    std::unordered_set<uint64_t> done;
    for (const End& e : ends) {
        const uint64_t first = char_key(e.chars[0].bytes, e.chars[0].size);
        const uint64_t last = char_key(e.chars[1].bytes, e.chars[1].size);
        if (e.count == 2) {
            const uint64_t pair = first << 32 | last;
            begun_chars.insert(first);
            if (begun_pairs.count(pair) == 0 && done.insert(pair).second) {
                window[1] = e.chars[0];
                window[2] = e.chars[1];
                if (int rc = emit(2, e.end); rc != SQLITE_OK) return rc;
            }
        }
    }
    for (const End& e : ends) {
        const uint64_t last = char_key(e.chars[1].bytes, e.chars[1].size);
        if (begun_chars.count(last) == 0 && done.insert(last).second) {
            window[2] = e.chars[1];
            if (int rc = emit(1, e.end); rc != SQLITE_OK) return rc;
        }
    }
    return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return api;
}

// Picks at most `share` of the items, spread evenly from first to last.
std::vector<std::string> spread(const std::vector<std::string>& items, size_t share) {
    if (items.size() <= share) return items;
    std::vector<std::string> out;
    for (size_t k = 0; k < share; ++k) out.push_back(items[k * (items.size() - 1) / (share - 1 ? share - 1 : 1)]);
    return out;
}

// A term becomes one FTS5 string: inside double quotes every character is
// literal, and a double quote is written twice. So no word can change the
// query's structure.
std::string quoted(const std::string& term) {
    std::string out = "\"";
    for (char c : term) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Where each character trigram of a folded text that the index can hold
// begins, in order (by character), with the byte offsets of the characters.
struct CharGrams {
    std::vector<size_t> starts;  // each character's first byte, then the end
    std::vector<size_t> usable;  // the characters that begin such a trigram
    std::string_view gram(std::string_view text, size_t n) const {
        return text.substr(starts[usable[n]], starts[usable[n] + 3] - starts[usable[n]]);
    }
};

CharGrams char_grams(std::string_view text) {
    CharGrams out;
    std::vector<bool> separator;
    for (size_t i = 0; i < text.size();) {
        out.starts.push_back(i);
        separator.push_back(is_separator(next_code_point(text, i, Utf8Errors::kAsSpelled)));
    }
    out.starts.push_back(text.size());
    for (size_t k = 0; k + 3 < out.starts.size(); ++k) {
        if (!separator[k] && !separator[k + 1] && !separator[k + 2]) out.usable.push_back(k);
    }
    return out;
}

// The character trigrams of a folded word the index can hold, each once:
// those starting at every second character, and the last. Trigrams that
// overlap by one character narrow the candidates as well as all of them do
// (so the words' checks stay few), and every doclist fewer makes a search
// walk the index faster.
std::vector<std::string> index_terms(const std::string& word) {
    const CharGrams grams = char_grams(word);
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    size_t kept = 0;
    for (size_t n = 0; n < grams.usable.size(); ++n) {
        const size_t k = grams.usable[n];
        if (n > 0 && k < kept + 2 && n + 1 < grams.usable.size()) continue;
        kept = k;
        std::string term(grams.gram(word, n));
        if (seen.insert(term).second) terms.push_back(std::move(term));
    }
    return terms;
}

// A trigram's three characters as one number (21 bits each).
constexpr uint64_t kGramKeyMask = (uint64_t{1} << 63) - 1;
uint64_t gram_key(uint64_t key, char32_t c) { return ((key << 21) | (c & 0x1FFFFF)) & kGramKeyMask; }

// The byte trigrams of a folded word, as for_each_gram reads a text.
std::vector<std::string> gram_terms(const std::string& word) {
    std::vector<std::string> grams;
    std::unordered_set<uint32_t> seen;
    for_each_gram(word, [&](uint32_t gram) {
        if (!seen.insert(gram).second) return;
        grams.push_back({static_cast<char>(gram & 0xFF), static_cast<char>((gram >> 8) & 0xFF),
                         static_cast<char>((gram >> 16) & 0xFF), 0});
    });
    return grams;
}

// Takes up to `limit` distinct items in all, an even share from each list,
// so every word narrows the candidates.
std::vector<std::string> take_shares(const std::vector<std::vector<std::string>>& lists, size_t limit) {
    size_t nonempty = 0;
    for (const auto& list : lists) nonempty += list.empty() ? 0 : 1;
    if (nonempty == 0) return {};
    const size_t share = std::max<size_t>(1, limit / nonempty);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& list : lists) {
        for (auto& item : spread(list, share)) {
            if (out.size() == limit) return out;
            if (seen.insert(item).second) out.push_back(std::move(item));
        }
    }
    return out;
}

}  // namespace

GramSample::GramSample() : m_holding(size_t{1} << kSlotBits, 0), m_last_text(size_t{1} << kSlotBits, 0) {}

size_t GramSample::slot(uint64_t key) {
    // Every bit of the key moves the high bits the slot is taken from.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<size_t>(key >> (64 - kSlotBits));
}

void GramSample::add(std::string_view text) {
    if (m_texts == kMaxTexts) return;
    // Texts are numbered from 1: a slot counts each text once.
    const auto number = static_cast<uint16_t>(++m_texts);
    thread_local std::string folded;
    folded.clear();
    fold_append(text, folded);
    uint64_t key = 0;
    int held = 0;
    for (size_t i = 0; i < folded.size();) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        const char32_t c = byte < 0x80 ? (++i, byte) : next_code_point(folded, i, Utf8Errors::kAsSpelled);
        if (is_separator(c)) {
            held = 0;
            continue;
        }
        key = gram_key(key, c);
        if (++held < 3) continue;
        const size_t at = slot(key);
        if (m_last_text[at] != number) {
            m_last_text[at] = number;
            ++m_holding[at];
        }
    }
}

uint32_t GramSample::holding(std::string_view gram) const {
    uint64_t key = 0;
    for (size_t i = 0; i < gram.size();) key = gram_key(key, next_code_point(gram, i, Utf8Errors::kAsSpelled));
    return m_holding[slot(key)];
}

std::string rarest_match(const WordSearch& search, const GramSample& sample) {
    if (sample.texts() == 0 || search.match.empty()) return search.match;
    // The share of the sample's texts holding a trigram, never quite 0: one
    // the sample lacks is still somewhere, now and then.
    const auto share = [&](std::string_view gram) {
        return (sample.holding(gram) + 0.5) / (static_cast<double>(sample.texts()) + 1.0);
    };
    struct Word {
        std::vector<std::pair<double, std::string>> grams;  // rarest first
    };
    std::vector<Word> words;
    for (const auto& word : search.words) {
        const CharGrams grams = char_grams(word);
        Word w;
        std::unordered_set<std::string_view> seen;
        for (size_t n = 0; n < grams.usable.size(); ++n) {
            const std::string_view gram = grams.gram(word, n);
            if (seen.insert(gram).second) w.grams.emplace_back(share(gram), std::string(gram));
        }
        if (w.grams.empty()) continue;
        std::stable_sort(w.grams.begin(), w.grams.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        words.push_back(std::move(w));
    }
    if (words.empty()) return search.match;
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.grams[0].first < b.grams[0].first; });
    // Each word's rarest trigram, the rarest words first, while the next one
    // still pays: reading a doclist costs about as much per clip it lists as
    // a check costs per kCheckPerEntry, so a term is worth its doclist (a
    // share p of the clips) while it rules out more candidates than
    // p / kCheckPerEntry of all clips. Different words are taken to appear
    // independently; the trigrams of one word do not, so a word gives one.
    std::vector<std::string> terms;
    std::unordered_set<std::string> taken;
    double candidates = 1.0;
    for (const Word& w : words) {
        if (terms.size() == kMaxIndexTerms) break;
        const auto& [p, gram] = w.grams[0];
        if (!terms.empty() && candidates * (1.0 - p) <= p / kCheckPerEntry) break;
        if (!taken.insert(gram).second) continue;
        terms.push_back(gram);
        candidates *= p;
    }
    // One trigram alone leaves many clips that hold it in other words (one
    // in four or five of its clips held the word, in a history of prose):
    // its word's next rarest narrows them at a small cost.
    if (terms.size() == 1) {
        for (const auto& [p, gram] : words[0].grams) {
            if (taken.insert(gram).second) {
                terms.push_back(gram);
                break;
            }
        }
    }
    std::string match;
    for (const auto& term : terms) {
        if (!match.empty()) match += " AND ";
        match += quoted(term);
    }
    return match;
}

std::string trigram_bitmap(std::string_view text) {
    std::string out;
    with_bitmap(text, [&](const uint8_t* bytes, size_t size) { out.assign(reinterpret_cast<const char*>(bytes), size); });
    return out;
}

std::string trigram_bitmap_beside(std::string_view text, const std::function<void()>& meanwhile) {
    // One thread that stays: its bitmap table (2 MiB, thread_local) is made
    // once, not for every text.
    struct Maker {
        std::mutex lock;
        std::condition_variable wake;
        std::function<void()> job;
        bool busy = false;
        std::thread thread{[this] {
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock guard(lock);
                    wake.wait(guard, [&] { return static_cast<bool>(job); });
                    next = std::move(job);
                    job = nullptr;
                }
                next();
                {
                    std::lock_guard guard(lock);
                    busy = false;
                }
                wake.notify_all();
            }
        }};
    };
    static Maker* maker = [] {
        auto* made = new Maker;  // never ends: the host's other threads may still use it at exit
        made->thread.detach();
        return made;
    }();
    static std::mutex one_at_a_time;
    std::lock_guard turn(one_at_a_time);

    std::string grams;
    std::exception_ptr failed;
    {
        std::lock_guard guard(maker->lock);
        maker->busy = true;
        maker->job = [&] {
            try {
                grams = trigram_bitmap(text);
            } catch (...) {
                failed = std::current_exception();
            }
        };
    }
    maker->wake.notify_all();
    std::exception_ptr meanwhile_failed;
    try {
        meanwhile();
    } catch (...) {
        meanwhile_failed = std::current_exception();
    }
    {
        std::unique_lock guard(maker->lock);
        maker->wake.wait(guard, [&] { return !maker->busy; });
    }
    if (meanwhile_failed) std::rethrow_exception(meanwhile_failed);
    if (failed) std::rethrow_exception(failed);
    return grams;
}

bool text_pairs_may_hold(std::string_view bitmap, std::string_view word) {
    if (bitmap.size() != kTextPairsBytes || word.empty() || word.size() > 2) return true;
    const auto first = static_cast<unsigned char>(word[0]);
    const auto second = static_cast<unsigned char>(word.size() == 2 ? word[1] : 0x80);
    if (first >= 0x80 || (word.size() == 2 && second >= 0x80)) return true;
    const size_t bit = pair_bit(first, second);
    return (static_cast<unsigned char>(bitmap[bit >> 3]) >> (bit & 7)) & 1;
}

std::string fold_case(std::string_view text) {
    std::string out;
    fold_append(text, out);
    return out;
}

WordSearch parse_word_search(std::string_view query) {
    WordSearch search;
    if (count_chars(query) > kMaxQueryChars) {
        search.problem = "The search is too long: at most 4,000 characters";
        return search;
    }
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < query.size();) {
        while (i < query.size() && is_blank(static_cast<unsigned char>(query[i]))) ++i;
        size_t start = i;
        while (i < query.size() && !is_blank(static_cast<unsigned char>(query[i]))) ++i;
        if (start == i) break;
        std::string word = fold_case(query.substr(start, i - start));
        if (seen.insert(word).second) search.words.push_back(std::move(word));
    }
    // The longest words rule out the most clips: qf_match tries them first.
    std::stable_sort(search.words.begin(), search.words.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::vector<std::string>> terms, grams;
    for (const auto& word : search.words) {
        if (!search.packed.empty()) search.packed += '\n';
        search.packed += word;
        terms.push_back(index_terms(word));
        grams.push_back(gram_terms(word));
    }
    for (const auto& term : take_shares(terms, kMaxIndexTerms)) {
        if (!search.match.empty()) search.match += " AND ";
        search.match += quoted(term);
    }
    for (const auto& gram : take_shares(grams, kMaxGramTerms)) search.grams += gram;
    for (const auto& word : search.words) {
        if (search.short_words.size() == kMaxShortWords) break;
        size_t chars = 0;
        bool separator = false;
        for (size_t i = 0; i < word.size(); ++chars) {
            // The read must run for every character, or i stops moving.
            const bool here = is_separator(next_code_point(word, i, Utf8Errors::kAsSpelled));
            separator = separator || here;
        }
        if (chars <= 2 && !separator) search.short_words.push_back({word, quoted(word) + " *"});
    }
    return search;
}

void register_search_functions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    bool ok = sqlite3_create_function_v2(db, "qf_match", 3, flags, nullptr, qf_match, nullptr, nullptr, nullptr) ==
                  SQLITE_OK &&
              sqlite3_create_function_v2(db, "qf_grams", 1, flags, nullptr, qf_grams, nullptr, nullptr, nullptr) ==
                  SQLITE_OK &&
              sqlite3_create_function_v2(db, "qf_grams_hold", 2, flags, nullptr, qf_grams_hold, nullptr, nullptr,
                                         nullptr) == SQLITE_OK &&
              sqlite3_create_function_v2(db, "qf_pairs_add", 2, flags, nullptr, qf_pairs_add, nullptr, nullptr,
                                         nullptr) == SQLITE_OK &&
              sqlite3_create_function_v2(db, "qf_pairs", 1, flags, nullptr, nullptr, qf_pairs_step, qf_pairs_final,
                                         nullptr) == SQLITE_OK;
    if (!ok) throw DbError{"cannot register the search functions"};
    register_query_functions(db);
    fts5_api* api = fts5_of(db);
    static fts5_tokenizer tokenizer = {trigram_create, trigram_delete, trigram_tokenize};
    if (!api || api->xCreateTokenizer(api, "qf_trigram", nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        throw DbError{"cannot register the search tokenizer"};
    }
}

}  // namespace qf::host
