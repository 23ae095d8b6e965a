// SPDX-License-Identifier: MIT
// Word search over the history. Each blank-separated word of the query must
// occur in the clip, as a part of a word or whole, without regard to case.
//
// How the store answers it fast:
// - clips of up to kIndexedTextBytes are in a trigram index (clips_fts, keyed
//   by -seq, so a newest-first search walks it forwards and stops at a
//   page). Its tokenizer (qf_trigram) folds case and leaves out every
//   trigram that holds a blank or NUL: a search word never holds one, so the
//   index keeps only what a search can ask for. It also ends each stretch
//   between blanks with its last two characters and its last one, so that a
//   word of one or two characters is found by a prefix query.
// - bigger clips carry a bitmap of their byte trigrams instead (clip_grams,
//   qf_grams), keyed by the clip's id: written in milliseconds, never touched
//   when a copy renews the clip.
// Both only narrow the candidates; qf_match then checks the words themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qf::host {

// Texts of more UTF-8 bytes than this stay out of the trigram index. Fixed
// by the schema (the lean layout's migration: its triggers and partial index
// say 65536).
constexpr int64_t kIndexedTextBytes = 65536;

// A longer query is refused with an error: every search stays in
// milliseconds.
constexpr size_t kMaxQueryChars = 4000;

struct WordSearch {
    // Why the query cannot be searched (too long); empty when it can.
    std::string problem;
    // The distinct words, case-folded, longest first.
    std::vector<std::string> words;
    // The words joined by "\n", the form qf_match takes.
    std::string packed;
    // An FTS5 query for clips_fts: a few distinct trigrams spread over
    // the words, each quoted, all required. Empty when no word has three
    // characters.
    std::string match;
    // The words' byte trigrams for qf_grams_hold (4 bytes each, bounded).
    std::string grams;
    // The first few words of one or two characters (which the trigrams
    // cannot find), each with the FTS5 prefix query that finds the clips of
    // clips_fts holding it.
    struct Short {
        std::string word;
        std::string match;
    };
    std::vector<Short> short_words;
    bool empty() const { return words.empty(); }
    bool indexed() const { return !match.empty(); }
};

WordSearch parse_word_search(std::string_view query);

// How many of a sample of texts hold each character trigram the index can
// hold, counted in a table of hashed slots (256 KiB): two trigrams may now
// and then share a count.
class GramSample {
public:
    GramSample();
    // Folds the text and counts each of its trigrams once.
    void add(std::string_view text);
    size_t texts() const { return m_texts; }
    // How many of the texts held the folded trigram.
    uint32_t holding(std::string_view gram) const;

private:
    static constexpr int kSlotBits = 16;
    static constexpr size_t kMaxTexts = 65535;
    static size_t slot(uint64_t key);
    std::vector<uint16_t> m_holding;
    std::vector<uint16_t> m_last_text;
    size_t m_texts = 0;
};

// WordSearch::match made of the rarest trigrams by the sample: each word's
// rarest, rarest words first, while the candidates they leave are worth one
// more doclist. Reading a doclist costs what it lists, so the rarest
// trigrams walk the index fastest; qf_match checks every word in full
// whichever are chosen, so the answers are the same. The match as it was
// when the sample is empty.
std::string rarest_match(const WordSearch& search, const GramSample& sample);

// The trigram bitmap of a big clip's text, as qf_grams makes it.
std::string trigram_bitmap(std::string_view text);
// The same bitmap, made on a thread of its own while `meanwhile` runs on the
// caller's (a big text's bitmap and its write take about as long, and
// neither needs the other). Answers once both are done; an error of either
// is thrown after both ended.
std::string trigram_bitmap_beside(std::string_view text, const std::function<void()>& meanwhile);

// Case-folds every character: Unicode full case folding ("ß" reads "ss"),
// except that "İ" reads a plain "i" (case_fold_table.h).
std::string fold_case(std::string_view text);

// Words of one or two characters are too short for the trigram index. The
// store keeps, in one bitmap (the table text_pairs), every ASCII character
// and pair of ASCII characters that the folded texts of its clips of up to
// kIndexedTextBytes ever held: a short word that it lacks is in none of
// them. Bits are only ever added (a deleted clip's stay), so it can tell a
// word is nowhere, never that it is somewhere.
constexpr size_t kTextPairsBytes = (128 * 128 + 128) / 8;
// False when the bitmap shows that no such clip holds the folded word, which
// must be of one or two ASCII bytes; true otherwise.
bool text_pairs_may_hold(std::string_view bitmap, std::string_view word);

// Registers on one connection the functions and the tokenizer the schema and
// the searches use:
//   qf_trigram            the tokenizer of clips_fts;
//   qf_match(text, packed, first_line_only)
//                         1 when the text (or its first line) holds every word;
//   qf_grams(text)        the trigram bitmap of a big clip;
//   qf_grams_hold(bits, grams)
//                         0 when the bitmap lacks one of the trigrams (1 when
//                         there is no bitmap: the clip must be checked).
//   qf_pairs_add(bitmap, text)
//                         the text_pairs bitmap with the text's pairs added,
//                         NULL when it held them all;
//   qf_pairs(text)        (aggregate) the text_pairs bitmap of the texts.
// Throws DbError when SQLite refuses.
void register_search_functions(sqlite3* db);

}  // namespace qf::host
