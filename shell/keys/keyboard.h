// SPDX-License-Identifier: MIT
// The keyboard-layout clash test: would a Ctrl+Alt shortcut on a key take
// away a character that the layout types with those modifiers?
#pragma once

#include <cstdint>
#include <span>

#include "core/app.h"

namespace qf {

// True as soon as one of `keys` (upper-case ASCII letters or main-row digits,
// tested in order) types a printable character (U+0020 upward) or a dead key
// with Ctrl+Alt, plus Shift when `shift`, on the layout in use; false when none
// does, for an empty list, and when the platform has no layout to ask.
bool altgr_clash(const AppHandle& app, std::span<const uint32_t> keys, bool shift);

}  // namespace qf
