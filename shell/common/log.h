// SPDX-License-Identifier: MIT
// The tagged standard-error log: one line per event worth noting, prefixed by
// the concern's tag in brackets ("[host] ", "[clipboard] ", ...). No levels,
// no log file. Lines from many threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qf {

// Writes "[<tag>] <text>\n". `tag` is the bare concern name, e.g. "host".
void log_line(std::string_view tag, std::string_view text);

// Writes `line` and a line feed as it stands (for lines whose tag is part of
// a fixed text).
void log_raw(std::string_view line);

// Where lines go instead of standard error, for tests; an empty function puts
// standard error back. Answers the sink that was in place.
using LogSink = std::function<void(std::string_view line)>;
LogSink set_log_sink(LogSink sink);

// With QUILLFERN_START_TIMES=1 in the environment, writes
// "[start] <monotonic clock, ms> <step>": a timeline of the app's start, to
// compare with a caller's own reading of the same clock. Otherwise nothing.
void start_mark(std::string_view step);

}  // namespace qf
