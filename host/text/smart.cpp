// SPDX-License-Identifier: MIT
#include "text/smart.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace qf::host {

namespace {

// Offers at most one finding for a one-line text, trying a Unix time, then a sum, then a cleaned
// copy, and returning the first that fits. An attempt that does not fit hands back an empty
// optional, which leads on to the next. The arithmetic goes through `calculate`, which trims the
// text and runs a fresh `Expression` over it. The reader keeps its position and counters as it
// goes, so one object reads one text once.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A recursive-descent reader; the input is at most a clip preview, so its
// depth is bounded too.
class Expression {
public:
    explicit Expression(std::string_view text) : m_text(text) {}

    // Succeeds only when the whole text was used up and at least one operator joined two values,
    // so "42", "(42)" and "-5" give nothing while "2+3*4" gives 14.
    std::optional<double> read() {
        auto value = sum();
        skip();
        if (!value || m_at != m_text.size() || m_operators == 0) return std::nullopt;
        return value;
    }

private:
    void skip() {
        while (m_at < m_text.size() && m_text[m_at] == ' ') ++m_at;
    }
    bool take(char c) {
        skip();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Addition and subtraction bind loosest: each operand is a whole `product`, and the loop folds
    // to the left, so "10-4-3" is (10-4)-3 = 3.
    std::optional<double> sum() {
        auto left = product();
        while (left) {
            if (take('+')) {
                auto right = product();
                if (!right) return std::nullopt;
                *left += *right;
            } else if (take('-')) {
                auto right = product();
                if (!right) return std::nullopt;
                *left -= *right;
            } else {
                break;
            }
            ++m_operators;
        }
        return left;
    }
    std::optional<double> product() {
        auto left = factor();
        while (left) {
            char op = 0;
            // The letter x multiplies too, so "1024x768" gives 786432.
            if (take('*') || take('x')) op = '*';
            else if (take('/')) op = '/';
            else if (take('%')) op = '%';
            else break;
            auto right = factor();
            if (!right) return std::nullopt;
            // Zero on the right of / or % ends the reading with no value instead of an infinity or
            // NaN.
            if (op != '*' && *right == 0) return std::nullopt;
            *left = op == '*' ? *left * *right : op == '/' ? *left / *right : std::fmod(*left, *right);
            ++m_operators;
        }
        return left;
    }
    std::optional<double> factor() {
        // Nested parentheses and repeated minus signs both recurse here, so the limit caps the
        // stack at 64 open factors. The early return leaves the count raised, which no longer
        // matters because an empty result fails the whole expression.
        if (++m_depth > 64) return std::nullopt;
        std::optional<double> out;
        if (take('-')) {
            out = factor();
            if (out) *out = -*out;
        } else if (take('(')) {
            out = sum();
            if (!take(')')) out = std::nullopt;
        } else {
            skip();
            size_t start = m_at;
            while (m_at < m_text.size() && ((m_text[m_at] >= '0' && m_text[m_at] <= '9') || m_text[m_at] == '.')) ++m_at;
            if (m_at > start) {
                std::string number(m_text.substr(start, m_at - start));
                char* end = nullptr;
                double value = std::strtod(number.c_str(), &end);
                // strtod must use up the run of digits and dots: in "1.2.3" it stops after "1.2",
                // so that is rejected.
                if (end == number.c_str() + number.size()) out = value;
            }
        }
        --m_depth;
        return out;
    }

    std::string_view m_text;
    size_t m_at = 0;
    int m_depth = 0;
    int m_operators = 0;
};

std::string number_text(double value) {
    char buffer[64];
    // Ten significant digits hide binary rounding: 0.1+0.2 reads as 0.3.
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

std::optional<std::string> timestamp(std::string_view text, int64_t now_ms) {
    if (text.size() != 10 && text.size() != 13) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // At most 13 digits reach this point, so the conversion cannot overflow.
    int64_t value = std::stoll(std::string(text));
    // Ten digits are seconds and thirteen are milliseconds: 1700000000 and 1700000000000 both read
    // as 2023-11-14 22:13:20 UTC.
    int64_t seconds = text.size() == 13 ? value / 1000 : value;
    constexpr int64_t k2001 = 978307200;
    const int64_t latest = now_ms / 1000 + int64_t{100} * 365 * 86400;
    if (seconds < k2001 || seconds > latest) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return std::string(buffer);
}

// The text without zero-width characters, with no-break spaces as spaces and
// runs of spaces and tabs as one; nothing when that changes nothing.
std::optional<std::string> cleaned(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("\u200B") || rest.starts_with("\u200C") || rest.starts_with("\u200D") ||
            rest.starts_with("\u2060") || rest.starts_with("\uFEFF")) {
            i += 3;
            continue;
        }
        if (rest.starts_with("\u00AD")) {  // a soft hyphen
            i += 2;
            continue;
        }
        char c = text[i];
        size_t length = 1;
        if (rest.starts_with("\u00A0")) c = ' ', length = 2;
        if (c == '\t') c = ' ';
        // Looking at the last byte written rather than the last byte read also collapses blanks
        // that had an invisible character between them.
        if (c == ' ' && !out.empty() && out.back() == ' ') {
            i += length;
            continue;
        }
        out += c;
        i += length;
    }
    std::string_view kept = trimmed(out);
    if (kept.empty() || kept == text) return std::nullopt;
    return std::string(kept);
}

// Numbers joined by dashes alone (a date, a phone number) are no sum.
bool dashed_numbers(std::string_view text) {
    bool dash = false;
    for (char c : text) {
        if (c == '-') dash = true;
        else if (c < '0' || c > '9') return false;
    }
    return dash;
}

}  // namespace

std::optional<double> calculate(std::string_view text) {
    auto value = Expression(trimmed(text)).read();
    // Large operands can overflow to infinity, which leaves no number to show.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<SmartFinding> smart_finding(std::string_view text, int64_t now_ms) {
    if (text.find('\n') != std::string_view::npos) return std::nullopt;
    const std::string_view line = trimmed(text);
    if (auto when = timestamp(line, now_ms)) return SmartFinding{"timestamp", *when};
    std::string_view sum = line;
    // A trailing equals sign is allowed, so "12*3=" gives 36.
    if (sum.ends_with('=')) sum = trimmed(sum.substr(0, sum.size() - 1));
    if (!dashed_numbers(sum)) {
        if (auto value = calculate(sum)) return SmartFinding{"calculate", number_text(*value)};
    }
    // The untrimmed text goes in, so blanks at either end are enough to count as a change.
    if (auto clean = cleaned(text)) return SmartFinding{"clean", *clean};
    return std::nullopt;
}

}  // namespace qf::host
