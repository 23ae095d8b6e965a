// SPDX-License-Identifier: MIT
#include "vault/password_shape.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace qf::host {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_vowel(char c) {
    switch (c | 0x20) {
        case 'a': case 'e': case 'i': case 'o': case 'u': case 'y': return true;
        default: return false;
    }
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// A version: a name, numbers joined by dots, and tags ("Version2.0-Beta",
// "v1.2.3-rc1+build.5").
bool version_shaped(std::string_view s) {
    auto digit = [&](size_t i) { return i < s.size() && is_digit(s[i]); };
    auto alnum = [&](size_t i) { return i < s.size() && is_alnum(s[i]); };
    size_t i = 0;
    while (i < s.size() && is_letter(s[i])) ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '_')) ++i;
    if (!digit(i)) return false;
    int dots = 0;
    while (digit(i)) {
        while (digit(i)) ++i;
        if (i < s.size() && s[i] == '.' && digit(i + 1)) {
            ++i;
            ++dots;
        } else {
            break;
        }
    }
    if (dots == 0) return false;
    while (i < s.size()) {
        if ((s[i] != '-' && s[i] != '+' && s[i] != '.') || !alnum(i + 1)) return false;
        ++i;
        while (alnum(i)) ++i;
    }
    return true;
}

// A link without its scheme: a host name, then a path, a port or a query
// ("github.com/Ada/Repo2?tab=readme", "localhost:8080/Api").
bool starts_with_host(std::string_view s) {
    size_t end = 0, last_label = 0;
    while (end < s.size() && (is_alnum(s[end]) || s[end] == '-' || s[end] == '.')) {
        if (s[end] == '.') last_label = end + 1;
        ++end;
    }
    if (end == s.size() || (s[end] != '/' && s[end] != ':' && s[end] != '?')) return false;
    const std::string_view name = s.substr(0, end);
    if (name == "localhost") return true;
    const std::string_view top = name.substr(last_label);
    return last_label > 0 && top.size() >= 2 && std::all_of(top.begin(), top.end(), is_letter);
}

// One word that names something rather than hides it: a path, a file name,
// an address, a call or other code, a version, a handle.
bool names_something(std::string_view s) {
    const char first = s.front();
    if (first == '/' || first == '~' || first == '.') return true;
    // A handle or a tag: "@ada_1984", "#Summer2024".
    if ((first == '@' || first == '#') &&
        std::all_of(s.begin() + 1, s.end(), [](char c) { return is_alnum(c) || c == '_'; }))
        return true;
    if (s.size() > 2 && is_letter(s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/')) return true;
    if (contains_any(s, {"\\", "://", "::", "->", "=>", "()"})) return true;
    if (starts_with_host(s)) return true;
    // A call or an index: "Foo.bar(1)", "items[2]".
    const size_t open = s.find_first_of("([<");
    if (open != std::string_view::npos && open > 0 && (s.back() == ')' || s.back() == ']' || s.back() == '>') &&
        (is_alnum(s[open - 1]) || s[open - 1] == '_'))
        return true;
    if (version_shaped(s)) return true;
    // An e-mail address.
    const size_t at = s.find('@');
    if (at != std::string_view::npos && at > 0 && s.find('.', at) != std::string_view::npos &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at) + 1, s.end(),
                    [](char c) { return is_alnum(c) || c == '.' || c == '-'; }))
        return true;
    // A file name: an extension of up to five letters or digits, one a letter.
    const size_t dot = s.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && s.size() - dot - 1 >= 1 && s.size() - dot - 1 <= 5) {
        const std::string_view ext = s.substr(dot + 1);
        if (std::all_of(ext.begin(), ext.end(), is_alnum) && std::any_of(ext.begin(), ext.end(), is_letter)) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 118> kElements = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar",
    "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
    "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe",
    "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf",
    "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs",
    "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};

bool element(std::string_view symbol) {
    return std::find(kElements.begin(), kElements.end(), symbol) != kElements.end();
}

// A run of letters and digits made of chemical elements, each with its count
// ("Mg3", "NaHCO3", "CN").
bool chemical(std::string_view run) {
    size_t i = 0;
    while (i < run.size()) {
        if (i + 1 < run.size() && is_lower(run[i + 1]) && element(run.substr(i, 2))) i += 2;
        else if (element(run.substr(i, 1))) i += 1;
        else return false;
        while (i < run.size() && is_digit(run[i])) ++i;
    }
    return true;
}

// A word: three letters or more with a vowel, in lower case or capitalised
// (as in "Http" of "XMLHttp"), or an acronym of three to five capitals
// standing alone.
bool has_word(std::string_view s) {
    auto wordlike = [](std::string_view piece) {
        return piece.size() >= 3 && std::any_of(piece.begin(), piece.end(), is_vowel);
    };
    size_t i = 0;
    while (i < s.size()) {
        if (is_lower(s[i])) {
            const size_t start = i;
            while (i < s.size() && is_lower(s[i])) ++i;
            if (wordlike(s.substr(start, i - start))) return true;
        } else if (is_upper(s[i])) {
            const size_t start = i;
            while (i < s.size() && is_upper(s[i])) ++i;
            if (i < s.size() && is_lower(s[i])) {
                const size_t word = i - 1;
                while (i < s.size() && is_lower(s[i])) ++i;
                if (wordlike(s.substr(word, i - word))) return true;
            } else if (i - start >= 3 && i - start <= 5 && (start == 0 || !is_letter(s[start - 1]))) {
                return true;
            }
        } else {
            ++i;
        }
    }
    return false;
}

// Key names that mix their case ("Ctrl+PgDn", "PrtSc"), at `at`'s capital.
bool key_name(std::string_view s, size_t at) {
    static constexpr std::array<std::string_view, 8> kKeys = {"PgUp", "PgDn", "PrtSc", "PrtScn", "ScrLk", "NumLk", "BkSp", "AltGr"};
    size_t start = at;
    while (start > 0 && is_letter(s[start - 1])) --start;
    size_t end = at;
    while (end < s.size() && is_letter(s[end])) ++end;
    return std::find(kKeys.begin(), kKeys.end(), s.substr(start, end - start)) != kKeys.end();
}

// Two symbols side by side that text does not write together. Text writes
// the same symbol twice ("**", "::", "&&"); a bracket, a quote or a joining
// '.', '-' or '_' beside any other; a slash beside any other (":/", "*/");
// an operator and its '=' ("!=", "+="); a sigil after another mark (":$",
// ",#", "(@"); and a percent sign or sentence mark before another ("%,",
// "?&", "!;").
bool odd_pair(char a, char b) {
    auto symbol = [](char c) { return c > ' ' && c < 0x7f && !is_alnum(c); };
    auto any_beside = [](char c) { return std::string_view("()[]{}\"'`.-_/").find(c) != std::string_view::npos; };
    if (!symbol(a) || !symbol(b) || a == b || any_beside(a) || any_beside(b)) return false;
    if (b == '=' || b == '$' || b == '#' || b == '@') return false;
    return a != '%' && a != '!' && a != '?';
}

}  // namespace

int made_up_spots(std::string_view s) {
    const size_t n = s.size();
    // What each run of letters and digits reads as, marked on its characters:
    // a chemical formula, hexadecimal digits, or capitals and digits alone
    // ("S01E05", "20241218T1030Z").
    enum Run : char { Plain, Formula, Hex, Code };
    std::string run(n, Plain);
    for (size_t i = 0; i < n;) {
        if (!is_alnum(s[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && is_alnum(s[end])) ++end;
        const std::string_view part = s.substr(i, end - i);
        const Run kind = chemical(part)                                   ? Formula
                         : std::all_of(part.begin(), part.end(), is_hex)  ? Hex
                         : std::none_of(part.begin(), part.end(), is_lower) ? Code
                                                                          : Plain;
        std::fill(run.begin() + static_cast<std::ptrdiff_t>(i), run.begin() + static_cast<std::ptrdiff_t>(end), kind);
        i = end;
    }
    int spots = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        const char before = i > 0 ? s[i - 1] : '\0';
        const char after = i + 1 < n ? s[i + 1] : '\0';
        if (run[i] != Formula && is_upper(c) && is_lower(before) && !key_name(s, i)) {
            size_t capitals = i;
            while (capitals < n && is_upper(s[capitals])) ++capitals;
            size_t lower = capitals;
            while (lower < n && is_lower(s[lower])) ++lower;
            const bool acronym = capitals - i >= 2 && lower == capitals;
            // The piece the capital starts: a word from three letters, or
            // from two as a consonant and a vowel ("WiFi", "HiFi").
            const size_t piece = lower - (capitals - 1);
            const bool word = piece >= 3 || (piece == 2 && capitals - i == 1 && !is_vowel(c) && is_vowel(s[capitals]));
            const bool unit = i >= 2 && is_digit(s[i - 2]) && capitals - i == 1 && lower == capitals &&
                              (capitals == n || !is_digit(s[capitals]));
            if (!acronym && !word && !unit) ++spots;
        }
        if (run[i] != Formula && i > 0 && is_upper(before) && is_upper(c) && is_lower(after)) {
            size_t lower = i + 1;
            while (lower < n && is_lower(s[lower])) ++lower;
            if (lower - i <= 2 && (lower == n || !is_digit(s[lower]))) ++spots;
        }
        if (run[i] == Plain && is_digit(c) && is_letter(before)) {
            size_t end = i;
            while (end < n && is_digit(s[end])) ++end;
            if (end - i <= 2 && end < n && is_lower(s[end])) ++spots;
        }
        if ((c == '@' || c == '$' || c == '!' || c == '|') && is_letter(before) && is_lower(after)) ++spots;
    }
    for (size_t i = 0; i < n;) {
        if (!is_alnum(s[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        int switches = 0;
        for (; i < n && is_alnum(s[i]); ++i)
            if (i > start && is_digit(s[i]) != is_digit(s[i - 1])) ++switches;
        if (run[start] == Plain && switches > 2) spots += switches - 2;
    }
    for (size_t i = 0; i + 1 < n; ++i)
        if (odd_pair(s[i], s[i + 1])) ++spots;
    std::string open;
    for (char c : s) {
        if (c == '(' || c == '[' || c == '{') {
            open += c;
        } else if (c == ')' || c == ']' || c == '}') {
            const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (!open.empty() && open.back() == want) open.pop_back();
            else ++spots;
        }
    }
    spots += static_cast<int>(open.size());
    for (char quote : {'"', '`'})
        if (std::count(s.begin(), s.end(), quote) % 2 != 0) ++spots;
    if (!has_word(s)) ++spots;
    return spots;
}

bool password_shaped(std::string_view s) {
    if (s.size() < 8 || s.size() > 64) return false;
    bool lower = false, upper = false, digit = false, symbol = false;
    for (char c : s) {
        if (c <= ' ' || c >= 0x7f) return false;
        if (is_lower(c)) lower = true;
        else if (is_upper(c)) upper = true;
        else if (is_digit(c)) digit = true;
        else if (c != '.' && c != '_' && c != '-') symbol = true;
    }
    return lower && upper && digit && symbol && !names_something(s) && made_up_spots(s) >= kMadeUpSpots;
}

}  // namespace qf::host
