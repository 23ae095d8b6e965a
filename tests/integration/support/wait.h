// SPDX-License-Identifier: MIT
// Waiting in integration tests: poll a condition instead of sleeping for a
// fixed time, with a bound so a lost event fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>

namespace qf::test {

// Polls `done` every few milliseconds until it holds or `limit` passes;
// answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qf::test
