// SPDX-License-Identifier: MIT
// Requests inside the app: what the control server does with one argument
// list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/app.h"

namespace qf {


// Answers one argument list: the GNOME extension's verbs, `search-view` and
// deep links here, everything else through the host's `cli` method, acting on
// the answer's `copy` (clipboard text) and `view`. Never fails: errors come
// back as {"code":1,"out":<text>}. Blocks while the host answers.
Json handle_cli_request(const AppHandle& app, const std::vector<std::string>& args, std::string_view input);

}  // namespace qf
