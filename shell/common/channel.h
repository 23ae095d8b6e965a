// SPDX-License-Identifier: MIT
// An unbounded first-in-first-out channel between threads, with one sending
// end and one receiving end. Sending never waits. The channel closes when the
// sending end goes: the receiver still gets what was queued, then learns that
// nothing more will come. A send after the receiving end went fails, and the
// value is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qf {

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender;

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;
    ~ChannelSender() { close(); }

    // Queues `value`; false (and the value dropped) when the receiver is gone.
    bool send(T value) {
        if (!m_state) return false;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_gone) return false;
            m_state->queue.push_back(std::move(value));
        }
        m_state->arrived.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void close() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_gone = true;
        }
        m_state->arrived.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    ChannelReceiver(ChannelReceiver&& other) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // The next value, waiting as long as it takes; nothing once the sender is
    // gone and the queue is empty.
    std::optional<T> receive() {
        if (!m_state) return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->arrived.wait(lock, [&] { return !m_state->queue.empty() || m_state->sender_gone; });
        if (m_state->queue.empty()) return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void close() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_gone = true;
            m_state->queue.clear();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace qf
