// SPDX-License-Identifier: MIT
// Make a chart: the numbers of a clip, each with the words before it as its
// label, become a chart block in a new note that waits for the Notes window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

struct ChartPoint {
    std::string label;
    double value;
};

// The labelled numbers of `text`, at most 50; "Q1" and "1.5x" hold none.
std::vector<ChartPoint> chart_points(std::string_view text);

void register_chart_methods(MethodTable& table);

}  // namespace qf::host
