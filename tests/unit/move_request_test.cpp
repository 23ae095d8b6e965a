// SPDX-License-Identifier: MIT
// The press point a page's move request carries: the window manager's move
// starts from it, so a bad one must be dropped (the shell then takes the
// pointer's place), never wrapped into another point.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "platform/page_bridge.h"

namespace qf {
namespace {

TEST(MoveRequestPoint, TakesTheScreenPointAndDropsWhatIsNotOne) {
    struct Case {
        const char* args;
        std::optional<Point> point;
    };
    const Case cases[] = {
        {R"({"x": 510, "y": 350})", Point{510, 350}},
        {R"({"x": -1600, "y": 0})", Point{-1600, 0}},  // a monitor left of the primary
        {R"({"x": 510.6, "y": -3.4})", Point{511, -3}},
        {R"({"x": 2147483647, "y": -2147483648})", Point{2147483647, std::numeric_limits<int>::min()}},
        {R"({"x": 2147483648, "y": 1})", std::nullopt},
        {R"({"x": 1, "y": -3e12})", std::nullopt},
        {R"({"x": 510})", std::nullopt},
        {R"({"x": "510", "y": 350})", std::nullopt},
        {R"({"x": null, "y": 350})", std::nullopt},
        {R"({"x": true, "y": 350})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([510, 350])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto args = json_parse(c.args);
        ASSERT_TRUE(args);
        const auto point = move_request_point(*args);
        ASSERT_EQ(point.has_value(), c.point.has_value());
        if (point) {
            EXPECT_EQ(point->x, c.point->x);
            EXPECT_EQ(point->y, c.point->y);
        }
    }
}

}  // namespace
}  // namespace qf
