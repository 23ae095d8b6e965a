// SPDX-License-Identifier: MIT
// A text the shell is about to write to the clipboard itself: the next
// capture of exactly that text, if it comes before the deadline, is that
// write coming back and no new copy. `ownWrite` announces one (clips.cpp);
// a paste from the stack is another (stack.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::host {

struct OwnWrite {
    std::string text;
    int64_t until_ms = 0;

    // True when `captured`, seen at `now_ms`, is the awaited write. It is
    // then forgotten: it stands for that one capture only.
    bool claims(std::string_view captured, int64_t now_ms) {
        if (text.empty() || text != captured || now_ms > until_ms) return false;
        *this = OwnWrite{};
        return true;
    }
};

}  // namespace qf::host
