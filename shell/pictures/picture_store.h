// SPDX-License-Identifier: MIT
// Where pictures live and how the pages reach them. The host keeps each
// picture clip's picture as <id>.png in the `items` folder of the app data
// directory, and the shell writes file thumbnails beside them; copied
// pictures pass through `incoming` on their way to the host; note pictures
// lie in backup-kept/NoteImages. The `qfitem` scheme serves the first and
// the last of these to the pages: `<id>.png` and `notepic-<name>`.
//
// Nothing here keeps state: the path functions only compute paths, and every
// scheme request reads its file afresh. All of it may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app.h"
#include "platform/page_bridge.h"

namespace qf {

inline constexpr std::string_view kNoSuchPictureText = "No such picture";
// The longest id the scheme, the drag-out and the thumbnail check accept.
inline constexpr size_t kMaxItemIdChars = 64;
// A stored picture asked for as a preview (`<id>.png?preview`, what the
// drawer's cards show) comes as it is stored while its longer side is at
// most this, else as a copy shrunk to it: a 12-megapixel photo or a 4K
// screenshot is served unchanged, and no card makes the web view decode a
// picture of hundreds of megabytes.
inline constexpr uint32_t kPreviewLongestSide = 4096;

// Non-empty, and only ASCII letters, digits and '-': safe as a file name.
bool is_picture_id(std::string_view id);
// A picture id of at most kMaxItemIdChars characters.
bool is_item_id(std::string_view id);

// <app data directory>/items, <app data directory>/incoming; nothing when the
// app data directory cannot be named. Neither creates nor checks the folder.
std::optional<std::string> items_dir(const App& app);
std::optional<std::string> incoming_dir(const App& app);

// <items>/<id>.png for a picture id of any length. Fails with "No such
// picture" for an invalid id and when there is no items folder; does not
// check that the file exists.
Result<std::string> picture_path(const App& app, std::string_view id);

// The answer to one `qfitem` request, from the raw path of `request.uri`
// (not percent-decoded): 200 with the file for a stored picture or a note
// picture, else an empty 404. Of the query only a `preview` key counts, and
// only for a stored picture (kPreviewLongestSide); a preview that cannot be
// made (the file does not decode) is a 404 too. Never fails.
SchemeResponse build_item_response(const App& app, const SchemeRequest& request);

// The scheme handler: answers `request` through `responder`, before it
// returns, except a preview that must be shrunk: that one is made on the
// app's pool, one at a time (each holds a whole decoded picture for a
// moment), and answered from there.
void handle_item_request(const App& app, const SchemeRequest& request, const SchemeResponder& responder);

}  // namespace qf
