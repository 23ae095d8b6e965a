// SPDX-License-Identifier: MIT
// FakeFocusedField: the focused field's kind as the test sets it, and how
// often it was asked. Touches no system.
#pragma once

#include <atomic>

#include "platform/focused_field.h"

namespace qf {

class FakeFocusedField final : public FocusedField {
public:
    std::atomic<FieldLines> lines{FieldLines::Unknown};
    std::atomic<int> asked{0};

    FieldLines focused_field_lines() override {
        ++asked;
        return lines.load();
    }
};

}  // namespace qf
