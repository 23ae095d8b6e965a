// SPDX-License-Identifier: MIT
// FakeFileDrag: records each drag as (window, path) and answers success, or
// `failure` when the test sets one. No drag happens. Touches no system.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/file_drag.h"

namespace qf {

class FakeFileDrag final : public FileDrag {
public:
    std::vector<std::pair<std::string, std::string>> drags;
    std::optional<std::string> failure;

    Result<void> drag(std::string_view window_label, const std::string& path) override {
        drags.emplace_back(std::string(window_label), path);
        if (failure) return Error{*failure};
        return {};
    }
};

}  // namespace qf
