// SPDX-License-Identifier: MIT
// The shell's own text lookup. The shell's few user-facing words (tray
// labels, notice cards) are written in English in the code; the drawer page
// hands over the current language's table (English text -> translation) and
// every text is looked up just before it is shown. While the table is empty
// (before the first hand-over, and in English) texts come back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

using TranslationTable = std::map<std::string, std::string, std::less<>>;

// Replaces the process-wide table whole; the old one is dropped. Thread-safe.
void replace_translation_table(TranslationTable table);

// The translation of `text`: the exact text first; else, when the text
// trimmed of Unicode white space is a key, the translation wrapped in the
// text's own leading and trailing white space; else `text` itself. Never
// fails; callable from any thread.
std::string localize(std::string_view text);

// One value for a template placeholder: strings as they are, integers in
// decimal.
class LocalizedValue {
public:
    LocalizedValue(std::string text) : m_text(std::move(text)) {}
    LocalizedValue(std::string_view text) : m_text(text) {}
    LocalizedValue(const char* text) : m_text(text) {}
    LocalizedValue(int n) : m_text(std::to_string(n)) {}
    LocalizedValue(long n) : m_text(std::to_string(n)) {}
    LocalizedValue(long long n) : m_text(std::to_string(n)) {}
    LocalizedValue(unsigned n) : m_text(std::to_string(n)) {}
    LocalizedValue(unsigned long n) : m_text(std::to_string(n)) {}
    LocalizedValue(unsigned long long n) : m_text(std::to_string(n)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// `localize`s the template, then fills "%@" with the values in order and
// "%<n>$@" with the n-th value (from 1; 0 or a number too large to read count
// as 1). A placeholder without a value shows nothing; any other "%" is copied.
// Values are inserted as they are, never scanned again. Never fails.
std::string format_localized(std::string_view templ, const std::vector<LocalizedValue>& values);

}  // namespace qf
