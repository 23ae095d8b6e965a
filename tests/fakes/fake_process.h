// SPDX-License-Identifier: MIT
// FakeProcess: a Process whose children are in memory. spawn() logs the
// argument list and hands out a FakeInputPipe (the child's standard input: it
// keeps every write as its own chunk, can block or fail writes on demand) and
// a FakeOutputPipe (the child's standard output: the test feeds it bytes, then
// ends it or makes the next read fail), and a Life (the test ends the child
// with an exit code or a signal; kill() ends it by signal 9). The pipes are shared objects, so the
// test keeps its handle after the shell has taken the ends. No child program
// runs and nothing answers requests by itself; run_quietly() only logs and
// answers `run_answer`. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qf {

class FakeInputPipe : public std::enable_shared_from_this<FakeInputPipe> {
public:
    // Every write_all call so far, one chunk each.
    std::vector<std::string> writes() const {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

    // Waits (real time, at most `limit`) until `n` writes have been made.
    bool wait_for_writes(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        std::unique_lock lock(m_mutex);
        return m_written.wait_for(lock, limit, [&] { return m_writes.size() >= n; });
    }

    // From now on every write fails with `text` and writes nothing.
    void fail_writes(std::string text) {
        std::lock_guard lock(m_mutex);
        m_fail_text = std::move(text);
    }

    // Runs inside each write, before it is recorded (to let time pass, say).
    void on_write(std::function<void()> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    // True once the writer end has been dropped (closed).
    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    std::unique_ptr<PipeWriter> make_writer() { return std::make_unique<Writer>(shared_from_this()); }

private:
    class Writer final : public PipeWriter {
    public:
        explicit Writer(std::shared_ptr<FakeInputPipe> pipe) : m_pipe(std::move(pipe)) {}
        ~Writer() override {
            std::lock_guard lock(m_pipe->m_mutex);
            m_pipe->m_closed = true;
        }
        Result<void> write_all(std::string_view bytes) override {
            std::function<void()> hook;
            {
                std::lock_guard lock(m_pipe->m_mutex);
                if (m_pipe->m_fail_text) return Error{*m_pipe->m_fail_text};
                hook = m_pipe->m_hook;
            }
            if (hook) hook();
            {
                std::lock_guard lock(m_pipe->m_mutex);
                m_pipe->m_writes.emplace_back(bytes);
            }
            m_pipe->m_written.notify_all();
            return {};
        }

    private:
        std::shared_ptr<FakeInputPipe> m_pipe;
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_written;
    std::vector<std::string> m_writes;
    std::optional<std::string> m_fail_text;
    std::function<void()> m_hook;
    bool m_closed = false;
};

class FakeOutputPipe : public std::enable_shared_from_this<FakeOutputPipe> {
public:
    // Queues bytes for the reader; each feed is handed out by one or more reads.
    void feed(std::string bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back(std::move(bytes));
        }
        m_changed.notify_all();
    }

    // After the queued bytes, reads answer 0 (the output has ended).
    void end() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    // After the queued bytes, the next read fails with `text`.
    void fail_reads(std::string text) {
        {
            std::lock_guard lock(m_mutex);
            m_fail_text = std::move(text);
        }
        m_changed.notify_all();
    }

    // True once the reader end has been dropped (closed).
    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    std::unique_ptr<PipeReader> make_reader() { return std::make_unique<Reader>(shared_from_this()); }

private:
    class Reader final : public PipeReader {
    public:
        explicit Reader(std::shared_ptr<FakeOutputPipe> pipe) : m_pipe(std::move(pipe)) {}
        ~Reader() override {
            std::lock_guard lock(m_pipe->m_mutex);
            m_pipe->m_closed = true;
        }
        Result<size_t> read(std::span<char> buffer) override {
            std::unique_lock lock(m_pipe->m_mutex);
            m_pipe->m_changed.wait(lock, [&] {
                return !m_pipe->m_chunks.empty() || m_pipe->m_ended || m_pipe->m_fail_text;
            });
            if (m_pipe->m_chunks.empty()) {
                if (m_pipe->m_fail_text) return Error{*m_pipe->m_fail_text};
                return size_t{0};
            }
            std::string& front = m_pipe->m_chunks.front();
            const size_t n = std::min(buffer.size(), front.size());
            std::copy_n(front.data(), n, buffer.data());
            front.erase(0, n);
            if (front.empty()) m_pipe->m_chunks.pop_front();
            return n;
        }

    private:
        std::shared_ptr<FakeOutputPipe> m_pipe;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_chunks;
    bool m_ended = false;
    bool m_closed = false;
    std::optional<std::string> m_fail_text;
};

class FakeProcess final : public Process {
public:
    // The child's life as the test scripts it: running until end() (or a
    // kill, which ends it by signal 9); try_wait answers how it ended.
    class Life {
    public:
        void end(ChildExit how) {
            std::lock_guard lock(m_mutex);
            if (!m_ended) m_ended = how;
        }
        bool killed() const {
            std::lock_guard lock(m_mutex);
            return m_killed;
        }
        bool collected() const {
            std::lock_guard lock(m_mutex);
            return m_collected;
        }

    private:
        friend class FakeProcess;
        mutable std::mutex m_mutex;
        std::optional<ChildExit> m_ended;
        bool m_killed = false;
        bool m_collected = false;
    };

    struct Child {
        std::vector<std::string> argv;
        std::shared_ptr<FakeInputPipe> input;
        std::shared_ptr<FakeOutputPipe> output;
        std::shared_ptr<Life> life;
    };

    Result<SpawnedProcess> spawn(const std::vector<std::string>& argv) override {
        Child child{argv, std::make_shared<FakeInputPipe>(), std::make_shared<FakeOutputPipe>(), std::make_shared<Life>()};
        SpawnedProcess spawned;
        std::function<void(const Child&)> hook;
        {
            std::lock_guard lock(m_mutex);
            if (m_fail_text) return Error{*m_fail_text};
            spawned.process = std::make_unique<FakeChild>(static_cast<int64_t>(m_children.size()) + 1000, child.life);
            spawned.input = child.input->make_writer();
            spawned.output = child.output->make_reader();
            m_children.push_back(child);
            hook = m_on_spawn;
        }
        if (hook) hook(child);
        return spawned;
    }

    // Runs `hook` with each child started from now on, before spawn()
    // returns, so a test can script its life before anyone reads it.
    void on_spawn(std::function<void(const Child&)> hook) {
        std::lock_guard lock(m_mutex);
        m_on_spawn = std::move(hook);
    }

    // run_quietly: logs the argv and answers `run_answer`.
    Result<int> run_quietly(const std::vector<std::string>& argv) override {
        std::lock_guard lock(m_mutex);
        m_runs.push_back(argv);
        return run_answer;
    }
    std::vector<std::vector<std::string>> runs() const {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }
    Result<int> run_answer = 0;

    // From now on spawn fails with `text`.
    void fail_spawns(std::string text) {
        std::lock_guard lock(m_mutex);
        m_fail_text = std::move(text);
    }

    // Every child started so far, in order, with the test's handles on its pipes.
    std::vector<Child> children() const {
        std::lock_guard lock(m_mutex);
        return m_children;
    }

private:
    class FakeChild final : public ChildProcess {
    public:
        FakeChild(int64_t id, std::shared_ptr<Life> life) : m_id(id), m_life(std::move(life)) {}
        int64_t id() const override { return m_id; }
        std::optional<ChildExit> try_wait() override {
            std::lock_guard lock(m_life->m_mutex);
            if (m_life->m_ended) m_life->m_collected = true;
            return m_life->m_ended;
        }
        void kill() override {
            std::lock_guard lock(m_life->m_mutex);
            m_life->m_killed = true;
            if (!m_life->m_ended) m_life->m_ended = ChildExit{0, 9};
        }

    private:
        int64_t m_id;
        std::shared_ptr<Life> m_life;
    };

    mutable std::mutex m_mutex;
    std::vector<Child> m_children;
    std::vector<std::vector<std::string>> m_runs;
    std::optional<std::string> m_fail_text;
    std::function<void(const Child&)> m_on_spawn;
};

}  // namespace qf
