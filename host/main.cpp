// SPDX-License-Identifier: MIT
// quillfern-host's entry: reads requests line by line from standard input,
// writes replies and events to standard output, ends when the input closes.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "host.h"

namespace {

constexpr int kTickIntervalMs = 1000;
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

    // One lock over the store and the output: a request's reply and its
    // events go out together, and timed events never land inside them.
    std::mutex lock;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::thread ticker([&] {
        std::unique_lock guard(lock);
        while (!stopping) {
            stop_signal.wait_for(guard, std::chrono::milliseconds(kTickIntervalMs));
            if (stopping) break;
            write_lines(host->tick());
        }
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard guard(lock);
        write_lines(host->handle_line(line));
    }
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    stop_signal.notify_all();
    ticker.join();
    return 0;
}
