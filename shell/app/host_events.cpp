// SPDX-License-Identifier: MIT
#include "app/host_events.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "core/l10n.h"
#include "keys/expansion.h"
#include "keys/hotkeys.h"
#include "keys/slots.h"
#include "pictures/picture_text.h"
#include "pictures/screenshots.h"
#include "tray/tray.h"
#include "windows/drawer.h"
#include "windows/glass.h"
#include "windows/hud.h"
#include "windows/palette.h"

namespace qf {
namespace {

// Kept untranslated here and passed through localize each time the notice is shown.
constexpr std::string_view kCodeArmedText = "Code captured. It burns after one paste";

// Reactions that ask the host run on a thread of their own so the reader
// keeps delivering replies; the rest only post or signal and run in place.
enum class RunsOn { OwnThread, ReaderThread };

// One row of the dispatch table. `act` is a plain function pointer, so only lambdas without
// captures fit, and whatever a reaction needs must come from `app` or `event`.
struct Reaction {
    std::string_view event;
    RunsOn runs_on;
    void (*act)(const AppHandle& app, const HostEvent& event);
};

void code_armed_task(const AppHandle& app) { spawn_hud_notice(app, localize(kCodeArmedText)); }

void hotkeys_changed_task(const AppHandle& app) {
    apply_hotkeys(app);
    refresh_tray_status(app);
}

// `mode` is passed on as the event gave it; an absent one still reaches apply_slot_keys, which has
// to handle that case.
void slot_keys_changed_task(const AppHandle& app, std::optional<std::string> mode) {
    apply_slot_keys(app, std::move(mode));
    refresh_tray_status(app);
}

// A reaction that waits for a host reply must be OwnThread: on the reader thread it would block
// the very thread that delivers the reply. Names must stay distinct, since the lookup stops at the
// first match.
constexpr Reaction kReactions[] = {
    {"codeArmed", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { code_armed_task(app); }},
    {"pauseChanged", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { refresh_tray_status(app); }},
    {"stackChanged", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { refresh_tray_status(app); }},
    {"slotsChanged", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { refresh_tray_status(app); }},
    {"glassChanged", RunsOn::ReaderThread,
     [](const AppHandle& app, const HostEvent& e) { post_apply_glass(app, e.on()); }},
    {"picturesAdded", RunsOn::ReaderThread, [](const AppHandle& app, const HostEvent&) { wake_picture_text(*app); }},
    {"hotkeysChanged", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { hotkeys_changed_task(app); }},
    {"slotKeysChanged", RunsOn::OwnThread,
     [](const AppHandle& app, const HostEvent& e) { slot_keys_changed_task(app, e.mode()); }},
    {"keywordsChanged", RunsOn::OwnThread, [](const AppHandle& app, const HostEvent&) { load_keywords(app); }},
    {"expansionChanged", RunsOn::OwnThread,
     [](const AppHandle& app, const HostEvent& e) { start_keyword_listener(app, e.on()); }},
    {"screenShareChanged", RunsOn::ReaderThread,
     [](const AppHandle& app, const HostEvent& e) { set_picker_content_protected(app, e.on()); }},
    {"screenshotsChanged", RunsOn::OwnThread,
     [](const AppHandle& app, const HostEvent&) { refresh_screenshot_folders(app); }},
    {"quickPaletteChanged", RunsOn::OwnThread,
     [](const AppHandle& app, const HostEvent& e) { show_quick_palette(app, e.on()); }},
};

}  // namespace

// For "glassChanged", four rows are passed over, the fifth matches, and post_apply_glass runs
// before this returns; for "codeArmed", the first row matches and this returns once its thread is
// started.
void react_to_host_event(const AppHandle& app, const HostEvent& event) {
    const std::optional<std::string> name = event.name();
    if (!name) return;
    for (const Reaction& reaction : kReactions) {
        if (reaction.event != *name) continue;
        if (reaction.runs_on == RunsOn::ReaderThread) {
            reaction.act(app, event);
        } else {
            // The lambda holds its own copies of the handle and the event, because the caller's
            // references may be gone by the time the thread runs. Nothing here waits for the
            // thread or orders it against one from an earlier event.
            auto started = start_thread(*app, *name, [app, event, act = reaction.act] { act(app, event); });
            // When no thread can be started, this event's reaction is dropped with a log line, not
            // run on the reader thread instead.
            if (!started) log_line("host", "cannot react to " + *name + ": " + started.error());
        }
        return;
    }
}

}  // namespace qf
