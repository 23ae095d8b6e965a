// SPDX-License-Identifier: MIT
#pragma once

#include "platform/environment.h"

namespace qf {

// Environment over getenv and /proc/self/exe.
class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
    Result<std::string> executable_dir() const override;
    Result<std::string> executable_path() const override;
};

}  // namespace qf
