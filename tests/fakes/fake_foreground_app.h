// SPDX-License-Identifier: MIT
// FakeForegroundApp: the program in front as the test sets it. Counts the
// display-name lookups so tests can see the cache at work. Touches no system.
#pragma once

#include <map>
#include <optional>

#include "platform/foreground_app.h"

namespace qf {

class FakeForegroundApp final : public ForegroundApp {
public:
    std::optional<int64_t> front_pid;
    int64_t own_pid = 4242;
    std::map<int64_t, std::string> paths;              // pid -> executable
    std::map<std::string, std::string> display_names;  // executable -> desktop name
    int name_lookups = 0;

    std::optional<int64_t> front_process_id() override { return front_pid; }
    int64_t own_process_id() override { return own_pid; }
    std::optional<std::string> executable_path(int64_t pid) override {
        auto it = paths.find(pid);
        if (it == paths.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> display_name(const std::string& path) override {
        ++name_lookups;
        auto it = display_names.find(path);
        if (it == display_names.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace qf
