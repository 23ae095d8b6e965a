// SPDX-License-Identifier: MIT
// quillfern-host's entry: reads requests line by line from standard input,
// writes replies and events to standard output, ends when the input closes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "host.h"

namespace {

constexpr int kTickIntervalMs = 1000;
// Lines longer than this (a copy of 64 KiB of text or more) are served by a
// lane of their own, in the order they came: reading and storing them takes
// long enough that the other requests must not queue behind them.
constexpr size_t kBigLineBytes = 64 * 1024;
constexpr int kExitBadArguments = 2;
constexpr const char* kUsage = "usage: quillfern-host --data-dir <folder> --app-version <version>";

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

// Splits standard input into lines; reads big blocks, not characters, so a
// 50 MB line arrives in milliseconds.
class LineReader {
public:
    bool next(std::string& line) {
        for (;;) {
            size_t end = m_buffer.find('\n', std::max(m_start, m_scanned));
            if (end != std::string::npos) {
                if (m_start == 0 && end + 1 >= m_buffer.size() / 2) {
                    // A long line leaves with the buffer itself, uncopied.
                    std::string rest = m_buffer.substr(end + 1);
                    m_buffer.resize(end);
                    line.swap(m_buffer);
                    m_buffer.swap(rest);
                    m_scanned = 0;
                    return true;
                }
                line.assign(m_buffer, m_start, end - m_start);
                m_start = end + 1;
                return true;
            }
            // Drop what was handed out before reading on.
            m_buffer.erase(0, m_start);
            m_start = 0;
            m_scanned = m_buffer.size();
            const size_t held = m_buffer.size();
            m_buffer.resize(held + kChunkBytes);
            ssize_t n = ::read(0, m_buffer.data() + held, kChunkBytes);
            m_buffer.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A last line without a line feed is still a line.
                if (m_buffer.empty()) return false;
                line.swap(m_buffer);
                m_buffer.clear();
                m_scanned = 0;
                return true;
            }
        }
    }

private:
    static constexpr size_t kChunkBytes = 256 * 1024;
    std::string m_buffer;
    size_t m_start = 0;    // where the next line begins
    size_t m_scanned = 0;  // no line feed before this
};

// The big lines, served one after the other on a thread of their own.
class BigLane {
public:
    explicit BigLane(std::function<void(const std::string&)> serve) : m_serve(std::move(serve)), m_thread([this] {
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
    void push(std::string line) {
        {
            std::lock_guard guard(m_lock);
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_all();
    }

private:
    void run() {
        for (;;) {
            std::string line;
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
    std::function<void(const std::string&)> m_serve;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    bool m_closing = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (auto problem = parse_arguments(argc, argv, arguments)) {
        std::cerr << "quillfern-host: " << *problem << "\n" << kUsage << std::endl;
        return kExitBadArguments;
    }
    std::string error;
    auto host = qf::host::Host::open({arguments.data_dir, arguments.app_version, nullptr}, error);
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
        }
    });

    {
        BigLane big([&](const std::string& line) { send(host->handle_line(line)); });
        LineReader input;
        std::string line;
        while (input.next(line)) {
            if (line.size() > kBigLineBytes) {
                big.push(std::move(line));
            } else {
                send(host->handle_line(line));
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
