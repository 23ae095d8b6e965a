// SPDX-License-Identifier: MIT
// FakeEnvironment: variables from a map the test fills, and an executable
// folder the test names (the executable is `quillfern` in it). Touches no
// real environment.
#pragma once

#include <map>

#include "platform/environment.h"

namespace qf {

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::string exe_dir = "/opt/quillfern";
    bool exe_dir_fails = false;

    std::optional<std::string> get(std::string_view name) const override {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }

    Result<std::string> executable_dir() const override {
        if (exe_dir_fails) return Error{"cannot find the running executable: injected failure"};
        return exe_dir;
    }

    Result<std::string> executable_path() const override {
        if (exe_dir_fails) return Error{"cannot find the running executable: injected failure"};
        return exe_dir + "/quillfern";
    }
};

}  // namespace qf
