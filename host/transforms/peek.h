// SPDX-License-Identifier: MIT
// Peek: a clip's whole text with what the drawer shows beside it (facts,
// the parts of a web address with its tracking marks, pretty JSON).
#pragma once

#include <optional>
#include <string_view>

#include "protocol/host.h"

namespace qf::host {

// The parts of a web address (`host`, `path`, `secure`, `params` with
// `key`, `value` and `tracking`), or nothing when `text` is no http or https
// address.
std::optional<Json> link_parts(std::string_view text);

// Whether a link's query parameter only says where a click came from
// (utm_source, fbclid, ...), compared without regard to case.
bool tracking_parameter(std::string_view key);

void register_peek_methods(MethodTable& table);

}  // namespace qf::host
