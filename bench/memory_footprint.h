// SPDX-License-Identifier: MIT
// The memory figure that does not wander with the rest of the machine, shared
// by the benchmarks that take idle memory (fast_path, webkit_floor).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace qf::bench {

// A file of /proc/<pid>/ as text ("" when the process is gone).
inline std::string proc_text(pid_t pid, const char* leaf) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + leaf);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A process's proportional set size: its private pages, and its share of
// each page it maps with other processes.
inline double pss_mib(pid_t pid) {
    std::istringstream rollup(proc_text(pid, "smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
    return 0;
}

inline std::string process_name(pid_t pid) {
    std::string name = proc_text(pid, "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The pages the processes have in memory, each counted once however many of
// them map it: what their PSS adds up to when nothing else on the machine
// maps the same files. On a busy machine other programs share the libraries
// and lower the PSS; this figure does not move with them. Needs the page
// frame numbers of /proc/<pid>/pagemap (root); nothing without them.
inline std::optional<double> footprint_mib(const std::vector<pid_t>& pids) {
    std::unordered_set<uint64_t> frames;
    bool any_frame = false;
    for (pid_t pid : pids) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
        const int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (!maps || pagemap < 0) {
            if (pagemap >= 0) ::close(pagemap);
            continue;
        }
        uint64_t start = 0, end = 0;
        std::vector<uint64_t> entries(1 << 16);
        for (std::string line; std::getline(maps, line);) {
            unsigned long long a = 0, b = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2) {
                start = a;
                end = b;
                continue;
            }
            if (line.rfind("Rss:", 0) != 0 || std::stoll(line.substr(4)) == 0) continue;
            for (uint64_t page = start / 4096; page < end / 4096;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(entries.size(), end / 4096 - page));
                const ssize_t got = ::pread(pagemap, entries.data(), want * 8, static_cast<off_t>(page * 8));
                if (got <= 0) break;
                for (ssize_t i = 0; i < got / 8; ++i) {
                    if (!(entries[static_cast<size_t>(i)] >> 63)) continue;  // not in memory
                    const uint64_t frame = entries[static_cast<size_t>(i)] & ((uint64_t{1} << 55) - 1);
                    any_frame = any_frame || frame != 0;
                    frames.insert(frame);
                }
                page += static_cast<uint64_t>(got / 8);
            }
        }
        ::close(pagemap);
    }
    if (!any_frame) return std::nullopt;
    return static_cast<double>(frames.size()) * 4096 / (1024.0 * 1024.0);
}

}  // namespace qf::bench
