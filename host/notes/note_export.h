// SPDX-License-Identifier: MIT
// Export: a note written to the documents folder as Markdown, or as a web
// page of its blocks (escaped, no script).
#pragma once

#include <string>

#include "protocol/host.h"

namespace qf::host::notes {

// The HTML of a note's blocks, as "Export as web page" writes them.
std::string html_blocks(const Json& blocks);

void register_note_export_methods(MethodTable& table);

}  // namespace qf::host::notes
