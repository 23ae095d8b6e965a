// SPDX-License-Identifier: MIT
#include "base/iso_time.h"

#include <chrono>

namespace qf::host {

namespace {

// Writes `value` as `width` digits, zeros first.
char* put_digits(char* out, unsigned value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

std::string iso_time(int64_t unix_ms) {
    using namespace std::chrono;
    if (unix_ms < 0) unix_ms = 0;
    sys_time<milliseconds> point{milliseconds{unix_ms}};
    auto day = floor<days>(point);
    year_month_day date{day};
    hh_mm_ss<milliseconds> time{point - day};
    // Written by hand: a page builds one for each of its rows, and snprintf
    // took a tenth of the page's time.
    char text[32];
    // Four digits at least, as "%04d" wrote them (a year past 9999 has more).
    const auto year = static_cast<unsigned>(static_cast<int>(date.year()));
    int width = 4;
    for (unsigned rest = year / 10000; rest > 0; rest /= 10) ++width;
    char* at = put_digits(text, year, width);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = 'T';
    at = put_digits(at, static_cast<unsigned>(time.hours().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<unsigned>(time.minutes().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<unsigned>(time.seconds().count()), 2);
    *at++ = '.';
    at = put_digits(at, static_cast<unsigned>(time.subseconds().count()), 3);
    *at++ = 'Z';
    return std::string(text, static_cast<size_t>(at - text));
}

}  // namespace qf::host
