// SPDX-License-Identifier: MIT
// Keyword expansion's state, its record in the app handle
// (App::feature<ExpansionState>), touched only by keys/expansion*.cpp: the
// keyword table and the running keyboard hook.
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

// The hold of the keys typed right after a keyword (KeyboardHook), shared
// by the hook's handler, which asks for it and counts the keys that slipped
// through before it took the keyboard, and the worker, which pastes through
// it and ends it.
struct KeyHoldState {
    std::mutex mutex;
    bool on = false;        // asked for and not ended yet
    uint64_t sent = 0;      // key events sent to the worker so far
    uint64_t began_at = 0;  // the number of the event whose key asked for it
    uint64_t slipped = 0;   // characters typed by the keys that slipped through
    bool unsure = false;    // a key slipped through whose effect on the text is not known
    uint64_t after = 0;     // keys pressed since, slipped through or caught

    // Held by whoever calls into `listening`, so it does not go meanwhile.
    std::mutex use_mutex;
    KeyboardListening* listening = nullptr;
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
    // Its hold; under listener_mutex.
    std::shared_ptr<KeyHoldState> hold;

    // The characters typed for the expansion whose snippet the drawer's page
    // is filling in (its keyword and the key that ended it): the most its
    // `paste_expansion` may erase. Set when `expand-snippet` is sent, taken
    // by the paste; none while no expansion waits for the page.
    std::mutex pending_mutex;
    std::optional<uint64_t> pending_erase;
};

}  // namespace qf
