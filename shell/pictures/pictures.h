// SPDX-License-Identifier: MIT
// The pictures module's place in the app: the operations it offers the
// other modules through the app handle (the items folder, the copied-picture
// plan, file thumbnails, the GNOME picture hand-off and the picture-text
// worker's wake-up).
#pragma once

#include "core/app.h"

namespace qf {

// Fills the picture slots of app.ops; set-up calls it once.
void wire_picture_operations(App& app);

}  // namespace qf
