// SPDX-License-Identifier: MIT
// Keyword expansion's state, carried by the app handle (App::expansion) and
// touched only by keys/expansion*.cpp: the keyword table and the running
// keyboard hook.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

namespace qf {

// One expansion keyword as the host lists it.
struct Keyword {
    std::string id;       // handed back to the host with `expandKeyword`
    std::string keyword;  // the characters that, typed last, trigger it
    bool waitsForDelimiter = false;  // expands only once a space, Tab or Enter follows

    bool operator==(const Keyword&) const = default;
};

struct ExpansionState {
    // The keyword table in the host's order (which breaks ties between equal
    // keywords). Replaced whole by each successful load; read on every typed
    // character, so readers share the lock and never wait for the host.
    std::shared_mutex table_mutex;
    std::vector<Keyword> table;

    // Held through each whole switch of the listener, which serialises them.
    std::mutex listener_mutex;
    // The hook running now; none while expansion is off. Under listener_mutex.
    std::unique_ptr<KeyboardListening> listening;

    // The characters typed for the expansion whose snippet the drawer's page
    // is filling in (its keyword and the key that ended it): the most its
    // `paste_expansion` may erase. Set when `expand-snippet` is sent, taken
    // by the paste; none while no expansion waits for the page.
    std::mutex pending_mutex;
    std::optional<uint64_t> pending_erase;
};

}  // namespace qf
