// SPDX-License-Identifier: MIT
// The page interface that the web shell injects at document start into the
// app's own pages: `window.__QUILLFERN__` with
//   invoke(command, args)      -> Promise of the command's JSON answer,
//                                 rejected with its failure text (a string);
//   listen(event, handler)     -> Promise of an unlisten function; `handler`
//                                 receives each event's payload;
//   convertFileSrc(path, scheme = "qfitem") -> "<scheme>://localhost/<path>"
//                                 (the path percent-encoded as one component).
// A press of the main button on an element that itself carries the attribute
// `data-qf-drag-region` moves the window (when its grants allow it).
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qf {

// The script for pages served from `origin` ("qfapp://localhost"); it does
// nothing on a page of any other origin.
std::string page_interface_script(std::string_view origin);

// Reads the JSON text of a message the script posted. A text that is not
// JSON reads as null (the shell answers it "Not a page message"). A key given
// twice anywhere in the message refuses it: the reader would keep one of the
// two values where the page sent both. For a command the refusal reads as
// the command table's argument errors do.
Result<Json> read_page_message(std::string_view text);

// The message handler the script posts to, and the page function the shell
// calls to deliver an event.
inline constexpr const char* kPageMessageHandler = "qf";
inline constexpr const char* kPageDeliverFunction = "__qfDeliver";

}  // namespace qf
