// SPDX-License-Identifier: MIT
// The paste stack: while the user collects, each copied text joins it; the
// shell then pastes the items one by one (`stackNext`), newest first or, in
// queue order (`pasteStackOrder` "fifo"), oldest first. Items are listed and
// addressed by position in that order of pasting. Also `previous`: the text
// that was on the clipboard before the current copy, for the restore.
#pragma once

#include <string>

#include "protocol/host.h"

namespace qf::host {

// Called by `copied` for every stored copy that is not private: while
// collecting, a text of `kind` joins the stack (file lists and pictures do
// not), unless it is the capture of the shell's own paste from the stack.
void collect_for_stack(Host& host, const std::string& kind, std::string_view text);

void register_stack_methods(MethodTable& table);

}  // namespace qf::host
