// SPDX-License-Identifier: MIT
#include "core/l10n.h"

#include <mutex>

#include "common/utf8.h"

namespace qf {
namespace {

struct TableHolder {
    std::mutex mutex;
    TranslationTable table;
};

TableHolder& holder() {
    static TableHolder h;
    return h;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void replace_translation_table(TranslationTable table) {
    TranslationTable old;
    {
        std::lock_guard lock(holder().mutex);
        old.swap(holder().table);
        holder().table.swap(table);
    }
    // `old` is freed here, outside the lock.
}

std::string localize(std::string_view text) {
    const TrimParts parts = split_white_space(text);
    std::lock_guard lock(holder().mutex);
    const TranslationTable& table = holder().table;
    if (auto it = table.find(text); it != table.end()) return it->second;
    if (!parts.core.empty()) {
        if (auto it = table.find(parts.core); it != table.end()) {
            std::string out;
            out.reserve(parts.leading.size() + it->second.size() + parts.trailing.size());
            out.append(parts.leading).append(it->second).append(parts.trailing);
            return out;
        }
    }
    return std::string(text);
}

std::string format_localized(std::string_view templ, const std::vector<LocalizedValue>& values) {
    const std::string t = localize(templ);
    std::string out;
    out.reserve(t.size());
    size_t next = 0;
    const auto append_value = [&](size_t index) {
        if (index < values.size()) out += values[index].text();
    };
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '%') {
            out.push_back(t[i++]);
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '@') {
            append_value(next++);
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < t.size() && is_ascii_digit(t[j])) ++j;
        if (j > i + 1 && j + 1 < t.size() && t[j] == '$' && t[j + 1] == '@') {
            // Position counts from 1; 0 and numbers too large to read mean 1.
            size_t position = 0;
            bool overflow = false;
            for (size_t k = i + 1; k < j; ++k) {
                const size_t digit = static_cast<size_t>(t[k] - '0');
                if (position > (SIZE_MAX - digit) / 10) {
                    overflow = true;
                    break;
                }
                position = position * 10 + digit;
            }
            if (overflow || position == 0) position = 1;
            append_value(position - 1);
            i = j + 2;
            continue;
        }
        out.push_back('%');
        ++i;
    }
    return out;
}

}  // namespace qf
