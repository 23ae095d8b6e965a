// SPDX-License-Identifier: MIT
// Telling the user of a copy that was refused for its size: the log line
// alone (written where the read was refused) reaches nobody, so a notice
// card names what was not kept and the limit it passed.
#pragma once

#include <string>

#include "clipboard/reading.h"
#include "core/app.h"

namespace qf {

// The notice's words in the current language.
std::string refused_copy_notice(RefusedCopy refused);

// Shows that notice on a thread of its own, unless the GNOME extension
// reports copies (and so their refusals) itself. Call once per copy.
void notify_refused_copy(const AppHandle& app, RefusedCopy refused);

}  // namespace qf
