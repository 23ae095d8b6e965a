// SPDX-License-Identifier: MIT
// The host's store through its real line protocol, as the shell drives it:
// how long a 10 MB copy takes to be answered, the same text copied again,
// how long other requests wait while a 50 MB copy is stored, 200 heavy
// capture rules on an 8 MB copy, and the size
// of a store of 100,000 short clips beside the size of their text.
//
//   host_store_bench [--host <quillfern-host>] [--clips <n>] [--sizes] [--keep <folder>]
//
// --sizes measures the two stores only; --keep copies the data folder of
// the short lines' store to <folder>, for a look inside it (dbstat).
// The host is the one beside this program unless told; any build of it can
// be measured, so the figures of two versions can be set side by side.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "text_maker.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kBigText = 10'000'000;
constexpr size_t kHugeText = 50'000'000;
constexpr int kRuns = 3;
constexpr int kBatch = 500;
constexpr auto kBesidePause = std::chrono::milliseconds(5);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qfstorebench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    uintmax_t bytes() const {
        uintmax_t total = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path)) {
            if (entry.is_regular_file()) total += entry.file_size();
        }
        return total;
    }

private:
    std::string m_path;
};

// The host on its pipes.
class HostPipe {
public:
    HostPipe(const std::string& program, const std::string& dir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execl(program.c_str(), program.c_str(), "--data-dir", dir.c_str(), "--app-version", "bench", nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~HostPipe() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    void write_all(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(m_in, data.data() + done, data.size() - done);
            if (n <= 0) throw std::runtime_error("the host's input closed");
            done += static_cast<size_t>(n);
        }
    }
    int send(const std::string& method, const Json& params) {
        int id = m_next++;
        write_all(Json{{"id", id}, {"method", method}, {"params", params}}.dump() + "\n");
        return id;
    }
    // The next reply (events are skipped); its id and whether it failed.
    Json reply() {
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                Json value = Json::parse(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                if (value.contains("id")) return value;
                continue;
            }
            char chunk[65536];
            ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the host stopped");
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    Json call(const std::string& method, const Json& params) {
        int id = send(method, params);
        Json value = reply();
        if (value.at("id") != id) throw std::runtime_error("reply out of order");
        if (value.contains("error")) throw std::runtime_error(method + ": " + value.at("error").dump());
        return value.value("result", Json());
    }
    // Closes the input and waits for the host to end (it checkpoints its
    // journal into the store on the way out).
    void finish() {
        close(m_in);
        m_in = -1;
        waitpid(m_pid, nullptr, 0);
        m_done = true;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_next = 1;
    bool m_done = false;
    std::string m_buffer;
};

void big_copies(const std::string& program) {
    ScratchDir dir;
    HostPipe host(program, dir.path());
    qf::bench::TextMaker maker(7, 4, 40);
    host.call("count", Json::object());

    // The lines are made before the clock starts: only the host is timed.
    std::vector<std::string> lines;
    for (int i = 0; i < kRuns; ++i) {
        lines.push_back(Json{{"id", 1000 + i}, {"method", "copied"}, {"params", {{"text", maker.text_of(kBigText)}}}}.dump() +
                        "\n");
    }
    auto timed = [&](const std::string& line) {
        auto start = Clock::now();
        host.write_all(line);
        Json value = host.reply();
        if (value.contains("error")) throw std::runtime_error(value.dump());
        return ms_since(start);
    };
    std::vector<double> stores, again;
    for (const auto& line : lines) stores.push_back(timed(line));
    for (const auto& line : lines) again.push_back(timed(line));
    std::printf("store a 10 MB text (copied answered), median of %d: %.0f ms\n", kRuns, median(stores));
    std::printf("the same 10 MB text copied again, median of %d: %.0f ms\n", kRuns, median(again));

    // 50 MB: once its line is written, other requests go in one after the
    // other, 5 ms apart, until the copy is answered.
    std::string huge = Json{{"id", 0}, {"method", "copied"}, {"params", {{"text", maker.text_of(kHugeText)}}}}.dump();
    auto start = Clock::now();
    host.write_all(huge + "\n");
    const double written = ms_since(start);
    double answered = 0;
    std::vector<double> counts, copies;
    bool small_copy = false;
    while (answered == 0) {
        auto sent = Clock::now();
        int id = small_copy ? host.send("copied", {{"text", "beside " + std::to_string(copies.size())}})
                            : host.send("count", Json::object());
        for (;;) {
            Json value = host.reply();
            if (value.at("id") == 0) {
                answered = ms_since(start);
                continue;
            }
            if (value.at("id") == id) break;
        }
        (small_copy ? copies : counts).push_back(ms_since(sent));
        small_copy = !small_copy;
        if (answered == 0) std::this_thread::sleep_for(kBesidePause);
    }
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    std::printf("store a 50 MB text: line written in %.0f ms, copied answered after %.0f ms\n", written, answered);
    std::printf("  count beside it: %zu requests, median %.1f ms, worst %.1f ms\n", counts.size(), median(counts),
                worst(counts));
    std::printf("  a small copied beside it: %zu requests, median %.1f ms, worst %.1f ms\n", copies.size(),
                median(copies), worst(copies));
    host.finish();
}

// Two hundred capture rules on an 8 MB copy: each searches the text for
// eight words it lacks and rewrites it (upper case, lower case, sorted lines,
// URL encoded in turn). The copy is answered once the rules' pass has used
// its budget (kRulePassWorkBudget, kRulePassTimeBudgetMs).
void heavy_rules(const std::string& program) {
    constexpr int kRules = 200;
    constexpr size_t kText = 8'000'000;
    const char* transforms[] = {"UPPERCASE", "lowercase", "Sort lines A to Z", "URL encode"};
    ScratchDir dir;
    HostPipe host(program, dir.path());
    for (int i = 0; i < kRules; ++i) {
        host.call("saveRule", {{"rule",
                                {{"name", "Rule " + std::to_string(i)},
                                 {"textContains", "invoice receipt refund payslip ledger voucher audit order"},
                                 {"transform", transforms[i % 4]}}}});
    }
    qf::bench::TextMaker maker(11, 4, 40);
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const std::string line =
            Json{{"id", 2000 + i}, {"method", "copied"}, {"params", {{"text", maker.text_of(kText)}}}}.dump() + "\n";
        auto start = Clock::now();
        host.write_all(line);
        Json value = host.reply();
        if (value.contains("error")) throw std::runtime_error(value.dump());
        times.push_back(ms_since(start));
    }
    std::printf("%d capture rules (words and a transform each) on an 8 MB copy, copied answered, median of %d: %.0f ms\n",
                kRules, kRuns, median(times));
    host.finish();
}

void store_size(const std::string& program, const char* name, int min_words, int max_words, int clips,
                const std::string& keep = {}) {
    ScratchDir dir;
    uintmax_t text_bytes = 0;
    auto start = Clock::now();
    {
        HostPipe host(program, dir.path());
        qf::bench::TextMaker maker(42, min_words, max_words);
        for (int done = 0; done < clips;) {
            std::string lines;
            int batch = std::min(kBatch, clips - done);
            for (int i = 0; i < batch; ++i) {
                std::string text = maker.text() + " #" + std::to_string(done + i);
                text_bytes += text.size();
                lines += Json{{"id", done + i},
                              {"method", "copied"},
                              {"params",
                               {{"text", text},
                                {"source", "App " + std::to_string((done + i) % 30)},
                                {"origin", "/usr/bin/app" + std::to_string((done + i) % 30)}}}}
                             .dump();
                lines += '\n';
            }
            host.write_all(lines);
            for (int i = 0; i < batch; ++i) host.reply();
            done += batch;
        }
        host.finish();
    }
    uintmax_t store = dir.bytes();
    if (!keep.empty())
        std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive);
    std::printf("store of %d %s: text %.1f MB (%.0f bytes a clip), store %.1f MB, %.2f times the text (built in %.0f s)\n",
                clips, name, text_bytes / 1e6, static_cast<double>(text_bytes) / clips, store / 1e6,
                static_cast<double>(store) / static_cast<double>(text_bytes), ms_since(start) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = (std::filesystem::canonical("/proc/self/exe").parent_path() / "quillfern-host").string();
    int clips = 100'000;
    bool sizes_only = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--sizes") {
            sizes_only = true;
            continue;
        }
        if (i + 1 >= argc) flag = "";
        if (flag == "--keep") {
            keep = argv[++i];
        } else if (flag == "--host") {
            program = argv[++i];
        } else if (flag == "--clips") {
            clips = std::stoi(argv[++i]);
        } else {
            std::cerr << "usage: host_store_bench [--host <quillfern-host>] [--clips <n>] [--sizes] [--keep <folder>]\n";
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::printf("host %s\nload average at start: %s\n", program.c_str(), load_average().c_str());
    try {
        if (!sizes_only) {
            big_copies(program);
            heavy_rules(program);
        }
        store_size(program, "short lines (1 to 16 words)", 1, 16, clips, keep);
        store_size(program, "clips of 4 to 40 words (host_bench's)", 4, 40, clips);
    } catch (const std::exception& e) {
        std::cerr << "host_store_bench: " << e.what() << "\n";
        return 1;
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    return 0;
}
