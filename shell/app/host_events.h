// SPDX-License-Identifier: MIT
// What the app does when the host reports a change: the reaction to each
// host event the shell cares about. The host link's reader hands every event
// here (set-up installs this handler) before it forwards the event to the
// pages; events without a reaction are left to the pages.
#pragma once

#include "core/app.h"
#include "core/host.h"

namespace qf {

// Reacts to `event` by its name (compared whole): "codeArmed" shows its
// notice; "pauseChanged", "stackChanged" and "slotsChanged" refresh the
// tray's status submenus; "hotkeysChanged" registers the shortcuts again and
// then refreshes them; "slotKeysChanged" applies the slot keys of its `mode`
// and then refreshes them; "keywordsChanged" reloads the keywords;
// "expansionChanged" switches the keyword listener; "quickPaletteChanged"
// shows or closes the Quick Palette; "screenshotsChanged" watches the
// screenshot folders anew. These ask the host and run on a thread
// of their own, so the reader keeps delivering replies. "glassChanged",
// "picturesAdded" and "screenShareChanged" only post or signal and run on
// the caller's thread. Any other event does nothing. Reader thread.
void react_to_host_event(const AppHandle& app, const HostEvent& event);

}  // namespace qf
