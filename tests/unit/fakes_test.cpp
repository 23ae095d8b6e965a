// SPDX-License-Identifier: MIT
// The scripted host that most module tests stand on.
#include <gtest/gtest.h>

#include "fakes/fake_host.h"

namespace qf {
namespace {

TEST(FakeHost, AnswersQueuedThenFallbackThenFailsAndLogsCalls) {
    FakeHost host;
    host.answer("settings", Json{{"a", 1}});
    host.fail("settings", "The host process stopped");
    host.always("settings", Json::object());

    EXPECT_EQ(host.call("settings", Json::object()).value(), (Json{{"a", 1}}));
    auto failed = host.call("settings", Json::object());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "The host process stopped");
    EXPECT_EQ(host.call("settings", Json{{"x", true}}).value(), Json::object());
    auto unscripted = host.call("slots", Json::object());
    ASSERT_FALSE(unscripted.ok());
    EXPECT_EQ(unscripted.error(), "no scripted answer for slots");

    ASSERT_EQ(host.calls().size(), 4u);
    EXPECT_EQ(host.calls_of("settings")[2].params, (Json{{"x", true}}));
}

}  // namespace
}  // namespace qf
