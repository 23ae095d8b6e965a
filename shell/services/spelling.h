// SPDX-License-Identifier: MIT
// Spell checking for the pages' Fix spelling action. `fix_spelling` answers
// the text with each misspelled word replaced by the checker's first guess,
// or nothing when nothing changed; `spelling_available` says whether a
// checker can be had at all. A checker is made for the user's language, else
// for English (United States), anew for each call (platform/spelling.h).
//
// The work is conservative: only ordinary words are checked. A word (a run
// of characters between white space) is skipped whole when it holds a number
// or one of the symbols of codes, addresses and paths, or a full stop once
// the punctuation at its ends is trimmed (abbreviations, file and host
// names). Its letters are cut into candidates (an apostrophe between two
// letters stays inside: "don't"), and a candidate is checked only when it
// has at least two letters and no capital after the first. Everything but
// the replaced candidates is copied byte for byte. At most
// kMaxSpellingCandidates are checked per call. Nothing is logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/app.h"

namespace qf {

inline constexpr std::string_view kNoSpellCheckerText = "No spell checker for this language";
// The checker's fallback language.
inline constexpr std::string_view kFallbackSpellingLanguage = "en-US";
// Bounds the work of one call on a very long text.
inline constexpr size_t kMaxSpellingCandidates = 20'000;

// A stretch of the text, in bytes.
struct WordSpan {
    size_t begin = 0;
    size_t end = 0;
};

// The user's language as a tag ("de-DE" for LANG=de_DE.UTF-8): the first
// set of LC_ALL, LC_MESSAGES and LANG, without its encoding and modifier;
// empty for none and for the "C" and "POSIX" locales.
std::string user_spelling_language(const Environment& env);

// The first `max` candidates of `text` that word_needs_check lets through,
// in text order: the words the checker is asked about.
std::vector<WordSpan> spelling_candidates(std::string_view text, size_t max = kMaxSpellingCandidates);

// Whether a candidate is checked: at least two letters, and none upper case
// after the first.
bool word_needs_check(std::string_view text, WordSpan span);

// A checker for the user's language, else for kFallbackSpellingLanguage;
// nothing when neither has one or the platform has no spelling.
std::unique_ptr<SpellChecker> create_spell_checker(const AppHandle& app);

// The corrected text, nothing when no replacement changed it, or
// kNoSpellCheckerText. Blocks while the dictionary loads: pool only.
Result<std::optional<std::string>> fix_spelling(const AppHandle& app, std::string_view text);

// Whether create_spell_checker makes a checker. Pool only.
bool spelling_available(const AppHandle& app);

}  // namespace qf
