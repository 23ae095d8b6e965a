// SPDX-License-Identifier: MIT
#include "platform/linux/posix/posix_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace qf {
namespace {

// Runs work on detached threads in three ways: a new thread per call, spares made ahead, and a
// pool that grows on demand up to a limit. All three create threads through start_detached, which
// turns a failed creation into an Error. Spares and workers hold a shared_ptr to their Shared
// block, so it lives as long as they do, and its mutex guards the queues and counters. In
// PosixThreads, start ignores the name it is given, start_prepared uses a spare and submit goes to
// the pool.
Result<void> start_detached(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return {};
    } catch (const std::system_error& e) {
        return Error{std::string("cannot start a thread: ") + e.what()};
    }
}

}  // namespace

struct SpareThreads::Shared {
    mutable std::mutex mutex;
    std::condition_variable handed;
    std::deque<std::function<void()>> bodies;
    // Spares not yet promised a body; start() lowers it, not the woken spare. With 1 waiting, a
    // first start() makes it 0, so a second one right after gets a new thread instead of queueing
    // behind the first.
    size_t waiting = 0;
};

namespace {

// Counts itself as waiting, sleeps until a body is queued, runs it unlocked, then starts a
// successor and ends; a body that runs long leaves one spare fewer meanwhile.
void spare(std::shared_ptr<SpareThreads::Shared> s) {
    std::function<void()> body;
    {
        std::unique_lock lock(s->mutex);
        ++s->waiting;
        s->handed.wait(lock, [&] { return !s->bodies.empty(); });
        body = std::move(s->bodies.front());
        s->bodies.pop_front();
    }
    body();
    // The successor is made only now: making it may have to wait.
    (void)start_detached([s] { spare(s); });
}

}  // namespace

SpareThreads::SpareThreads(size_t count) : m_shared(std::make_shared<Shared>()) {
    for (size_t i = 0; i < count; ++i) {
        auto shared = m_shared;
        // Fewer spares do no harm: start() makes a new thread when none waits.
        if (!start_detached([shared] { spare(shared); })) break;
    }
}

Result<void> SpareThreads::start(std::function<void()> body) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->waiting > 0) {
            --m_shared->waiting;
            m_shared->bodies.push_back(std::move(body));
            m_shared->handed.notify_one();
            return {};
        }
    }
    return start_detached(std::move(body));
}

size_t SpareThreads::waiting() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->waiting;
}

struct BlockingPool::Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_gone;
    std::deque<std::function<void()>> queue;
    size_t max_threads;
    std::chrono::milliseconds idle_timeout;
    size_t threads = 0;
    size_t idle = 0;
    bool stopping = false;
};

namespace {

void worker(std::shared_ptr<BlockingPool::Shared> s);

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_shared(std::make_shared<Shared>()) {
    // With a limit of 0 no worker would ever start and queued jobs would stay put.
    m_shared->max_threads = max_threads == 0 ? 1 : max_threads;
    m_shared->idle_timeout = idle_timeout;
}

// Drops jobs not yet begun and blocks until running ones finish; a job must not destroy its own
// pool, as its thread would wait for itself.
BlockingPool::~BlockingPool() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->queue.clear();
    m_shared->work_ready.notify_all();
    m_shared->all_gone.wait(lock, [&] { return m_shared->threads == 0; });
}

Result<void> BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(m_shared->mutex);
    m_shared->queue.push_back(std::move(job));
    // An idle thread takes it; only grow when every thread is busy.
    if (m_shared->idle >= m_shared->queue.size() || m_shared->threads >= m_shared->max_threads) {
        m_shared->work_ready.notify_one();
        return {};
    }
    // Counted before unlocking, so other submits keep to the limit and the destructor waits for
    // this thread too.
    ++m_shared->threads;
    lock.unlock();
    Result<void> started = start_detached([s = m_shared] { worker(s); });
    if (!started) {
        lock.lock();
        --m_shared->threads;
        if (m_shared->threads == 0) {
            // Nobody will ever run it: take the job back out.
            m_shared->queue.pop_back();
            return started;
        }
    }
    return {};
}

size_t BlockingPool::thread_count() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

namespace {

void worker(std::shared_ptr<BlockingPool::Shared> s) {
    std::unique_lock lock(s->mutex);
    while (true) {
        if (s->queue.empty() && !s->stopping) {
            ++s->idle;
            // Gives the condition's value, so a job that arrives just at the time-out is still
            // taken.
            bool got = s->work_ready.wait_for(lock, s->idle_timeout,
                                              [&] { return !s->queue.empty() || s->stopping; });
            --s->idle;
            if (!got) break;
        }
        if (s->stopping || s->queue.empty()) break;
        auto job = std::move(s->queue.front());
        s->queue.pop_front();
        // Unlocked while the job runs, so the job itself may call submit().
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job must not take the pool's thread down with it.
        }
        lock.lock();
    }
    --s->threads;
    if (s->threads == 0) s->all_gone.notify_all();
}

}  // namespace

PosixThreads::PosixThreads(size_t spare_count) : m_spares(spare_count) {}

Result<void> PosixThreads::start(std::string_view, std::function<void()> work) {
    return start_detached(std::move(work));
}

Result<void> PosixThreads::start_prepared(std::function<void()> work) { return m_spares.start(std::move(work)); }

Result<void> PosixThreads::submit(std::function<void()> job) { return m_pool.submit(std::move(job)); }

}  // namespace qf
