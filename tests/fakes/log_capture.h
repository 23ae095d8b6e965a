// SPDX-License-Identifier: MIT
// LogCapture: while alive, log lines go to this object instead of standard
// error; the previous sink comes back when it is destroyed, even if the test
// fails early.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace qf {

class LogCapture {
public:
    LogCapture() {
        m_previous = set_log_sink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { set_log_sink(std::move(m_previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    LogSink m_previous;
};

}  // namespace qf
