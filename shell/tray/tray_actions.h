// SPDX-License-Identifier: MIT
// What the rows of the tray's three status submenus do: pause capture (for a
// while or until resumed), collect, order and clear the paste stack, save the
// clipboard into a slot and clear the slots. Each chosen row runs
// `handle_tray_action` on a thread of its own; it changes the state through
// the host and tells the user the outcome on a notice. The submenus are not
// rebuilt here: the host's change event refreshes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app.h"

namespace qf {

// Acts on a status row's id ("pause:resume", "pause:on", "pause:<minutes>",
// "slot:<n>", "slots:clear", "stack:clear", "stack:order", "stack:collect");
// any other id does nothing. A failed host request is logged as
// "[tray] <id>: <error>". Blocks on the host: a thread of its own.
void handle_tray_action(const AppHandle& app, const std::string& id);

// An optional "+" and one or more decimal digits that fit in 64 bits; none
// for anything else (letters, blanks, "-", nothing at all, an overflow).
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// "slotClear" for one slot; the host link's or the host's error text.
Result<void> clear_slot(const AppHandle& app, uint64_t slot);

// clear_slot for `first` to `last` in rising order, stopping at the first
// error and answering it.
Result<void> clear_slots_in_range(const AppHandle& app, uint64_t first, uint64_t last);

// Shows `localize(text)` on a notice of its own; does not wait.
void notify_localized(const AppHandle& app, std::string_view text);

}  // namespace qf
