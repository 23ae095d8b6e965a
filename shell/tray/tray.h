// SPDX-License-Identifier: MIT
// What the tray does: its two event handlers, the items of the menu that act
// on the whole app, and the three status submenus rebuilt from the host's
// state (Pause Capture, Paste Stack, Clipboard Slots). The rows of those
// submenus are acted on by `handle_tray_action` (tray/tray_actions.h), on a
// thread of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "platform/tray.h"
#include "services/files.h"

namespace qf {

// The maker's addresses behind the Help links.
inline constexpr const char* kWebsiteUrl = "https://quillfernapp.com";
inline constexpr const char* kSupportAddress = kFeedbackAddress;
inline constexpr int kQuitExitCode = 0;

inline constexpr size_t kStackPreviewChars = 44;
inline constexpr size_t kSlotPreviewChars = 30;
inline constexpr size_t kStackPreviewRows = 9;

// Menu handler: hands the chosen item's id to `handle_tray_menu`. Main thread.
void on_tray_menu_event(const AppHandle& app, const std::string& id);

// Icon handler: a left-button release toggles the drawer; the pointer
// entering the icon starts `refresh_pause_menu` on a thread of its own;
// everything else is ignored. Main thread.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);

// Acts on a chosen item id (compared whole). The fixed items open windows,
// start other modules' work, open the Help links or quit the app with code 0
// (quit_app); any other id goes to `handle_tray_action` on a new thread.
// Never waits on the host. Main thread.
void handle_tray_menu(const AppHandle& app, const std::string& id);

// Opens `link` with the desktop's default handler when `url_may_open` lets it
// through; a refusal or failure is logged as "[open] <error>".
void open_link_logged(const AppHandle& app, const std::string& link);

// Rebuilds the three status submenus from the host's "settings", "stack" and
// "slots" answers; a menu failure is logged with "[tray] " and leaves the
// later submenus as they were. Waits on the host: never on the main thread.
void refresh_tray_status(const AppHandle& app);

// Rebuilds only Pause Capture (fresh remaining time of a timed pause).
// Waits on the host: never on the main thread.
void refresh_pause_menu(const AppHandle& app);

// The rows of each status submenu for a host answer (null or a non-object
// when the host could not be asked). Texts are localized as they are built.
std::vector<TrayItem> build_pause_menu(const AppHandle& app, const Json& settings);
std::vector<TrayItem> build_stack_menu(const AppHandle& app, const Json& stack);
std::vector<TrayItem> build_slots_menu(const Json& slots);

// The text with each run of white space turned into one blank (none at the
// ends), cut to its first `limit` characters.
std::string preview_text(std::string_view text, size_t limit);

}  // namespace qf
