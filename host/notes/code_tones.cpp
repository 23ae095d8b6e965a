// SPDX-License-Identifier: MIT
// The colouring of code blocks: comments, strings, numbers, keywords and keys,
// found by a light scan per language family, not a parser.
#include <algorithm>
#include <iterator>
#include <cctype>

#include "notes/markdown.h"

namespace qf::host {

namespace {

// Only the start of a very long block is coloured.
constexpr size_t kMaxColouredBytes = 64 * 1024;
// Once the list is this long, add drops every further piece, so the rest of the block stays
// uncoloured.
constexpr size_t kMaxPieces = 20000;

// One list serves all the languages and is compared with the exact case, which is why true and
// True both stand here.
constexpr std::string_view kKeywords[] = {
    "if",      "else",    "elif",     "for",      "while",   "do",      "return", "function", "def",    "class",
    "import",  "from",    "export",   "const",    "let",     "var",     "in",     "of",       "new",    "try",
    "catch",   "finally", "throw",    "switch",   "case",    "break",   "continue", "default", "public", "private",
    "protected", "static", "void",    "int",      "float",   "double",  "bool",   "boolean",  "char",   "struct",
    "enum",    "interface", "type",   "fn",       "mut",     "impl",    "use",    "pub",      "match",  "true",
    "false",   "null",    "nil",      "None",     "True",    "False",   "self",   "this",     "async",  "await",
    "yield",   "lambda",  "with",     "as",       "package", "func",    "go",     "not",      "and",    "or",
    "is",      "then",    "end",      "namespace", "using",  "template", "auto",  "undefined"};

// Compared after lower, so SELECT and select both match.
constexpr std::string_view kSqlKeywords[] = {
    "select", "from", "where", "insert", "into", "update", "delete", "create", "table", "values", "set",   "join",
    "left",   "right", "on",   "and",    "or",   "not",    "null",   "order",  "by",    "group",  "limit", "as"};

// Bytes from 0x80 up count as word bytes, so a word with accents stays in one piece.
bool word_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which a byte of UTF-8 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Family {
    bool slash_comments = false;  // "//" and "/* */"
    bool hash_comments = false;
    bool dash_comments = false;   // "--"
    bool backtick_strings = false;
    bool json_keys = false;       // a string before ":"
    bool yaml_keys = false;       // a word before ":" at a line's start
    bool sql = false;
    bool keywords = true;
};

// The name's case does not matter, and a name that no branch lists gets slash comments and the
// common keywords.
Family family_of(std::string_view language) {
    const std::string lang = lower(language);
    Family f;
    const auto any = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), lang) != names.end();
    };
    if (any({"json", "jsonc"})) {
        f.json_keys = true;
        f.slash_comments = lang == "jsonc";
        f.keywords = true;
    } else if (any({"yaml", "yml", "toml", "ini", "chart"})) {
        f.hash_comments = true;
        f.yaml_keys = true;
        f.keywords = false;
    } else if (any({"py", "python", "sh", "bash", "zsh", "shell", "ruby", "rb", "r", "perl", "make", "makefile",
                    "dockerfile", "cmake"})) {
        f.hash_comments = true;
    } else if (any({"sql", "sqlite", "postgres", "mysql"})) {
        f.dash_comments = true;
        f.slash_comments = true;
        // keywords stays on as well, so a word that is not in the SQL list is still looked up in
        // the common one.
        f.sql = true;
    } else if (any({"lua", "haskell", "hs"})) {
        f.dash_comments = true;
    } else if (any({"js", "javascript", "ts", "typescript", "jsx", "tsx", "go"})) {
        f.slash_comments = true;
        f.backtick_strings = true;
    } else if (any({"", "text", "txt", "plain", "markdown", "md", "mermaid", "form", "button"})) {
        f.keywords = false;
    } else {
        f.slash_comments = true;  // the C family and most others
    }
    return f;
}

// Byte offsets to UTF-16 positions, walked forwards once.
class Utf16Counter {
public:
    explicit Utf16Counter(std::string_view text) : m_text(text) {}
    // Calls must ask for growing offsets, as the count does not go back. A two-byte letter adds 1
    // at its first byte and nothing at the next; a four-byte emoji adds 2, its surrogate pair.
    int64_t at(size_t byte) {
        for (; m_byte < byte && m_byte < m_text.size(); ++m_byte) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_byte]);
            if (c < 0x80 || (c >= 0xC0 && c < 0xF0)) m_units += 1;
            else if (c >= 0xF0) m_units += 2;
        }
        return m_units;
    }

private:
    std::string_view m_text;
    size_t m_byte = 0;
    int64_t m_units = 0;
};

}  // namespace

// Each branch takes one whole piece and moves i past it, so a "//" inside a closed string is not
// read as a comment. Spans come in text order, do not overlap, and count in UTF-16 units; text
// without a tone gets no span.
Json code_spans(std::string_view language, std::string_view code) {
    Json out = Json::array();
    if (code.size() > kMaxColouredBytes) code = code.substr(0, kMaxColouredBytes);
    const Family f = family_of(language);
    Utf16Counter units(code);
    const auto add = [&](size_t start, size_t end, const char* tone) {
        if (end <= start || out.size() >= kMaxPieces) return;
        // The start is asked for first, since the counter only walks forwards.
        const int64_t from = units.at(start);
        out.push_back({{"start", from}, {"end", units.at(end)}, {"tone", tone}});
    };
    // Stays true over blanks and dashes, so the word name in "  - name: x" still counts as the
    // line's first and becomes a key.
    bool line_start = true;
    for (size_t i = 0; i < code.size();) {
        const char c = code[i];
        const std::string_view rest = code.substr(i);
        const auto to_line_end = [&] {
            size_t end = code.find('\n', i);
            return end == std::string_view::npos ? code.size() : end;
        };
        if ((f.slash_comments && rest.starts_with("//")) || (f.hash_comments && c == '#') ||
            (f.dash_comments && rest.starts_with("--"))) {
            // The newline is left for a later round, which sets line_start again.
            const size_t end = to_line_end();
            add(i, end, "comment");
            i = end;
            continue;
        }
        if (f.slash_comments && rest.starts_with("/*")) {
            size_t end = code.find("*/", i + 2);
            end = end == std::string_view::npos ? code.size() : end + 2;
            add(i, end, "comment");
            i = end;
            continue;
        }
        if (c == '"' || c == '\'' || (c == '`' && f.backtick_strings)) {
            size_t end = i + 1;
            while (end < code.size() && code[end] != c && (code[end] != '\n' || c == '`')) end += code[end] == '\\' ? 2 : 1;
            // A backslash skips two bytes and may carry end past the code, so it is brought back.
            end = std::min(code.size(), end + 1);
            size_t after = end;
            while (after < code.size() && (code[after] == ' ' || code[after] == '\t')) ++after;
            // Only the JSON family looks behind the string: in {"a": "b"} the first string is a
            // key, the second is not.
            add(i, end, f.json_keys && after < code.size() && code[after] == ':' ? "key" : "string");
            i = end;
            line_start = false;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !word_byte(static_cast<unsigned char>(code[i - 1])))) {
            // Takes letters and points along, so 0xFF, 1.5e3 and 10px are each one piece.
            size_t end = i;
            while (end < code.size() && (word_byte(static_cast<unsigned char>(code[end])) || code[end] == '.')) ++end;
            add(i, end, "number");
            i = end;
            line_start = false;
            continue;
        }
        if (word_byte(static_cast<unsigned char>(c))) {
            size_t end = i;
            // In YAML-like languages a dash belongs to the word, so max-size: is one key.
            while (end < code.size() && (word_byte(static_cast<unsigned char>(code[end])) || (f.yaml_keys && code[end] == '-')))
                ++end;
            const std::string_view word = code.substr(i, end - i);
            if (f.yaml_keys && line_start && end < code.size() && code[end] == ':') {
                add(i, end, "key");
            } else if (f.sql && std::find(std::begin(kSqlKeywords), std::end(kSqlKeywords), lower(word)) != std::end(kSqlKeywords)) {
                add(i, end, "keyword");
            } else if (f.keywords && std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords)) {
                add(i, end, "keyword");
            }
            i = end;
            line_start = false;
            continue;
        }
        if (c == '\n') line_start = true;
        else if (c != ' ' && c != '\t' && c != '-') line_start = false;
        ++i;
    }
    return out;
}

}  // namespace qf::host
