// SPDX-License-Identifier: MIT
// The door to the host for every module: one request, one answer. The real
// link (host_call over the host's pipes) implements it; tests use FakeHost
// (tests/fakes/fake_host.h) with scripted answers.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qf {

class HostCaller {
public:
    virtual ~HostCaller() = default;

    // Sends `method` with `params` and waits (bounded) for the reply. Answers
    // the reply's result, or its failure text as the host link words it.
    // Never call it from the main thread or the host reader thread.
    virtual Result<Json> call(std::string_view method, Json params) = 0;
};

}  // namespace qf
