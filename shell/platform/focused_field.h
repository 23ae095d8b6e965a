// SPDX-License-Identifier: MIT
// What kind of text field has the keyboard focus, for keyword expansion:
// Enter types a line break into a field of several lines and nothing into a
// field of one line, so an expansion ended by Enter erases one character
// fewer in the latter.
//
// The Linux class asks the desktop's accessibility service (AT-SPI) over
// D-Bus; FakeFocusedField (tests/fakes/) answers what a test sets.
#pragma once

#include <cstdint>

namespace qf {

enum class FieldLines : uint8_t {
    Unknown,  // no answer, no focused field, or a field that tells neither
    Single,
    Multi,
};

class FocusedField {
public:
    virtual ~FocusedField() = default;

    // The focused field's kind. Takes at most about a second, whatever the
    // desktop does (an answer not in time is Unknown), so it must never run
    // on the main thread or in the keyboard hook's handler.
    virtual FieldLines focused_field_lines() = 0;
};

}  // namespace qf
