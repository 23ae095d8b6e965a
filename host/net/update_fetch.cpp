// SPDX-License-Identifier: MIT
#include "net/update_fetch.h"

#include <algorithm>
#include <vector>

namespace qf::host {

namespace {

// Decides which addresses the update check may ask and whether the version that comes back is
// later than the running one. is_update_address builds on is_loopback_http, and is_newer runs
// is_version on both texts before parts splits them, because parts itself checks nothing.
constexpr size_t kMaxParts = 4;
constexpr size_t kMaxPartDigits = 6;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Needs a text that passed is_version: it takes every character but the dot as a digit, and parts
// of at most 6 digits cannot overflow a long.
std::vector<long> parts(std::string_view version) {
    std::vector<long> out;
    long value = 0;
    for (char c : version) {
        if (c == '.') {
            out.push_back(value);
            value = 0;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    out.push_back(value);
    return out;
}

}  // namespace

bool is_loopback_http(std::string_view address) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
        if (starts_with(address, prefix)) return true;
    return false;
}

bool is_update_address(std::string_view address) {
    constexpr size_t kMaxAddressBytes = 2048;
    if (address.size() > kMaxAddressBytes) return false;
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return false;
    return is_loopback_http(address) || (starts_with(address, "https://") && address.size() > 8);
}

bool is_version(std::string_view text) {
    size_t count = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++count;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > kMaxPartDigits) return false;
        } else {
            return false;
        }
    }
    return digits > 0 && count + 1 <= kMaxParts;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    if (!is_version(candidate)) return false;
    if (!is_version(current)) return true;
    std::vector<long> a = parts(candidate);
    std::vector<long> b = parts(current);
    // Shorter versions are filled up with zeros, so 1.0 becomes {1, 0, 0, 0} and equals 1.0.0; the
    // vectors then compare part by part as numbers.
    a.resize(kMaxParts, 0);
    b.resize(kMaxParts, 0);
    return a > b;
}

}  // namespace qf::host
