// SPDX-License-Identifier: MIT
// Unicode properties (Alphabetic, Uppercase, the Number categories) come
// from ICU; white space is the shared White_Space table (common/utf8.h).
#include "services/spelling.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/utf8.h"

namespace qf {
namespace {

// Symbols that mark a word as a code, an address, a path or a formula: such
// a word is not checked at all.
constexpr std::u32string_view kExcludingSymbols = U"@/\\_=:#<>{}[]|~`$%^*+";
// Punctuation trimmed from both ends of a word before it is looked at.
constexpr std::u32string_view kTrimmedPunctuation = U".,;:!?()\"'\u201C\u201D\u2018\u2019\u00AB\u00BB";

struct Char {
    char32_t cp;
    size_t begin;
    size_t end;
};

// The character at byte `pos`; a byte that is not UTF-8 stands alone as
// U+FFFD, which is neither a letter nor a number nor white space.
Char char_at(std::string_view text, size_t pos) {
    if (const auto point = code_point_at(text, pos)) return {point->cp, pos, pos + point->length};
    return {U'\uFFFD', pos, pos + 1};
}

// The character that ends at byte `end` (> floor), read no further back than `floor`.
Char char_before(std::string_view text, size_t end, size_t floor) {
    size_t begin = end - 1;
    while (begin > floor && end - begin < 4 && !starts_character(text[begin])) --begin;
    const Char c = char_at(text, begin);
    return c.end == end ? c : Char{U'\uFFFD', end - 1, end};
}

bool is_letter(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
bool is_upper(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)); }
bool is_numeric(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0; }
bool is_apostrophe(char32_t cp) { return cp == U'\'' || cp == U'\u2019'; }
bool is_in(std::u32string_view set, char32_t cp) { return set.find(cp) != std::u32string_view::npos; }

// Hands each candidate of the word text[first, last) to `take`, which
// answers false to stop; answers false when stopped.
template <class Take>
bool word_candidates(std::string_view text, size_t first, size_t last, Take&& take) {
    for (size_t pos = first; pos < last;) {
        const Char c = char_at(text, pos);
        if (is_numeric(c.cp) || is_in(kExcludingSymbols, c.cp)) return true;
        pos = c.end;
    }
    while (first < last) {
        const Char c = char_at(text, first);
        if (!is_in(kTrimmedPunctuation, c.cp)) break;
        first = c.end;
    }
    while (last > first) {
        const Char c = char_before(text, last, first);
        if (!is_in(kTrimmedPunctuation, c.cp)) break;
        last = c.begin;
    }
    // A full stop is ASCII: no byte of a longer sequence can look like one.
    if (text.substr(first, last - first).find('.') != std::string_view::npos) return true;
    for (size_t pos = first; pos < last;) {
        const Char start = char_at(text, pos);
        pos = start.end;
        if (!is_letter(start.cp)) continue;
        size_t run_end = start.end;
        while (pos < last) {
            const Char c = char_at(text, pos);
            if (is_letter(c.cp)) {
                run_end = pos = c.end;
                continue;
            }
            // An apostrophe between two letters stays inside the run.
            if (!is_apostrophe(c.cp) || c.end >= last || !is_letter(char_at(text, c.end).cp)) break;
            pos = c.end;
        }
        if (!take(WordSpan{start.begin, run_end})) return false;
        pos = run_end;
    }
    return true;
}

}  // namespace

std::string user_spelling_language(const Environment& env) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env.get(name); value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "";
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

std::vector<WordSpan> spelling_candidates(std::string_view text, size_t max) {
    std::vector<WordSpan> out;
    if (max == 0) return out;
    const auto take = [&](WordSpan span) {
        if (word_needs_check(text, span)) out.push_back(span);
        return out.size() < max;
    };
    for (size_t pos = 0; pos < text.size();) {
        const Char c = char_at(text, pos);
        if (is_white_space(c.cp)) {
            pos = c.end;
            continue;
        }
        size_t word_end = c.end;
        while (word_end < text.size()) {
            const Char next = char_at(text, word_end);
            if (is_white_space(next.cp)) break;
            word_end = next.end;
        }
        if (!word_candidates(text, pos, word_end, take)) break;
        pos = word_end;
    }
    return out;
}

bool word_needs_check(std::string_view text, WordSpan span) {
    size_t letters = 0;
    for (size_t pos = span.begin; pos < span.end;) {
        const Char c = char_at(text, pos);
        pos = c.end;
        if (!is_letter(c.cp)) continue;
        if (letters > 0 && is_upper(c.cp)) return false;
        ++letters;
    }
    return letters >= 2;
}

std::unique_ptr<SpellChecker> create_spell_checker(const AppHandle& app) {
    Spelling* spelling = app->platform.spelling;
    if (!spelling) return nullptr;
    std::vector<std::string> languages;
    if (app->platform.environment) languages.push_back(user_spelling_language(*app->platform.environment));
    languages.emplace_back(kFallbackSpellingLanguage);
    for (const std::string& language : languages) {
        if (language.empty()) continue;
        if (auto checker = spelling->checker_for(language)) return checker;
    }
    return nullptr;
}

Result<std::optional<std::string>> fix_spelling(const AppHandle& app, std::string_view text) {
    auto checker = create_spell_checker(app);
    if (!checker) return Error{std::string(kNoSpellCheckerText)};
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const WordSpan& span : spelling_candidates(text, kMaxSpellingCandidates)) {
        const std::string word(text.substr(span.begin, span.end - span.begin));
        const auto replacement = checker->replacement(word);
        if (!replacement || replacement->empty() || *replacement == word) continue;
        out.append(text.substr(copied, span.begin - copied));
        out.append(*replacement);
        copied = span.end;
    }
    out.append(text.substr(copied));
    if (out == text) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
}

bool spelling_available(const AppHandle& app) { return create_spell_checker(app) != nullptr; }

}  // namespace qf
