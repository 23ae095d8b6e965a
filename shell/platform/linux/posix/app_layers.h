// SPDX-License-Identifier: MIT
// The libraries the quillfern program loads from its own folder, so that its
// command-line client maps only the C and C++ runtimes:
//
// - quillfern-app.so: the app (its set-up, its modules and the X11 and GIO
//   pieces of the platform), loaded when the program becomes the app;
// - quillfern-gtk.so: the web shell and the tray (GTK 3, WebKitGTK,
//   libayatana-appindicator), most of the start's cost, loaded by the app on
//   the main thread when set-up first needs a window or the tray, after the
//   host and the control server started (app/deferred_desktop.h). The
//   spell checker (enchant), first used long after the start, lives here
//   too, so its library loads after the host;
// - quillfern-ocr.so: text and face recognition (tesseract, OpenCV), loaded
//   by the first recognition, off the main thread
//   (app/deferred_recognition.h);
// - quillfern-codes.so: the barcode reader (ZXing), loaded by the first scan
//   of a picture for codes (app/deferred_barcodes.h): loaded with the
//   desktop, it held half a MiB of the idle app that only a scan uses.
//
// Each exports one C function and nothing else; objects cross as the
// interfaces of platform/. Both sides are built from the same sources by the
// same compiler; a library from another build is refused by its version.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/app_icons.h"
#include "platform/app_windows.h"
#include "platform/barcode_reader.h"
#include "platform/face_detector.h"
#include "platform/file_drag.h"
#include "platform/main_thread.h"
#include "platform/page_bridge.h"
#include "platform/screen.h"
#include "platform/spelling.h"
#include "platform/text_recognizer.h"
#include "platform/tray.h"
#include "platform/window_backdrop.h"

namespace qf {

// Raised with every change to the entries or to GtkLayer.
inline constexpr int kAppLayersVersion = 7;

inline constexpr std::string_view kAppLayerFile = "quillfern-app.so";
inline constexpr std::string_view kAppLayerSymbol = "quillfern_app_main";
inline constexpr std::string_view kGtkLayerFile = "quillfern-gtk.so";
inline constexpr std::string_view kGtkLayerSymbol = "quillfern_gtk_layer";
inline constexpr std::string_view kOcrLayerFile = "quillfern-ocr.so";
inline constexpr std::string_view kOcrLayerSymbol = "quillfern_ocr_layer";
inline constexpr std::string_view kCodesLayerFile = "quillfern-codes.so";
inline constexpr std::string_view kCodesLayerSymbol = "quillfern_codes_layer";

// quillfern_app_main: runs the app with the start action (`count` texts of
// `action`; none when `count` is negative) and answers the process's exit
// code; `version` must be kAppLayersVersion, else it answers -1 at once.
using AppLayerEntry = int (*)(int version, const char* const* action, int count);

class GtkLayer {
public:
    virtual ~GtkLayer() = default;
    // Opens the display for GTK and makes the web shell, which the layer
    // keeps; the calling thread becomes the one that runs its loop. Once.
    virtual Result<void> open_web_shell(WebShellSetup setup) = 0;
    // The web shell's faces, once it is open.
    virtual MainThread& main_thread() = 0;
    virtual PageBridge& page_bridge() = 0;
    virtual AppWindows& app_windows() = 0;
    virtual Screen& screen() = 0;
    // The tray, once the web shell is open; on the same thread.
    virtual std::unique_ptr<Tray> make_tray() = 0;
    // The window backdrop of the web shell.
    virtual std::unique_ptr<WindowBackdrop> make_backdrop() = 0;
    // The application icons (GTK's icon theme) and the file drag of the
    // web shell.
    virtual std::unique_ptr<AppIcons> make_app_icons() = 0;
    virtual std::unique_ptr<FileDrag> make_file_drag() = 0;
    // The spelling service; any thread.
    virtual std::unique_ptr<Spelling> make_spelling() = 0;
    // Runs the web shell's loop until it quits.
    virtual void run() = 0;
};

// quillfern_gtk_layer: the layer, or null for another version.
using GtkLayerEntry = GtkLayer* (*)(int version);

class OcrLayer {
public:
    virtual ~OcrLayer() = default;
    // The recogniser and the detector, alive until the process ends.
    virtual TextRecognizer& text_recognizer() = 0;
    virtual FaceDetector& face_detector() = 0;
};

// quillfern_ocr_layer: the layer, or null for another version.
using OcrLayerEntry = OcrLayer* (*)(int version);

// quillfern_codes_layer: the barcode reader, alive until the process ends, or
// null for another version.
using CodesLayerEntry = BarcodeReader* (*)(int version);

// Loads `file` from `folder` and answers its entry `symbol`; fails with the
// loader's reason. The library stays loaded for the life of the process.
Result<void*> load_layer(std::string_view folder, std::string_view file, std::string_view symbol);

}  // namespace qf
