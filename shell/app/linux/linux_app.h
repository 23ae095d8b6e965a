// SPDX-License-Identifier: MIT
// The app on Linux: builds the real platform objects and runs the app with
// them. It builds the configuration on its own 8 MiB thread, registers the
// picture scheme, the handlers and the drawer window with the stand-ins of
// the desktop, runs set-up and then the event loop until the app quits. The
// GTK layer (web shell and tray, quillfern-gtk.so) is loaded when set-up
// first needs it, after the host and the control server started
// (app/deferred_desktop.h, app_layers.h). Built into quillfern-app.so,
// which the quillfern program loads only to become the app.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/deferred_recognition.h"
#include "common/result.h"
#include "config/embedded_assets.h"
#include "core/app.h"
#include "platform/barcode_reader.h"
#include "platform/page_bridge.h"

namespace qf {

// The stack of the thread that builds the app configuration.
inline constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

// Changes only tests make: the app's own program, with other pages and a
// first look at each page command.
struct LinuxAppOptions {
    // Served in place of the app's pages.
    std::optional<EmbeddedAssetTable> pages;
    // Sees each page command before the command table; answers true when it
    // took the call (and answered `reply`). Main thread.
    std::function<bool(const AppHandle& app, const std::string& label, const std::string& name, const Json& args,
                       const CommandReply& reply)>
        intercept;
};

// Loads quillfern-ocr.so from `folder` and answers its recogniser and
// detector: the loader of the app's DeferredRecognition. Any thread, once.
Result<Recognition> load_recognition(const std::string& folder);

// Loads quillfern-codes.so from `folder` and answers its barcode reader: the
// loader of the app's DeferredBarcodeReader. Any thread, once.
Result<BarcodeReader*> load_barcode_reader(const std::string& folder);

// Runs the app with `start_action` and answers the process's exit code once
// its loop ended. Threads the app started may still run, so the caller ends
// the process without running static destructors.
int run_linux_app(std::optional<std::vector<std::string>> start_action, const LinuxAppOptions& options = {});

// The whole entry with this app in the same program (test programs): runs
// the entry with `args` (the arguments after the program's name).
int linux_main(std::vector<std::string> args, const LinuxAppOptions& options = {});

}  // namespace qf
