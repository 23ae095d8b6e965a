// SPDX-License-Identifier: MIT
#include "text/picture_finds.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "text/text_kind.h"

namespace qf::host {

namespace {

// Finds links, emails, phone numbers, card numbers, secrets, dates and street addresses in plain
// text by scanning it by hand, and builds two kinds of result from them. smart_items turns the
// finds a reader can act on into items in reading order; redaction_covers runs the finders for
// private data over recognised lines and maps their finds back to boxes on the picture. The
// finders share no state and return half-open byte ranges into the text they were given, so two
// finders may claim the same bytes and their callers settle that. The character tests know ASCII
// alone: a byte of a longer UTF-8 character is neither letter, digit nor blank.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Changes ASCII capitals alone, so other bytes have to match exactly in the comparisons built on
// it.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal takes no end for b and would read past a shorter
// one.
bool equals_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The size test comes first: without it the subtraction would wrap round for a tail longer than
// the text.
bool ends_with_ci(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && equals_ci(text.substr(text.size() - tail.size()), tail);
}

// A letter or digit just before `at` glues a find to the word it stands in.
bool glued_before(std::string_view text, size_t at) {
    return at > 0 && (is_digit(text[at - 1]) || is_alpha(text[at - 1]));
}
// `at` is the end of a find, one past its last character; at the end of the text nothing can be
// glued to it.
bool glued_after(std::string_view text, size_t at) {
    return at < text.size() && (is_digit(text[at]) || is_alpha(text[at]));
}

size_t count_digits(std::string_view text) { return static_cast<size_t>(std::count_if(text.begin(), text.end(), is_digit)); }

// The words of a text, split at blanks, with where each stands.
struct Word {
    size_t begin, end;
};
std::vector<Word> words_of(std::string_view text) {
    std::vector<Word> words;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const size_t begin = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        // Blanks at the end of the text leave an empty stretch, which is no word: "ab  cd " gives
        // {0,2} and {4,6}. Callers rely on words not being empty.
        if (i > begin) words.push_back({begin, i});
    }
    return words;
}

bool is_local_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.'; }

}  // namespace

// Digits in groups joined by single spaces, dashes, dots or brackets,
// perhaps after a "+": 7 to 15 of them. A date (2026-12-14) or a decimal
// number is none.
std::vector<Span> find_phones(std::string_view text) {
    std::vector<Span> found;
    for (size_t i = 0; i < text.size();) {
        const bool plus = text[i] == '+';
        if ((!is_digit(text[i]) && !plus && text[i] != '(') || glued_before(text, i)) {
            ++i;
            continue;
        }
        size_t digits = 0, end = i + 1;
        // Digits per group. A find that opens with "+" or "(" starts with a count of 0, and a
        // joiner next to a bracket leaves another; the zeros are dropped before the groups are
        // judged.
        std::vector<size_t> groups{0};
        if (is_digit(text[i])) {
            digits = 1;
            groups.back() = 1;
        }
        bool separated = false;
        while (end < text.size()) {
            const char c = text[end];
            if (is_digit(c)) {
                ++digits;
                ++groups.back();
                ++end;
                continue;
            }
            const bool joiner = c == ' ' || c == '-' || c == '.' || c == '(' || c == ')';
            // A joiner belongs to the number when more of the number follows it, so a full stop or
            // blank after the last digit stays outside the find.
            if (!joiner || end + 1 >= text.size()) break;
            const char next = text[end + 1];
            // The last case lets a bracket and a space stand together: in "(030) 123 4567" the ")"
            // is followed by a space and then a digit. Two spaces in a row end the number.
            if (!is_digit(next) && next != '(' && !(c == ')' && next == ' ' && end + 2 < text.size() && is_digit(text[end + 2])))
                break;
            // Dots do not count as separators, since decimals and dotted numbers have them too.
            // Groups joined by dots alone therefore pass the test below only behind a "+".
            if (c != '.') separated = true;
            groups.push_back(0);
            ++end;
        }
        groups.erase(std::remove(groups.begin(), groups.end(), 0u), groups.end());
        // 2026-12-14 has 8 digits and dashes, so it would pass for a phone number; its groups of
        // 4, 2 and 2 give it away.
        const bool date_like = groups.size() == 3 && groups[0] == 4 && groups[1] == 2 && groups[2] == 2;
        // 3.14159265 has 9 digits, in groups of 1 and 8 with a dot between them.
        const bool decimal = !separated && !plus && groups.size() == 2;
        if (digits >= 7 && digits <= 15 && !date_like && !decimal && !glued_after(text, end) &&
            (plus || separated || groups.size() == 1)) {
            found.push_back({i, end});
        }
        // The scan goes on behind the whole run, found or refused, so the tail of a refused run is
        // not tried as a number of its own. `end` is at least i + 1, which keeps the loop moving.
        i = end;
    }
    return found;
}

// name@domain.tld: a name, and after the "@" labels joined by dots, the
// last of two letters or more.
std::vector<Span> find_emails(std::string_view text) {
    std::vector<Span> found;
    // Where the last find ended: the name of the next address may not reach back into it.
    size_t from = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (at < from) continue;
        size_t begin = at;
        while (begin > from && is_local_char(text[begin - 1])) --begin;
        while (begin < at && text[begin] == '.') ++begin;
        // Nothing but dots, or nothing at all, stands before the "@".
        if (begin == at) continue;
        size_t end = at + 1;
        while (end < text.size() && is_domain_char(text[end])) ++end;
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        const size_t dot = domain.rfind('.');
        // The last dot must have something before it; a domain without a dot, such as in
        // "bob@localhost", is no find.
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view top = domain.substr(dot + 1);
        if (top.size() < 2 || !std::all_of(top.begin(), top.end(), is_alpha)) continue;
        found.push_back({begin, end});
        from = end;
    }
    return found;
}

// http://, https:// or www. up to the next blank, without the sentence's
// punctuation after it.
std::vector<Span> find_links(std::string_view text) {
    std::vector<Span> found;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t lead = 0;
        for (std::string_view start : {"https://", "http://", "www."}) {
            if (text.size() - i > start.size() && equals_ci(text.substr(i, start.size()), start)) {
                lead = start.size();
                break;
            }
        }
        // A letter before the start means it is the tail of a longer word; a digit or a mark
        // before it is allowed.
        if (lead == 0 || (i > 0 && is_alpha(text[i - 1]))) continue;
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        const std::string_view body = text.substr(i, end - i);
        const bool opens = body.find('(') != std::string_view::npos;
        // Trimming stops at the end of the start, so it cannot eat the dots or slashes that made
        // this a link.
        while (end > i + lead) {
            const char last = text[end - 1];
            if (std::string_view(".,;:!?'\"<>]").find(last) != std::string_view::npos || (last == ')' && !opens)) {
                --end;
            } else {
                break;
            }
        }
        if (end == i + lead) continue;
        found.push_back({i, end});
        i = end - 1;
    }
    return found;
}

// Walks from the right and doubles every second digit, taking 9 off a result above 9. "59" gives 9
// + (10 - 9) = 10, which 10 divides, so it passes. Characters that are not digits are skipped
// without shifting the count, so grouped numbers need no cleaning first. A text without digits
// fails.
bool luhn_valid(std::string_view text) {
    int sum = 0;
    size_t digits = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (!is_digit(text[i])) continue;
        int d = text[i] - '0';
        if (digits % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        ++digits;
    }
    return digits > 0 && sum % 10 == 0;
}

// 13 to 19 digits, perhaps in groups joined by single spaces or dashes, that
// pass the Luhn check: what payment cards carry.
std::vector<Span> find_card_numbers(std::string_view text) {
    std::vector<Span> found;
    for (size_t i = 0; i < text.size();) {
        if (!is_digit(text[i]) || glued_before(text, i)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size()) {
            if (is_digit(text[end])) {
                // A space or dash is taken when a digit comes right after it, so the run ends on a
                // digit and two joiners in a row break it.
                ++end;
            } else if ((text[end] == ' ' || text[end] == '-') && end + 1 < text.size() && is_digit(text[end + 1])) {
                ++end;
            } else {
                break;
            }
        }
        const std::string_view run = text.substr(i, end - i);
        const size_t digits = count_digits(run);
        // The run is judged as a whole, and no part of it is tried alone. "4111 1111 1111 1111"
        // has 16 digits: the doubled ones add up to 8 + 7 * 2 = 22, the others to 8, and 30
        // passes.
        if (digits >= 13 && digits <= 19 && !glued_after(text, end) && luhn_valid(run)) found.push_back({i, end});
        i = end;
    }
    return found;
}

namespace {

// Prefixes that name a service's key, whatever follows them.
constexpr std::array kKeyPrefixes = {"sk-",  "sk_live_", "sk_test_", "rk_live_", "ghp_", "gho_",  "ghs_",
                                     "ghu_", "github_pat_", "glpat-", "xoxb-", "xoxp-", "AKIA", "AIza"};
// Counts the whole word, prefix included, so that short words which happen to begin like a key are
// left alone.
constexpr size_t kMinPrefixedKey = 16;
// Words that announce a secret after them ("password: hunter2").
constexpr std::array kSecretLabels = {"password", "passwd", "pwd", "passcode", "pin", "secret", "token", "apikey", "api_key", "api-key"};

// A word without the quotes, brackets and punctuation around it.
Span stripped(std::string_view text, Span w) {
    // A dot is taken off the end but not the start, so ".env" keeps its own. ":" and "=" are not
    // stripped: find_secrets needs them to see a label. A word of nothing but such marks comes
    // back as an empty span.
    auto edge = [](char c) { return std::string_view("\"'`()[]{}<>,;").find(c) != std::string_view::npos; };
    while (w.begin < w.end && edge(text[w.begin])) ++w.begin;
    while (w.end > w.begin && (edge(text[w.end - 1]) || text[w.end - 1] == '.')) --w.end;
    return w;
}

bool prefixed_key(std::string_view word) {
    if (word.size() < kMinPrefixedKey) return false;
    for (std::string_view prefix : kKeyPrefixes) {
        // Prefixes are matched with their exact case. The first one that fits decides: one
        // character outside letters, digits, "-" and "_" anywhere in the word refuses it.
        if (word.starts_with(prefix)) {
            return std::all_of(word.begin(), word.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; });
        }
    }
    return false;
}

bool secret_label(std::string_view word) {
    // The label must be the whole word before the mark, not a part of it.
    return std::any_of(kSecretLabels.begin(), kSecretLabels.end(), [&](std::string_view label) { return equals_ci(word, label); });
}

}  // namespace

// A word that looks like a token, key or digest, a word with a service's
// key prefix, and what follows a label such as "Password:" (the label's
// own word with it when they are written together, "pwd=hunter2").
std::vector<Span> find_secrets(std::string_view text) {
    std::vector<Span> found;
    const std::vector<Word> words = words_of(text);
    for (size_t n = 0; n < words.size(); ++n) {
        const Span w = stripped(text, {words[n].begin, words[n].end});
        const std::string_view word = text.substr(w.begin, w.end - w.begin);
        if (word.empty()) continue;
        if (looks_sensitive(word) || prefixed_key(word)) {
            found.push_back(w);
            continue;
        }
        // The first of the two marks splits label from value, so a value may hold further ones.
        const size_t mark = word.find_first_of(":=");
        if (mark == std::string_view::npos) continue;
        // key="sk-...": the value decides, the whole word is covered.
        const Span value = stripped(word, {mark + 1, word.size()});
        // These offsets count from the start of `word`, not of `text`; what is reported is `w`,
        // whose offsets are the text's.
        const std::string_view assigned = word.substr(value.begin, value.end - value.begin);
        if (!assigned.empty() && (looks_sensitive(assigned) || prefixed_key(assigned))) {
            found.push_back(w);
            continue;
        }
        // From here on the value itself looked harmless, so it is covered on the word of its label
        // alone.
        if (!secret_label(word.substr(0, mark))) continue;
        if (mark + 1 < word.size()) {
            found.push_back(w);
        } else if (n + 1 < words.size()) {
            // In "Password: hunter2" the label ends with its mark, so the next word is covered and
            // the label stays readable. That word is then skipped, so that it is not reported a
            // second time.
            found.push_back(stripped(text, {words[n + 1].begin, words[n + 1].end}));
            ++n;
        }
    }
    return found;
}

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};

// `month` must be 1 to 12, as it indexes the table. 2024 and 2000 are leap years, 1900 is not.
int days_in(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// The month a word names, 1 to 12: its full English name or its first three
// letters (with a dot or not); 0 for any other word.
int month_named(std::string_view word) {
    if (!word.empty() && word.back() == '.') word.remove_suffix(1);
    for (size_t m = 0; m < kMonths.size(); ++m) {
        if (equals_ci(word, kMonths[m]) || (word.size() == 3 && equals_ci(word, kMonths[m].substr(0, 3)))) return static_cast<int>(m + 1);
        // September is the one month with a four-letter short form here; it is tested at its own
        // place in the table.
        if (m == 8 && equals_ci(word, "sept")) return 9;
    }
    return 0;
}

// A number of `min` to `max` digits at `at`; its value and where it ends.
std::optional<std::pair<int, size_t>> number_at(std::string_view text, size_t at, size_t min, size_t max) {
    size_t end = at;
    while (end < text.size() && is_digit(text[end]) && end - at <= max) ++end;
    // The walk reads up to one digit more than `max`, so that a longer number is noticed and
    // refused instead of being cut: "20261" is no year. An `at` at the end of the text gives no
    // digits and is refused too.
    if (end - at < min || end - at > max) return std::nullopt;
    // std::stoi throws on a number too big for an int; callers ask for at most 4 digits.
    return std::make_pair(std::stoi(std::string(text.substr(at, end - at))), end);
}

// A time of day right after a date: " 09:30", "T09:30", " at 9:30 pm",
// ", 9:30". Answers the minutes after midnight and where it ends.
std::optional<std::pair<int, size_t>> time_after(std::string_view text, size_t at) {
    size_t i = at;
    if (i < text.size() && text[i] == ',') ++i;
    if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
        ++i;
    } else {
        return std::nullopt;
    }
    // `i` is at most the text's size here, so the subtraction cannot wrap.
    if (text.size() - i > 3 && equals_ci(text.substr(i, 3), "at ")) i += 3;
    auto hours = number_at(text, i, 1, 2);
    if (!hours || hours->second >= text.size() || text[hours->second] != ':') return std::nullopt;
    auto minutes = number_at(text, hours->second + 1, 2, 2);
    if (!minutes || minutes->first > 59 || hours->first > 23) return std::nullopt;
    size_t end = minutes->second;
    // Seconds are stepped over so that the find covers them, but they are not part of the answer.
    if (end + 3 <= text.size() && text[end] == ':' && is_digit(text[end + 1]) && is_digit(text[end + 2])) end += 3;
    int h = hours->first;
    for (std::string_view half : {" am", " pm", "am", "pm"}) {
        // The test for a glued letter keeps " am" from being read out of "9:30 amount".
        if (text.size() - end >= half.size() && equals_ci(text.substr(end, half.size()), half) && !glued_after(text, end + half.size())) {
            // With am or pm the hour runs from 1 to 12, so "13:30 pm" gives no time at all.
            if (h < 1 || h > 12) return std::nullopt;
            // The letter before the "m", in the forms with a space and without.
            const bool pm = lower(half[half.size() - 2]) == 'p';
            // 12 counts as 0 before the half is added: 12 am is 0, 12 pm is 12 and 9 pm is 21.
            h = h % 12 + (pm ? 12 : 0);
            end += half.size();
            break;
        }
    }
    if (glued_after(text, end)) return std::nullopt;
    return std::make_pair(h * 60 + minutes->first, end);
}

// The common end of all date forms: checks the day against the calendar, writes the ISO form and
// takes in a time that follows. For "2026-03-15 at 9:30 pm" time_after answers 1290 minutes, which
// makes "2026-03-15T21:30", and the span grows to the end of "pm". Without a time the date stands
// alone.
std::optional<FoundDate> dated(std::string_view text, size_t begin, size_t end, int year, int month, int day) {
    // The month is checked before days_in uses it as an index.
    if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || year < 1000) return std::nullopt;
    char iso[32];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
    FoundDate found{{begin, end}, iso, false};
    if (auto time = time_after(text, end)) {
        std::snprintf(iso, sizeof iso, "T%02d:%02d", time->first / 60, time->first % 60);
        found.iso += iso;
        found.timed = true;
        found.span.end = time->second;
    }
    return found;
}

// The date that starts at `at`, in one of the forms people write:
// 2026-03-15, 15.03.2026, 15 March 2026, March 15, 2026.
std::optional<FoundDate> date_at(std::string_view text, size_t at) {
    // `at` must lie inside the text. Refusing a start in the middle of a word or number keeps
    // find_dates, which tries byte after byte, from reading "5.03.2026" out of "15.03.2026" when
    // the whole is no date.
    if (glued_before(text, at)) return std::nullopt;
    if (is_digit(text[at])) {
        // Four digits and a dash settle the form: if the rest does not fit, no other form is
        // tried.
        if (auto year = number_at(text, at, 4, 4); year && year->second < text.size() && text[year->second] == '-') {
            auto month = number_at(text, year->second + 1, 2, 2);
            if (!month || month->second >= text.size() || text[month->second] != '-') return std::nullopt;
            auto day = number_at(text, month->second + 1, 2, 2);
            // 2026-03-15T09:30 runs the time on with a T.
            const bool time_follows = day && day->second + 1 < text.size() && text[day->second] == 'T' && is_digit(text[day->second + 1]);
            if (!day || (glued_after(text, day->second) && !time_follows)) return std::nullopt;
            return dated(text, at, day->second, year->first, month->first, day->first);
        }
        auto day = number_at(text, at, 1, 2);
        if (!day || day->second >= text.size()) return std::nullopt;
        // Day first, then month: 3.5.2026 is the third of May.
        if (text[day->second] == '.') {
            auto month = number_at(text, day->second + 1, 1, 2);
            if (!month || month->second >= text.size() || text[month->second] != '.') return std::nullopt;
            auto year = number_at(text, month->second + 1, 4, 4);
            if (!year || glued_after(text, year->second)) return std::nullopt;
            return dated(text, at, year->second, year->first, month->first, day->first);
        }
        if (text[day->second] != ' ') return std::nullopt;
        // The dot is taken along for short forms such as "Mar."; month_named drops one at the end.
        size_t word_end = day->second + 1;
        while (word_end < text.size() && (is_alpha(text[word_end]) || text[word_end] == '.')) ++word_end;
        const int month = month_named(text.substr(day->second + 1, word_end - day->second - 1));
        if (month == 0 || word_end >= text.size() || text[word_end] != ' ') return std::nullopt;
        auto year = number_at(text, word_end + 1, 4, 4);
        if (!year || glued_after(text, year->second)) return std::nullopt;
        return dated(text, at, year->second, year->first, month, day->first);
    }
    if (!is_alpha(text[at])) return std::nullopt;
    size_t word_end = at;
    while (word_end < text.size() && (is_alpha(text[word_end]) || text[word_end] == '.')) ++word_end;
    const int month = month_named(text.substr(at, word_end - at));
    if (month == 0 || word_end >= text.size() || text[word_end] != ' ') return std::nullopt;
    auto day = number_at(text, word_end + 1, 1, 2);
    if (!day) return std::nullopt;
    size_t i = day->second;
    // The comma is optional, the space after it is not: "March 15, 2026" and "March 15 2026" both
    // pass.
    if (i < text.size() && text[i] == ',') ++i;
    if (i >= text.size() || text[i] != ' ') return std::nullopt;
    auto year = number_at(text, i + 1, 4, 4);
    if (!year || glued_after(text, year->second)) return std::nullopt;
    return dated(text, at, year->second, year->first, month, day->first);
}

// Compared without a dot at the end, so "St." matches "st".
constexpr std::array<std::string_view, 17> kStreetWords = {"street", "st",      "avenue", "ave",   "road", "rd",     "boulevard",
                                                           "blvd",   "lane",    "ln",     "drive", "dr",   "way",    "court",
                                                           "ct",     "place",   "square"};
// Matched as the end of a longer word, so "Ring" alone names no street. "str." carries its dot
// because the word is compared with its punctuation on.
constexpr std::array<std::string_view, 8> kGermanStreetEnds = {"straße", "strasse", "str.", "weg", "platz", "allee", "gasse", "ring"};

bool house_number(std::string_view word) {
    size_t digits = 0;
    while (digits < word.size() && is_digit(word[digits])) ++digits;
    // One to five digits, then perhaps one letter and perhaps a comma: "12", "12a" and "12a," all
    // pass.
    if (digits == 0 || digits > 5) return false;
    const std::string_view rest = word.substr(digits);
    return rest.empty() || rest == "," || (rest.size() == 1 && is_alpha(rest[0])) ||
           (rest.size() == 2 && is_alpha(rest[0]) && rest[1] == ',');
}

}  // namespace

// Tries a date at one byte after the other and jumps behind a find, its time included, so finds do
// not overlap.
std::vector<FoundDate> find_dates(std::string_view text) {
    std::vector<FoundDate> found;
    for (size_t i = 0; i < text.size();) {
        if (auto date = date_at(text, i)) {
            found.push_back(*date);
            i = date->span.end;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<Span> find_addresses(std::string_view text) {
    std::vector<Span> found;
    const std::vector<Word> words = words_of(text);
    auto word_at = [&](size_t n) { return text.substr(words[n].begin, words[n].end - words[n].begin); };
    constexpr size_t kMaxNameWords = 4;
    for (size_t n = 0; n < words.size(); ++n) {
        const std::string_view first = word_at(n);
        // 12 Baker Street: the number, capitalised name words, the street word.
        if (house_number(first) && first.back() != ',') {
            // The street word is among the four words looked at, so at most three name words stand
            // before it.
            for (size_t k = n + 1; k < words.size() && k <= n + kMaxNameWords; ++k) {
                std::string_view word = word_at(k);
                if (word.empty() || !(word[0] >= 'A' && word[0] <= 'Z')) break;
                const bool comma = word.back() == ',';
                if (comma) word.remove_suffix(1);
                std::string_view bare = word;
                if (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
                // At least one name word must stand between the number and the street word: "12
                // Street" is no address.
                const bool street = k > n + 1 && std::any_of(kStreetWords.begin(), kStreetWords.end(),
                                                             [&](std::string_view s) { return equals_ci(bare, s); });
                if (street) {
                    // The end is counted with `bare`, which leaves the dot and comma out: "12
                    // Baker St., London" gives "12 Baker St".
                    found.push_back({words[n].begin, words[k].begin + bare.size()});
                    n = k;
                    break;
                }
                // A comma or dot on a word that is no street word ends the name.
                if (comma || bare.size() != word.size()) break;
            }
            // A house number starts with a digit and so cannot be the capitalised street name of
            // the form below.
            continue;
        }
        // Hauptstraße 5: a street name, then the number.
        if (n + 1 < words.size() && !first.empty() && first[0] >= 'A' && first[0] <= 'Z' && house_number(word_at(n + 1)) &&
            std::any_of(kGermanStreetEnds.begin(), kGermanStreetEnds.end(),
                        [&](std::string_view end) { return first.size() > end.size() && ends_with_ci(first, end); })) {
            // "Hauptstraße 5, Berlin" gives "Hauptstraße 5". house_number saw a digit, so the word
            // is not empty.
            std::string_view number = word_at(n + 1);
            if (number.back() == ',') number.remove_suffix(1);
            found.push_back({words[n].begin, words[n + 1].begin + number.size()});
            ++n;
        }
    }
    return found;
}

namespace {

std::string percent_encoded(std::string_view text) {
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up print as two hex digits and fit the buffer: "ß"
    // becomes "%C3%9F". A signed char would be widened to a negative number and print as more.
    for (unsigned char c : text) {
        if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// An item with its place in the text, which the sort and the overlap test need.
struct Placed {
    Span span;
    SmartItem item;
};

}  // namespace

std::vector<SmartItem> smart_items(std::string_view text, size_t limit) {
    std::vector<Placed> placed;
    auto piece = [&](Span s) { return std::string(text.substr(s.begin, s.end - s.begin)); };
    for (Span s : find_links(text)) {
        std::string value = piece(s);
        std::string target = equals_ci(value.substr(0, 4), "www.") ? "https://" + value : value;
        placed.push_back({s, {"link", value, "", false, target}});
    }
    for (Span s : find_emails(text)) placed.push_back({s, {"email", piece(s), "", false, "mailto:" + piece(s)}});
    for (const FoundDate& d : find_dates(text)) placed.push_back({d.span, {"date", piece(d.span), d.iso, d.timed, std::nullopt}});
    for (Span s : find_phones(text)) {
        std::string value = piece(s);
        // The target keeps the digits and a leading "+": "+49 (30) 123-4567" becomes
        // "tel:+49301234567".
        std::string dial = value.starts_with('+') ? "+" : "";
        for (char c : value) {
            if (is_digit(c)) dial += c;
        }
        placed.push_back({s, {"phone", value, "", false, "tel:" + dial}});
    }
    for (Span s : find_addresses(text)) {
        placed.push_back({s, {"address", piece(s), "", false, "https://www.openstreetmap.org/search?query=" + percent_encoded(piece(s))}});
    }
    // In reading order; where two finds overlap, the one that starts first
    // (the longer at the same start) stands for both.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.span.begin != b.span.begin ? a.span.begin < b.span.begin : a.span.end > b.span.end;
    });
    std::vector<SmartItem> items;
    size_t covered = 0;
    for (Placed& p : placed) {
        // The limit counts items that were kept, in reading order, so the first ones in the text
        // win whatever their kind; a limit of 0 gives none.
        if (items.size() >= limit) break;
        // A find may start exactly where the last kept one ended; any earlier and it overlaps.
        if (p.span.begin < covered) continue;
        covered = p.span.end;
        items.push_back(std::move(p.item));
    }
    return items;
}

// Text recognition's word boxes hug the ink, and can start a little after
// the first glyph's left edge: a card number's first digit showed 4 px at
// its side. A text cover reaches past its words by these parts of its
// height, sideways and up and down; never past the picture's top or left.
constexpr double kTextBleedSideways = 0.35;
constexpr double kTextBleedUpDown = 0.15;

std::vector<Cover> redaction_covers(const std::vector<ScanLine>& lines, const std::vector<Box>& faces) {
    std::vector<Cover> covers;
    for (const ScanLine& line : lines) {
        // The line as one text, its words joined by single spaces, so that a
        // find may span words ("4111 1111 1111 1111").
        std::string text;
        std::vector<Span> at;
        for (const ScanWord& word : line.words) {
            if (!text.empty()) text += ' ';
            // Taken after the space was added, so it holds the word's place in `text`. at[n]
            // belongs to line.words[n], which lets a find be led back to its boxes.
            at.push_back({text.size(), text.size() + word.text.size()});
            text += word.text;
        }
        std::vector<std::pair<size_t, size_t>> done;  // word ranges already covered
        // Covers the words a find touches with one box around them all. A word touched in part is
        // covered whole, as there are no boxes for single characters.
        auto cover = [&](const std::vector<Span>& finds, const char* reason) {
            for (Span find : finds) {
                size_t first = at.size(), last = 0;
                for (size_t n = 0; n < at.size(); ++n) {
                    // Half-open ranges overlap when each starts before the other ends; a find that
                    // merely touches a word's edge does not count.
                    if (at[n].begin < find.end && find.begin < at[n].end) {
                        first = std::min(first, n);
                        last = n;
                    }
                }
                if (first == at.size()) continue;
                // The same words are covered once, under the reason that came first. Ranges that
                // only overlap still get a cover each.
                if (std::find(done.begin(), done.end(), std::make_pair(first, last)) != done.end()) continue;
                done.emplace_back(first, last);
                double left = line.words[first].box.x, top = line.words[first].box.y;
                double right = left + line.words[first].box.w, bottom = top + line.words[first].box.h;
                for (size_t n = first + 1; n <= last; ++n) {
                    const Box& b = line.words[n].box;
                    left = std::min(left, b.x);
                    top = std::min(top, b.y);
                    right = std::max(right, b.x + b.w);
                    bottom = std::max(bottom, b.y + b.h);
                }
                // Taken from the height of the joined box before it grows. A box at 100, 50 that
                // is 200 wide and 20 high reaches 7 sideways and 3 up and down, giving 93, 47 with
                // a size of 214 by 26.
                const double sideways = (bottom - top) * kTextBleedSideways;
                const double updown = (bottom - top) * kTextBleedUpDown;
                // Right and bottom are not held back, since the picture's size is not known here.
                left = std::max(0.0, left - sideways);
                top = std::max(0.0, top - updown);
                right += sideways;
                bottom += updown;
                covers.push_back({{left, top, right - left, bottom - top}, reason});
            }
        };
        // The order decides the reason when two finders hit the same words: a grouped number of 13
        // to 15 digits that passes the Luhn check can also read as a phone number, and is reported
        // as a card.
        cover(find_secrets(text), "secret");
        cover(find_card_numbers(text), "card");
        cover(find_emails(text), "email");
        cover(find_phones(text), "phone");
    }
    // Faces are covered by their boxes as given, without the margin that text gets.
    for (const Box& face : faces) covers.push_back({face, "face"});
    return covers;
}

}  // namespace qf::host
