// SPDX-License-Identifier: MIT
// Spell checking: a checker for one language, made for one command call and
// dropped at its end. The neutral code (services/spelling.h) picks the
// language, cuts the text into words and decides which words are checked and
// how a replacement is used; this only answers for one word. The Linux class
// (platform/linux/gtk/enchant_spelling.h) uses enchant-2 with the installed
// dictionaries; tests use FakeSpelling (tests/fakes/fake_spelling.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qf {

class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // What the checker puts in place of `word` (UTF-8): its first guess when
    // it finds the word misspelled. Nothing when the word is spelled right,
    // when the checker has no guess, or when the check fails.
    virtual std::optional<std::string> replacement(const std::string& word) = 0;
};

class Spelling {
public:
    virtual ~Spelling() = default;

    // A checker for `language`, a tag such as "en-US" or "de-DE"; nothing
    // when no dictionary of that language is installed or it cannot be
    // loaded. Checkers made by separate calls may be used on separate
    // threads at once; one checker is used by one thread.
    virtual std::unique_ptr<SpellChecker> checker_for(const std::string& language) = 0;
};

}  // namespace qf
