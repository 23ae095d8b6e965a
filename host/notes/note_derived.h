// SPDX-License-Identifier: MIT
// What the list shows without reading a note's text: its preview, its tasks
// open and done and its [[links]], worked out from the text at each write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qf::host::notes {

// Where a list item's marker ends in a line, after its indent and any quote
// marks: the task box's position (its "[") for a task, else npos.
size_t task_box_at(std::string_view line);

bool is_fence(std::string_view line);

struct Derived {
    std::string preview;
    int64_t open = 0;
    int64_t done = 0;
    std::vector<std::string> links;
    std::vector<std::string> open_lines;
};

Derived derive(std::string_view title, std::string_view body);

}  // namespace qf::host::notes
