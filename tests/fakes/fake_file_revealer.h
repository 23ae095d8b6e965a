// SPDX-License-Identifier: MIT
// FakeFileRevealer: records each path it is asked to show; answers success,
// or `failure` when the test sets one. Touches no system.
#pragma once

#include <optional>
#include <vector>

#include "platform/file_revealer.h"

namespace qf {

class FakeFileRevealer final : public FileRevealer {
public:
    std::vector<std::string> revealed;
    std::optional<std::string> failure;

    Result<void> reveal(const std::string& path) override {
        revealed.push_back(path);
        if (failure) return Error{*failure};
        return {};
    }
};

}  // namespace qf
