// SPDX-License-Identifier: MIT
// The named shortcuts' state, their record in the app handle
// (App::feature<HotkeysState>), touched only by keys/hotkeys.cpp and, for the
// slot keys, keys/slots.cpp.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"

namespace qf {

struct HotkeysState {
    // Held through a whole run of apply_hotkeys, which serialises the runs.
    std::mutex run_mutex;
    // What the last run registered, in registration order. Under run_mutex.
    std::vector<KeyCombo> registered;

    // (action, accelerator text) per shortcut the last complete run
    // registered, in the host's order; swapped whole.
    std::mutex texts_mutex;
    std::vector<std::pair<std::string, std::string>> shortcut_texts;

    // Set while the Settings page records a combination.
    std::atomic<bool> paused{false};

    // The last run left a shortcut off because a slot key holds its keys:
    // a change of the slot keys then runs it again.
    std::atomic<bool> yielded_to_slot_keys{false};

    // The slot-key scheme last applied, none before the first: a pause lets
    // the slot keys go with the rest, and its end registers this scheme
    // again. Under the slot keys' own lock (keys/slots.cpp).
    std::optional<std::string> slot_scheme;
};

}  // namespace qf
