// SPDX-License-Identifier: MIT
// quillfern-host's entry: reads requests line by line from standard input,
// writes replies and events to standard output, ends when the input closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/prefault.h"
#include "cli/cli.h"
#include "protocol/host.h"
#include "registry.h"

namespace {

constexpr int kTickIntervalMs = 1000;
// Lines longer than this (a copy of 64 KiB of text or more) are served by a
// lane of their own, in the order they came: reading and storing them takes
// long enough that the other requests must not queue behind them.
constexpr size_t kBigLineBytes = 64 * 1024;
// The input pipe's size: by default 64 KiB, so a 10 MB copy crossed it in
// 160 turns of the shell writing and the host reading.
constexpr int kInputPipeBytes = 1024 * 1024;
constexpr int kExitBadArguments = 2;
constexpr const char* kUsage =
    "usage: quillfern-host --data-dir <folder> --app-version <version>\n"
    "       quillfern-host --cli-help";

struct Arguments {
    std::string data_dir;
    std::string app_version;
};

// Answers an error text, or nothing when the arguments are good.
std::optional<std::string> parse_arguments(int argc, char** argv, Arguments& out) {
    bool have_dir = false;
    bool have_version = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name != "--data-dir" && name != "--app-version") return "unknown argument " + name;
        if (i + 1 >= argc) return name + " needs a value";
        std::string value = argv[++i];
        if (value.empty()) return name + " needs a value";
        if (name == "--data-dir") {
            if (have_dir) return "--data-dir given twice";
            out.data_dir = value;
            have_dir = true;
        } else {
            if (have_version) return "--app-version given twice";
            out.app_version = value;
            have_version = true;
        }
    }
    if (!have_dir) return std::string("--data-dir is missing");
    if (!have_version) return std::string("--app-version is missing");
    return std::nullopt;
}

void write_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    if (!lines.empty()) std::fflush(stdout);
}

// One line of input in a block of its own, as the reader hands a big line
// over: no copy of its bytes is ever made.
struct Line {
    std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
    size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// Splits standard input into lines. Reads big blocks, not characters, into
// a buffer that grows in place (realloc) and is populated in bulk, so a
// 50 MB line arrives in milliseconds.
class LineReader {
public:
    ~LineReader() { std::free(m_data); }

    // The next line, or false at the end of the input.
    bool next(Line& line) {
        for (;;) {
            const void* feed = m_scanned < m_size ? std::memchr(m_data + m_scanned, '\n', m_size - m_scanned) : nullptr;
            if (feed) {
                const size_t end = static_cast<size_t>(static_cast<const char*>(feed) - m_data);
                take(line, end, end + 1);
                return true;
            }
            m_scanned = m_size;
            if (m_start > 0 && m_start == m_size) {
                m_start = m_size = m_scanned = 0;
            }
            if (m_size + kChunkBytes > m_capacity && !grow()) return false;
            ssize_t n = ::read(0, m_data + m_size, kChunkBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A last line without a line feed is still a line.
                if (m_start == m_size) return false;
                take(line, m_size, m_size);
                return true;
            }
            m_size += static_cast<size_t>(n);
        }
    }

private:
    static constexpr size_t kChunkBytes = 256 * 1024;

    bool grow() {
        // What was handed out already goes first.
        if (m_start > 0) {
            std::memmove(m_data, m_data + m_start, m_size - m_start);
            m_size -= m_start;
            m_scanned -= m_start;
            m_start = 0;
            if (m_size + kChunkBytes <= m_capacity) return true;
        }
        const size_t capacity = std::max(2 * m_capacity, m_size + kChunkBytes);
        auto* bigger = static_cast<char*>(std::realloc(m_data, capacity));
        if (!bigger) return false;
        qf::host::prefault(bigger + m_size, capacity - m_size);
        m_data = bigger;
        m_capacity = capacity;
        return true;
    }

    // Hands over the bytes from m_start to `end`; the next line starts at `next`.
    void take(Line& line, size_t end, size_t next) {
        const size_t length = end - m_start;
        if (m_start == 0 && length >= kChunkBytes) {
            // A big line leaves with the buffer itself; the bytes after it
            // start a new one.
            const size_t rest = m_size - next;
            char* fresh = static_cast<char*>(std::malloc(std::max(rest, kChunkBytes)));
            if (fresh) {
                std::memcpy(fresh, m_data + next, rest);
                line.data.reset(m_data);
                line.size = length;
                m_data = fresh;
                m_capacity = std::max(rest, kChunkBytes);
                m_size = rest;
                m_scanned = 0;
                return;
            }
        }
        char* copy = static_cast<char*>(std::malloc(std::max<size_t>(length, 1)));
        if (copy) std::memcpy(copy, m_data + m_start, length);
        line.data.reset(copy);
        line.size = copy ? length : 0;
        m_start = next;
        m_scanned = next;
    }

    char* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
    size_t m_start = 0;    // where the next line begins
    size_t m_scanned = 0;  // no line feed before this
};

// The big lines, served one after the other on a thread of their own.
class BigLane {
public:
    explicit BigLane(std::function<void(Line&)> serve) : m_serve(std::move(serve)), m_thread([this] {
        run();
    }) {}
    ~BigLane() {
        {
            std::lock_guard guard(m_lock);
            m_closing = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void push(Line line) {
        {
            std::lock_guard guard(m_lock);
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_all();
    }

private:
    void run() {
        for (;;) {
            Line line;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_closing || !m_lines.empty(); });
                if (m_lines.empty()) return;
                line = std::move(m_lines.front());
                m_lines.pop_front();
            }
            m_serve(line);
        }
    }
    std::function<void(Line&)> m_serve;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Line> m_lines;
    bool m_closing = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    // The store, its log and the pictures are the user's history: nobody
    // else may read what the host writes, whatever umask it was started with.
    ::umask(S_IRWXG | S_IRWXO);
    // The command line's help with no app running: the same text the running
    // app answers, and no store is opened for it.
    if (argc == 2 && std::string_view(argv[1]) == "--cli-help") {
        std::fputs(qf::host::cli_help_text().c_str(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    Arguments arguments;
    if (auto problem = parse_arguments(argc, argv, arguments)) {
        std::cerr << "quillfern-host: " << *problem << "\n" << kUsage << std::endl;
        return kExitBadArguments;
    }
    // Not a pipe, or more than the system grants: the pipe stays as it is.
    ::fcntl(0, F_SETPIPE_SZ, kInputPipeBytes);
    if (!qf::host::use_prefaulting_sqlite_allocator()) std::cerr << "[host] SQLite kept its own allocator" << std::endl;
    std::string error;
    qf::host::HostOptions options{arguments.data_dir, arguments.app_version, nullptr};
    options.daily_update_check = true;
    // Nothing else writes yet: the shell hears that the host works on an
    // older store, before any answer, and keeps the copies made meanwhile.
    options.store_update.tell = [](int from, int to) {
        const std::string line = qf::host::store_updating_line(from, to);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    auto host = qf::host::open_host(std::move(options), error);
    if (!host) {
        std::cerr << "[host] cannot open the store: " << error << std::endl;
        return 1;
    }

    // A request's reply and its events go out together, and timed events
    // never land inside them: every group of lines is written under one lock.
    std::mutex output;
    auto send = [&](const std::vector<std::string>& lines) {
        std::lock_guard guard(output);
        write_lines(lines);
    };
    std::mutex tick_lock;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::thread ticker([&] {
        std::unique_lock guard(tick_lock);
        while (!stopping) {
            stop_signal.wait_for(guard, std::chrono::milliseconds(kTickIntervalMs));
            if (stopping) break;
            send(host->tick());
            guard.unlock();
            host->checkpoint();
            guard.lock();
        }
    });

    {
        host->defer_checkpoints();
        BigLane big([&](Line& line) {
            send(host->handle_line(line.data.get(), line.size));
            host->checkpoint();
        });
        // Requests whose work grows with a clip's text (a transform of a
        // 10 MB clip) have a lane of their own too, so the others are
        // answered meanwhile.
        BigLane aside([&](Line& line) { send(host->handle_line(line.view())); });
        // So have the backups, whose key derivation alone takes a second.
        BigLane backups([&](Line& line) { send(host->handle_line(line.view())); });
        // And so have the copies: the capture rules run on each with the
        // host's lock let go, and the reading of requests goes on meanwhile.
        BigLane copies([&](Line& line) { send(host->handle_line(line.data.get(), line.size)); });
        LineReader input;
        Line line;
        while (input.next(line)) {
            if (line.size > kBigLineBytes) {
                big.push(std::move(line));
                continue;
            }
            switch (host->lane_of(line.view())) {
                case qf::host::Lane::Aside: aside.push(std::move(line)); break;
                case qf::host::Lane::Long: backups.push(std::move(line)); break;
                case qf::host::Lane::Copy: copies.push(std::move(line)); break;
                case qf::host::Lane::Inline: send(host->handle_line(line.view())); break;
            }
        }
        // The big lane answers what it holds before the host ends.
    }
    {
        std::lock_guard guard(tick_lock);
        stopping = true;
    }
    stop_signal.notify_all();
    ticker.join();
    return 0;
}
