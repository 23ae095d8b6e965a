// SPDX-License-Identifier: MIT
// Paths and environment: the process's environment variables and where its
// own executable lives (the host is started from the same folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

class Environment {
public:
    virtual ~Environment() = default;

    // The variable's value; nothing when it is not set. An empty value is set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;

    // The absolute path of the folder holding the running executable.
    virtual Result<std::string> executable_dir() const = 0;

    // The absolute path of the running executable itself.
    virtual Result<std::string> executable_path() const = 0;
};

}  // namespace qf
