// SPDX-License-Identifier: MIT
#include "base/iso_time.h"

#include <chrono>
#include <cstdio>

namespace qf::host {

std::string iso_time(int64_t unix_ms) {
    using namespace std::chrono;
    if (unix_ms < 0) unix_ms = 0;
    sys_time<milliseconds> point{milliseconds{unix_ms}};
    auto day = floor<days>(point);
    year_month_day date{day};
    hh_mm_ss<milliseconds> time{point - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace qf::host
