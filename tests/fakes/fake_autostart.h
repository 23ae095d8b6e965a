// SPDX-License-Identifier: MIT
// FakeAutostart: the entry is a string the test may set or read back. A
// write stores the bytes and a removal clears them, unless `write_failure`
// or `remove_failure` holds how the system refuses that change; then the
// entry stays as it was. `unreadable` makes an existing entry read as none.
// Counts the changes asked for. Touches no file.
#pragma once

#include <optional>

#include "platform/autostart.h"

namespace qf {

class FakeAutostart final : public Autostart {
public:
    std::optional<std::string> entry;
    std::optional<AutostartChange> write_failure;
    std::optional<AutostartChange> remove_failure;
    bool unreadable = false;
    int changes = 0;

    std::optional<std::string> read_entry() override {
        if (unreadable) return std::nullopt;
        return entry;
    }

    AutostartChange write_entry(std::string_view bytes) override {
        ++changes;
        if (write_failure) return *write_failure;
        entry = std::string(bytes);
        return {};
    }

    AutostartChange remove_entry() override {
        ++changes;
        if (remove_failure) return *remove_failure;
        entry.reset();
        return {};
    }
};

}  // namespace qf
