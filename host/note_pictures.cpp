// SPDX-License-Identifier: MIT
#include "note_pictures.h"

namespace qf::host {

std::optional<std::string> note_picture(std::string_view, std::string_view, const Json&) { return std::nullopt; }

}  // namespace qf::host
