// SPDX-License-Identifier: MIT
// FakeHost: a HostCaller that answers from a script instead of a process.
// Each method has a queue of answers (a result or a failure text); a method
// with an empty queue answers its fallback, or "no scripted answer for
// <method>". Every call is logged with its parameters. Thread-safe. It does
// not emulate any host behaviour: answers are exactly what the test scripted.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/host_caller.h"

namespace qf {

class FakeHost final : public HostCaller {
public:
    struct Call {
        std::string method;
        Json params;
    };

    // Queues one answer for `method`.
    void answer(std::string method, Json result) { push(std::move(method), Result<Json>(std::move(result))); }
    void fail(std::string method, std::string text) { push(std::move(method), Result<Json>(Error{std::move(text)})); }
    // The answer whenever the queue of `method` is empty.
    void always(std::string method, Json result) {
        std::lock_guard lock(m_mutex);
        m_fallback.insert_or_assign(std::move(method), std::move(result));
    }

    Result<Json> call(std::string_view method, Json params) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({std::string(method), std::move(params)});
        auto it = m_queues.find(std::string(method));
        if (it != m_queues.end() && !it->second.empty()) {
            Result<Json> r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
        if (auto f = m_fallback.find(std::string(method)); f != m_fallback.end()) return f->second;
        return Error{"no scripted answer for " + std::string(method)};
    }

    // given_up() answers this: the test says when the link stays down.
    std::atomic<bool> down{false};
    bool given_up() const override { return down.load(); }
    // updating_store() answers this: the host says it is bringing its store up to date.
    std::atomic<bool> updating{false};
    bool updating_store() const override { return updating.load(); }

    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::vector<Call> calls_of(std::string_view method) const {
        std::lock_guard lock(m_mutex);
        std::vector<Call> out;
        for (const auto& c : m_calls)
            if (c.method == method) out.push_back(c);
        return out;
    }

private:
    void push(std::string method, Result<Json> r) {
        std::lock_guard lock(m_mutex);
        m_queues[std::move(method)].push_back(std::move(r));
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Result<Json>>> m_queues;
    std::map<std::string, Json> m_fallback;
    std::vector<Call> m_calls;
};

}  // namespace qf
