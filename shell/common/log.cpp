// SPDX-License-Identifier: MIT
#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qf {
namespace {

// Built on first use, so a line logged during another file's static initialization still finds the
// mutex ready.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

}  // namespace

void log_raw(std::string_view line) {
    // Held while the sink runs, so a sink must not log or call set_log_sink itself: this mutex is
    // not recursive.
    std::lock_guard lock(log_mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::string whole(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    // The 3 covers "[" and "] ".
    line.reserve(tag.size() + text.size() + 3);
    line.append("[").append(tag).append("] ").append(text);
    log_raw(line);
}

void start_mark(std::string_view step) {
    // The environment is read once, at the first call; later changes have no effect.
    static const bool wanted = [] {
        const char* value = std::getenv("QUILLFERN_START_TIMES");
        return value && std::strcmp(value, "1") == 0;
    }();
    if (!wanted) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    char stamp[32];
    // Microsecond precision: 1234567 ns gives "1.235 ".
    std::snprintf(stamp, sizeof stamp, "%.3f ",
                  std::chrono::duration<double, std::milli>(now).count());
    log_line("start", std::string(stamp).append(step));
}

LogSink set_log_sink(LogSink s) {
    std::lock_guard lock(log_mutex());
    // Swapped under the lock, so no line is halfway through the old sink when it is handed back.
    LogSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

}  // namespace qf
