// SPDX-License-Identifier: MIT
// The page command table: the 42 commands the pages may call, the argument
// record each reads, where each runs (main thread or the blocking pool), and
// the dispatcher that reads arguments and answers. The table is fixed at
// start.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/page_bridge.h"

namespace qf {

// The table, in its fixed order.
std::span<const CommandSpec> command_table();

// Checks `args` against `spec` in the row's order; answers the first
// failure text ("command X missing required key K", or "invalid args `K` for
// command `X`: ...").
Result<void> read_command_args(const CommandSpec& spec, const Json& args);

// Answers one page call: unknown names and unreadable arguments are rejected
// at once; main-thread commands run before this returns; pool commands run on
// `app->pool` and answer later. `respond` is called exactly once, from the
// thread that finished the work.
using CommandResponder = std::function<void(Result<Json>)>;
void invoke_handler(const AppHandle& app, const CommandCaller& caller, std::string_view name, const Json& args,
                    CommandResponder respond);
// invoke_handler answering the value as JSON text, through the row's text
// body when it has one.
using CommandTextResponder = std::function<void(Result<std::string>)>;
void invoke_handler_text(const AppHandle& app, const CommandCaller& caller, std::string_view name, const Json& args,
                         CommandTextResponder respond);

// The web shell's command handler: each page call goes through
// invoke_handler_text, and its outcome to the page's responder (a value resolves
// the call, a failure text rejects it).
CommandHandler page_command_handler(AppHandle app);

// The bodies that belong to the dispatcher's own subsystem.
Result<Json> command_rpc(const AppHandle& app, const CommandCaller&, const Json& args);
Result<std::string> command_rpc_text(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_app_info(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_set_language(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
