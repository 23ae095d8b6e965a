// SPDX-License-Identifier: MIT
// The graph of notes and snippets the notes window lays out (notesGraph).
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_notes_graph_methods(MethodTable& table);

}  // namespace qf::host
