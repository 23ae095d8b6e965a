// SPDX-License-Identifier: MIT
// The answer objects of the page bridge. Both share one state between copies,
// so a command or scheme handler can hand a copy to a pool thread and forget
// it; the last copy to go answers a call that nobody answered, so a page never
// waits forever.
#include "platform/page_bridge.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qf {

struct CommandReply::State {
    Deliver deliver;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.exchange(true) && deliver) deliver(false, std::string(kUnansweredText));
    }
};

CommandReply::CommandReply(Deliver deliver) : m_state(std::make_shared<State>()) {
    m_state->deliver = std::move(deliver);
}

void CommandReply::resolve(const Json& value) const {
    if (m_state->answered.exchange(true)) return;
    if (m_state->deliver) m_state->deliver(true, json_dump(value));
}

void CommandReply::resolve_text(std::string json) const {
    if (m_state->answered.exchange(true)) return;
    if (m_state->deliver) m_state->deliver(true, std::move(json));
}

void CommandReply::reject(std::string text) const {
    if (m_state->answered.exchange(true)) return;
    if (m_state->deliver) m_state->deliver(false, std::move(text));
}

bool CommandReply::answered() const { return m_state->answered.load(); }

std::optional<Point> move_request_point(const Json& args) {
    const auto coordinate = [&](const char* key) -> std::optional<int> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_number()) return std::nullopt;
        const double value = std::round(it->get<double>());
        if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        return static_cast<int>(value);
    };
    auto x = coordinate("x");
    auto y = coordinate("y");
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

struct SchemeResponder::State {
    Deliver deliver;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.exchange(true) && deliver) deliver(SchemeResponse{404, "text/plain", "", {}});
    }
};

SchemeResponder::SchemeResponder(Deliver deliver) : m_state(std::make_shared<State>()) {
    m_state->deliver = std::move(deliver);
}

void SchemeResponder::respond(SchemeResponse response) const {
    if (m_state->answered.exchange(true)) return;
    if (m_state->deliver) m_state->deliver(std::move(response));
}

}  // namespace qf
