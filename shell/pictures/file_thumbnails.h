// SPDX-License-Identifier: MIT
// The thumbnail on the card of a copied file: once per file clip, the
// desktop's thumbnail of the clip's first file is shrunk to at most
// kFileThumbnailSide on its longer side, stored as <id>.png in the items
// folder under the file clip's id, and the host is told (`fileThumbnail`), so
// that it marks the clip's rows `thumb` and the pages load it through the
// item scheme. The capture code decides when a thumbnail is wanted and runs
// make_file_thumbnail on a thread of its own.
//
// A thumbnail whose alpha is 0 everywhere is stored opaque; any other keeps
// its alpha as it came.
//
// Every failure ends the job quietly (no log line, no retry): a file the
// desktop has no thumbnail for simply keeps its card without one.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"

namespace qf {

inline constexpr uint32_t kFileThumbnailSide = 640;

struct ThumbnailJob {
    AppHandle app;
    std::string file_path;     // the copy's first file
    std::string items_folder;  // created when missing
    std::string target_path;   // <items folder>/<id>.png
    std::string id;            // the file clip's id, as the host answered `copied`
};

// Thread body: makes, writes and announces the thumbnail; blocks on the
// desktop's thumbnailer and then up to the host link's limit.
void make_file_thumbnail(const ThumbnailJob& job);

}  // namespace qf
