// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <mutex>

#include "platform/focused_field.h"

typedef struct _GDBusConnection GDBusConnection;

namespace qf {

// FocusedField over AT-SPI, the desktop's accessibility service, spoken
// over D-Bus through GIO on a connection of its own (thread-safe, so the
// caller's thread does the asking; no main loop is needed).
//
// The accessibility bus's address comes from `org.a11y.Bus` on the session
// bus. On it the registry lists the applications; the one window whose
// state is `active` is searched (its `Collection` interface, or a bounded
// walk of its tree where it has none) for the object whose state is
// `focused`, and that object's state says `single-line` or `multi-line`.
// Every call has a deadline taken from one budget, so the whole question
// takes at most about kBudget; when the budget runs out, or anything
// fails, the answer is Unknown.
class AtspiFocusedField final : public FocusedField {
public:
    static constexpr std::chrono::milliseconds kBudget{800};
    // Objects looked at in a walk of a window without `Collection`.
    static constexpr int kMaxWalk = 2000;

    AtspiFocusedField() = default;
    ~AtspiFocusedField() override;
    AtspiFocusedField(const AtspiFocusedField&) = delete;
    AtspiFocusedField& operator=(const AtspiFocusedField&) = delete;

    FieldLines focused_field_lines() override;

private:
    std::mutex m_mutex;  // one question at a time; guards m_bus
    GDBusConnection* m_bus = nullptr;  // the accessibility bus, connected on first use
};

}  // namespace qf
