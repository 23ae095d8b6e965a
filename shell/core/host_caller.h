// SPDX-License-Identifier: MIT
// The door to the host for every module: one request, one answer. The real
// link (host_call over the host's pipes) implements it; tests use FakeHost
// (tests/fakes/fake_host.h) with scripted answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"

namespace qf {

// How the host link words a call that reached no host, or no answer from it.
inline constexpr std::string_view kHostStoppedText = "The host process stopped";
inline constexpr std::string_view kHostNotRunningText = "The host process is not running: ";
inline constexpr std::string_view kHostNoAnswerText = "The host did not answer ";

// True when `error` is one of the link's own failures above, not the host's
// answer: the request may go through once a host answers again.
inline bool is_host_link_failure(std::string_view error) {
    return error == kHostStoppedText || error.starts_with(kHostNotRunningText) || error.starts_with(kHostNoAnswerText);
}

class HostCaller {
public:
    virtual ~HostCaller() = default;

    // Sends `method` with `params` and waits (bounded) for the reply. Answers
    // the reply's result, or its failure text as the host link words it.
    // Never call it from the main thread or the host reader thread.
    virtual Result<Json> call(std::string_view method, Json params) = 0;

    // call(), answering the result as JSON text: the link hands a reply's
    // text on as the host wrote it, so a long answer is never built into a
    // value only to be written out again.
    virtual Result<std::string> call_text(std::string_view method, Json params) {
        Result<Json> answer = call(method, std::move(params));
        if (!answer) return Error{answer.error()};
        return json_dump(answer.value());
    }

    // True once no host will answer again in this run: the link stopped
    // starting new ones.
    virtual bool given_up() const { return false; }

    // True while the host linked now is still bringing an older store up to
    // date, as it says while it works: it answers once it is done.
    virtual bool updating_store() const { return false; }
};

}  // namespace qf
