// SPDX-License-Identifier: MIT
// The last step of a capture: a text, a file list or a private copy goes to
// the host as `copied` (the CopiedRecord), after a file copy the first file
// may get a thumbnail, and a picture goes to the picture plan on a thread of
// its own. A copy that reached no host (it stopped, or is being replaced) is
// handed back to the caller to be sent again; other failures are logged with
// the "[clipboard] " tag and not retried.
#pragma once

#include <optional>

#include "clipboard/captured_content.h"
#include "clipboard/source_app.h"
#include "common/json.h"
#include "core/app.h"

namespace qf {

// Sets `source` (name) and `origin` (path) when `source_app` is known.
Json add_source_fields(Json object, const std::optional<SourceApp>& source_app);

// The parameters of `copied` for a private copy, a file list or a text;
// nothing for a picture or nothing.
std::optional<Json> copied_record(const CapturedContent& content, const std::optional<SourceApp>& source_app);

// Shown when copies cannot be saved: the host stopped and no new one answers.
inline constexpr std::string_view kCopiesNotSavedNotice = "Copies are not being saved. Restart Quillfern";

enum class CaptureOutcome {
    Done,      // stored, refused, or failed for good (and logged)
    HostAway,  // no host answered: the copy may be sent again
};

// Reports one copy; see the file comment. Runs on the storing thread and
// blocks while the host answers.
CaptureOutcome capture_clipboard(const AppHandle& app, CapturedContent content, std::optional<SourceApp> source_app);

// Body of the thread started for each captured picture.
void copied_picture_thread(AppHandle app, CapturedContent::Picture picture, Json source);

}  // namespace qf
