// SPDX-License-Identifier: MIT
// What a page command is: the argument record it reads, where it runs and the
// body that answers it. Feature modules write bodies of this shape; the
// command table itself is the app's (app/commands.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"

namespace qf {

enum class ArgKind {
    String,
    Boolean,
    Count,           // non-negative integer
    Number,          // any JSON number, read as double
    OptionalString,  // absent or null mean none
    OptionalBoolean,
    OptionalStringList,
    StringList,
    Table,           // object whose values are all strings
    Any,             // any value, null included; the key must be present
    Areas,           // list of objects with numbers x, y, w, h, or of arrays of those four numbers
};

enum class Runs { Main, Pool };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// Who called: the label of the window whose page made the call.
struct CommandCaller {
    std::string window;
};

// A command body: takes the app, the caller and the argument record (already
// checked against the row's ArgSpecs) and answers a value or a failure text.
using CommandBody = std::function<Result<Json>(const AppHandle&, const CommandCaller&, const Json& args)>;

// A body that answers its value as JSON text it vouches for, handed to the
// page as it is (the host's reply to `rpc`, which may be megabytes).
using CommandTextBody =
    std::function<Result<std::string>(const AppHandle&, const CommandCaller&, const Json& args)>;

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    Runs runs;
    CommandBody body;
    // When set, a page's call is answered through it instead of `body`.
    CommandTextBody text_body = nullptr;
};

}  // namespace qf
