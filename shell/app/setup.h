// SPDX-License-Identifier: MIT
// The app's set-up: what runs once on the main thread after the drawer window
// exists and before the event loop starts. It makes the app data folder,
// starts the host and its reader, registers the host link, announces the
// deep-link scheme, opens the control server, starts the one-shot and
// long-lived threads, builds the tray and gives the drawer its minimum size.
// A platform without what set-up cannot do without (see `setup`), a host
// that cannot start, a control server that cannot be set up, or a tray that
// cannot be built, stops the app; everything else that fails leaves the app
// running without that piece. A host that ends later is replaced by the host
// link's reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/package_identity.h"
#include "core/app.h"

namespace qf {

// Where set-up puts the tray icon's picture: the indicator finds icons by
// folder and name, not by bytes.
inline constexpr std::string_view kTrayIconFolder = "icons";
inline constexpr std::string_view kTrayIconFileName = "quillfern.png";

struct SetupInputs {
    // The argument list the entry kept for the new app, or none.
    std::optional<std::vector<std::string>> start_action;
    // The host's file name, in the shell's own folder.
    std::string host_program = "quillfern-host";
    // The default window icon as PNG bytes, written out for the tray; empty:
    // the tray icon has no picture.
    std::string tray_icon_png;
    // This process's id, mixed into the control token.
    uint32_t process_id = 0;
    // The clipboard's sequence number when the app began counting its
    // changes, before set-up (see clipboard_listener); none: not counted.
    std::optional<uint32_t> clipboard_counted_from;
};

// Runs set-up on `app`, whose platform is filled. Fills `app->state`,
// `app->host`; the host's reader hands each host event to the app's reactions
// (app/host_events.h). Fails, with a text for "Failed to setup app: ", when
// the platform has no environment, process launcher, task runner, main thread,
// page bridge, windows, screen or tray ("the platform has no <what>", before anything starts), when
// the app data folder cannot be named or made, when the host cannot be
// started, when the control server cannot listen or write its endpoint, when
// a thread the app needs cannot be started, or when the tray cannot be
// built; nothing after the failing step runs. The app runs on without a
// clipboard (no listener) and without a network, random source or private
// files (no control server). Main thread; never waits on the host. Should
// the host end by itself before it wrote anything (its store cannot be
// opened), the reader writes "Failed to setup app: " with how it ended and
// ends the app with exit code 101 (quit_app).
Result<void> setup(const AppHandle& app, SetupInputs inputs);

}  // namespace qf
