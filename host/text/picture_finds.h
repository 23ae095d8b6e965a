// SPDX-License-Identifier: MIT
// What the text read from a picture holds: the items a person may act on
// (phone numbers, mail addresses, links, dates, street addresses), and the
// sensitive words to cover before the picture is shared (secrets and API
// keys, card numbers, mail addresses, phone numbers), found on the words'
// boxes, with the faces covered too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::host {

// A piece of a text: bytes [begin, end).
struct Span {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Span&) const = default;
};

// The finders: each answers its finds in `text` in order, none overlapping.
std::vector<Span> find_phones(std::string_view text);
std::vector<Span> find_emails(std::string_view text);
std::vector<Span> find_links(std::string_view text);
std::vector<Span> find_card_numbers(std::string_view text);
std::vector<Span> find_secrets(std::string_view text);

// Whether the digits of `text` (anything else is skipped) pass the Luhn check.
bool luhn_valid(std::string_view text);

struct FoundDate {
    Span span;
    std::string iso;  // 2026-03-15, or 2026-03-15T09:30 when timed
    bool timed = false;
};
std::vector<FoundDate> find_dates(std::string_view text);

// A street address: a house number, then words ending in a street word
// ("12 Baker Street"), or a German street name and number ("Hauptstraße 5").
std::vector<Span> find_addresses(std::string_view text);

struct SmartItem {
    std::string kind;  // phone, email, link, date, address
    std::string value;
    std::string iso;  // dates only
    bool timed = false;
    std::optional<std::string> target;  // what to open for it
};

// Every item of `text`, in the order they stand; at most `limit`.
std::vector<SmartItem> smart_items(std::string_view text, size_t limit);

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};
struct ScanWord {
    std::string text;
    Box box;
};
struct ScanLine {
    std::vector<ScanWord> words;
};
struct Cover {
    Box box;
    std::string reason;  // secret, card, email, phone, face
};

// The boxes to cover on a scanned picture: the words of each line that hold
// something sensitive (one box over the words a find spans), and every face.
std::vector<Cover> redaction_covers(const std::vector<ScanLine>& lines, const std::vector<Box>& faces);

}  // namespace qf::host
