// SPDX-License-Identifier: MIT
// The platform layer's gathering point. Neutral code reaches the system only
// through these interfaces; `main` fills a Platform with the Linux classes
// (platform/linux/), tests fill it with fakes (tests/fakes/). Nothing here
// owns the objects: whoever builds the Platform keeps them alive for as long
// as the App that carries it.
#pragma once

#include "common/clock.h"
#include "platform/app_icons.h"
#include "platform/barcode_reader.h"
#include "platform/clipboard.h"
#include "platform/environment.h"
#include "platform/face_detector.h"
#include "platform/file_drag.h"
#include "platform/file_opener.h"
#include "platform/focused_field.h"
#include "platform/folder_watch.h"
#include "platform/foreground_app.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/system_look.h"
#include "platform/thumbnailer.h"
#include "platform/tray.h"
#include "platform/user_folders.h"
#include "platform/process.h"
#include "platform/global_shortcuts.h"
#include "platform/keyboard_hook.h"
#include "platform/keyboard_layout.h"
#include "platform/system_transparency.h"
#include "platform/window_backdrop.h"
#include "platform/app_windows.h"
#include "platform/main_thread.h"
#include "platform/page_bridge.h"
#include "platform/screen.h"
#include "platform/autostart.h"
#include "platform/key_credentials.h"
#include "platform/spelling.h"
#include "platform/text_recognizer.h"
#include "platform/threads.h"

namespace qf {

struct Platform {
    // Set where the Platform is filled, never left null: no caller falls back
    // to the system clock, so a test without its fake clock fails at once.
    Clock* clock = nullptr;
    Threads* threads = nullptr;
    Environment* environment = nullptr;
    // The web shell's faces (one object on Linux and in tests).
    MainThread* main_thread = nullptr;
    PageBridge* pages = nullptr;
    AppWindows* windows = nullptr;
    Screen* screen = nullptr;
    Clipboard* clipboard = nullptr;
    ForegroundApp* foreground_app = nullptr;
    Network* network = nullptr;
    Random* random = nullptr;
    PrivateFiles* private_files = nullptr;
    Tray* tray = nullptr;
    Process* process = nullptr;
    Input* input = nullptr;
    GlobalShortcuts* global_shortcuts = nullptr;
    KeyboardLayout* keyboard_layout = nullptr;
    WindowBackdrop* window_backdrop = nullptr;
    SystemTransparency* system_transparency = nullptr;
    KeyboardHook* keyboard_hook = nullptr;
    FocusedField* focused_field = nullptr;
    SystemLook* system_look = nullptr;
    Thumbnailer* thumbnailer = nullptr;
    FolderWatch* folder_watch = nullptr;
    BarcodeReader* barcode_reader = nullptr;
    TextRecognizer* text_recognizer = nullptr;
    FaceDetector* face_detector = nullptr;
    AppIcons* app_icons = nullptr;
    UserFolders* user_folders = nullptr;
    FileDrag* file_drag = nullptr;
    FileOpener* file_opener = nullptr;
    Autostart* autostart = nullptr;
    Spelling* spelling = nullptr;
    KeyCredentials* key_credentials = nullptr;
};

}  // namespace qf
