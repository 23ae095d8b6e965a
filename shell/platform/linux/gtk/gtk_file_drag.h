// SPDX-License-Identifier: MIT
// Dragging a file out of a window with GTK's drag and drop (XDND on X11).
// The drag starts from the window's web view with the pointer button held in
// the page, offers the file as text/uri-list with the copy action only, and
// runs a nested main loop until GTK ends it, so the call returns after the
// drop or the cancel while every window keeps handling its events.
// Main thread only.
#pragma once

#include "platform/file_drag.h"

namespace qf {

class GtkPageBridge;

class GtkFileDrag final : public FileDrag {
public:
    explicit GtkFileDrag(GtkPageBridge& pages) : m_pages(pages) {}

    Result<void> drag(std::string_view window_label, const std::string& path) override;

private:
    GtkPageBridge& m_pages;
};

}  // namespace qf
