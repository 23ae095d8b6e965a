// SPDX-License-Identifier: MIT
#include "tray/tray.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "common/clock.h"
#include "common/log.h"
#include "common/utf8.h"
#include "core/l10n.h"
#include "core/tray_records.h"
#include "keys/hotkeys.h"
#include "keys/shortcut_actions.h"
#include "tray/tray_actions.h"
#include "windows/drawer.h"
#include "windows/notes_window.h"
#include "windows/palette.h"

namespace qf {

namespace {

// Builds the tray's Pause, Stack and Slots submenus from the host's JSON answers, and routes menu
// choices and icon events to the code that carries them out. A refresh takes one mutex, asks the
// host, has a builder turn the answer into rows and hands those to the tray. The builders treat
// missing or wrongly typed fields as absent, so a host that gives no answer still yields default
// rows. Row ids tie the two halves together: an id the menu handler does not know by name goes on
// to handle_tray_action on a thread of its own.
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerMinute = 60;

// `text` is the key given to localize, and `minutes` becomes part of the row's id: 60 gives
// "pause:60".
struct PausePreset {
    const char* text;
    unsigned minutes;
};
constexpr PausePreset kPausePresets[] = {
    {"Pause for 15m", 15}, {"Pause for 30m", 30}, {"Pause for 1h", 60}, {"Pause for 3h", 180}, {"Pause for 8h", 480},
};

// Appended to a mailto link, so it has to stay percent-encoded: url_may_open refuses a link with
// white space in it.
constexpr const char* kBugSubject = "?subject=Quillfern%3A%20Bug%20Report";
constexpr const char* kFeatureSubject = "?subject=Quillfern%3A%20Feature%20Request";

// Disabled and without an id: a line to read, not to choose.
TrayItem info_row(std::string text) {
    TrayItem item;
    item.text = std::move(text);
    item.enabled = false;
    return item;
}

TrayItem separator_row() {
    TrayItem item;
    item.kind = TrayItemKind::Separator;
    return item;
}

TrayItem action_row(std::string id, std::string text) {
    TrayItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    return item;
}

// The host's answer to `method` with an empty object; null when the host
// cannot be asked or refuses (the submenus then show their "no data" rows).
Json ask_host(const AppHandle& app, const char* method) {
    if (!app->host) return Json();
    auto reply = app->host->call(method, Json::object());
    return reply.ok() ? std::move(reply).value() : Json();
}

// A field of an object answer; null for anything else.
const Json& field(const Json& record, const char* key) {
    // Static so that a reference can be returned when there is no such field. Otherwise the
    // reference points into `record` and must not outlive it.
    static const Json kNull;
    if (!record.is_object()) return kNull;
    auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

std::string stack_shortcut_or_default(const AppHandle& app) {
    const std::optional<std::string> text = stack_next_shortcut_text(app);
    return text ? *text : localize("its shortcut");
}

// The body may run after the caller has returned, so the lambdas passed in copy `app` and the id
// instead of referring to them. When no thread starts, the action is dropped with a log line.
void start_task(const AppHandle& app, const char* what, std::function<void()> body) {
    auto started = start_thread(*app, what, std::move(body));
    if (!started.ok()) log_line("tray", std::string("cannot start ") + what + ": " + started.error());
}

// Seconds as an unsigned count, fraction dropped, saturating at the top.
uint64_t whole_seconds(double seconds) {
    // This is 2^64, one more than the largest uint64_t. Converting a double this large would be
    // undefined, hence the test with >= before the cast.
    constexpr double kTop = 18446744073709551615.0;
    if (seconds >= kTop) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(seconds);
}

std::string remaining_text(double seconds) {
    // From an hour up, odd seconds are dropped and zero minutes are left out: 3725 s gives "in 1h
    // 2m", and 3630 s gives "in 1h".
    if (seconds >= kSecondsPerHour) {
        const uint64_t s = whole_seconds(seconds);
        const uint64_t hours = s / kSecondsPerHour;
        const uint64_t rest = s % kSecondsPerHour;
        if (rest >= static_cast<uint64_t>(kSecondsPerMinute))
            return format_localized("in %@h %@m", {static_cast<unsigned long long>(hours),
                                                   static_cast<unsigned long long>(rest / kSecondsPerMinute)});
        return format_localized("in %@h", {static_cast<unsigned long long>(hours)});
    }
    // Below an hour the minutes round up: 61 s gives 2, and 3599 s gives "in 60m", not "in 1h".
    // Zero seconds is raised to 1, so the line never reads "in 0m".
    auto minutes = static_cast<unsigned long long>(std::ceil(seconds / kSecondsPerMinute));
    if (minutes == 0) minutes = 1;
    return format_localized("in %@m", {minutes});
}

// A slot number written as a non-negative integer (not 3.0, not 3e0).
std::optional<unsigned long long> slot_number(const Json& value) {
    // Taken first, so that a value too large for long long is not forced through the signed branch
    // below.
    if (value.is_number_unsigned()) return value.get<unsigned long long>();
    if (value.is_number_integer() && value.get<long long>() >= 0)
        return static_cast<unsigned long long>(value.get<long long>());
    return std::nullopt;
}

// Puts `rows` into the submenu `id`; false (logged) when the tray refuses.
bool fill_submenu(Tray& tray, const std::string& id, const std::vector<TrayItem>& rows) {
    auto done = tray.set_submenu_items(id, rows);
    if (!done.ok()) log_line("tray", done.error());
    return done.ok();
}

}  // namespace

void on_tray_menu_event(const AppHandle& app, const std::string& id) { handle_tray_menu(app, id); }

void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
    using Kind = TrayIconEvent::Kind;
    // Acts on the release only; reacting to the press as well would toggle the picker twice in one
    // click.
    if (event.kind == Kind::Click && event.button == TrayIconEvent::Button::Left &&
        event.state == TrayIconEvent::State::Up) {
        toggle_picker(app);
    } else if (event.kind == Kind::Enter) {
        // Refreshed as the pointer arrives because the remaining time in the pause line goes stale
        // by itself. It runs on its own thread since the refresh waits for the host.
        start_task(app, "the pause refresh", [app] { refresh_pause_menu(app); });
    }
}

void handle_tray_menu(const AppHandle& app, const std::string& id) {
    using namespace tray_id;
    // The bug and feature links add a query to this address, and url_may_open allows one only for
    // kFeedbackAddress, so the two addresses must be equal for those links to open.
    const std::string mail = std::string("mailto:") + kSupportAddress;
    if (id == kOpen) {
        toggle_picker(app);
    } else if (id == kRestore) {
        run_shortcut_action(app, "undo");
    } else if (id == kNotes) {
        start_task(app, "the Notes window", [app] { open_notes_task(app); });
    } else if (id == kPalette) {
        start_task(app, "the Quick Palette switch", [app] { toggle_quick_palette_task(app); });
    } else if (id == kSettings) {
        open_picker_view(app, "settings");
    } else if (id == kHelpAbout) {
        open_picker_view(app, "settings:about");
    } else if (id == kHelpShortcuts) {
        open_picker_view(app, "settings:shortcuts");
    } else if (id == kHelpWebsite) {
        open_link_logged(app, kWebsiteUrl);
    } else if (id == kHelpBug) {
        open_link_logged(app, mail + kBugSubject);
    } else if (id == kHelpFeature) {
        open_link_logged(app, mail + kFeatureSubject);
    } else if (id == kQuit) {
        // What was typed into a note in the last moments reaches the host first.
        quit_after_notes_saved(app, kQuitExitCode);
    } else {
        // Ids made by the builders, such as "pause:15" or "slot:3", are handled here.
        start_task(app, "a tray action", [app, action = id] { handle_tray_action(app, action); });
    }
}

void open_link_logged(const AppHandle& app, const std::string& link) {
    // The same links a page may open, and no others.
    if (auto opened = open_url(app, link); !opened.ok()) log_line("open", opened.error());
}

std::vector<TrayItem> build_pause_menu(const AppHandle& app, const Json& settings) {
    std::vector<TrayItem> rows;
    // While paused, only the state and a way to resume are offered; the presets return once
    // capture runs again.
    if (is_true(field(settings, "capturePaused"))) {
        const Json& until = field(settings, "pausedUntilMs");
        std::string line;
        if (until.is_number()) {
            const Clock& clock = *app->platform.clock;
            const double now = static_cast<double>(std::max<int64_t>(clock.unix_ms(), 0));
            // Milliseconds to seconds, never below zero: an end 600,000 ms ahead gives 600 s and
            // "in 10m", while an end already past gives 0 and so "in 1m".
            const double seconds = std::max((until.get<double>() - now) / 1000.0, 0.0);
            line = format_localized("Paused · resumes %@", {remaining_text(seconds)});
        } else {
            line = localize("Capture paused");
        }
        rows.push_back(info_row(std::move(line)));
        rows.push_back(separator_row());
        rows.push_back(action_row("pause:resume", localize("Resume Capture")));
        return rows;
    }
    rows.push_back(action_row("pause:on", localize("Pause")));
    rows.push_back(separator_row());
    for (const auto& preset : kPausePresets)
        rows.push_back(action_row("pause:" + std::to_string(preset.minutes), localize(preset.text)));
    return rows;
}

std::vector<TrayItem> build_stack_menu(const AppHandle& app, const Json& stack) {
    const std::string shortcut = stack_shortcut_or_default(app);
    const bool collecting = is_true(field(stack, "collecting"));
    const Json& order = field(stack, "order");
    // Any other value, or none, reads as newest first.
    const bool fifo = order.is_string() && order.get<std::string>() == "fifo";
    // Items without a text are left out here, so the numbering, the preview and the count in the
    // clear row cover only those with one.
    std::vector<std::string> texts;
    if (const Json& items = field(stack, "items"); items.is_array())
        for (const auto& item : items)
            if (const Json& text = field(item, "text"); text.is_string()) texts.push_back(text.get<std::string>());

    std::vector<TrayItem> rows;
    rows.push_back(info_row(format_localized("Collect copies, then paste them one by one with %@", {shortcut})));
    rows.push_back(separator_row());
    rows.push_back(action_row("stack:collect", localize(collecting ? "Stop collecting" : "Start collecting")));
    rows.push_back(
        action_row("stack:order", localize(fifo ? "Order: Queue (oldest first)" : "Order: Stack (newest first)")));
    if (!texts.empty()) {
        rows.push_back(separator_row());
        rows.push_back(info_row(format_localized("Next to paste (%@):", {shortcut})));
        // Only the preview is cut to kStackPreviewRows; the clear row below still gives the full
        // count.
        const size_t shown = std::min(texts.size(), kStackPreviewRows);
        for (size_t i = 0; i < shown; ++i)
            rows.push_back(info_row(std::to_string(i + 1) + ". " + preview_text(texts[i], kStackPreviewChars)));
        rows.push_back(separator_row());
        rows.push_back(action_row("stack:clear", format_localized("Clear stack (%@)", {texts.size()})));
    } else if (collecting) {
        // Shown only while the stack is still empty, to explain why there is nothing to preview.
        rows.push_back(info_row(localize("Collecting, copy something")));
    }
    return rows;
}

std::vector<TrayItem> build_slots_menu(const Json& slots) {
    const Json& keys = field(slots, "keys");
    // With no scheme from the host the shortcuts count as off, and no row mentions keys.
    const std::string scheme = keys.is_string() ? keys.get<std::string>() : "off";
    const bool off = scheme == "off";
    // Key labels are shown as the keys read, never translated.
    const std::string paste_keys = scheme == "ctrlShift" ? "Ctrl Shift" : "Ctrl Alt";
    const std::string save_keys = "Ctrl Alt Shift";

    std::vector<TrayItem> rows;
    rows.push_back(info_row(off ? localize("Save: click a slot")
                                : format_localized("Save: click a slot  (or %@ 1–9)   ·   Paste: %@ 1–9",
                                                   {save_keys, paste_keys})));
    rows.push_back(separator_row());
    bool any_filled = false;
    if (const Json& list = field(slots, "slots"); list.is_array()) {
        for (const auto& entry : list) {
            auto number = slot_number(field(entry, "slot"));
            // The row's id is built from the number, so an entry without a usable one cannot have
            // a row.
            if (!number) continue;
            const Json& preview = field(entry, "preview");
            const bool filled = preview.is_string() && !preview.get<std::string>().empty();
            // Decides whether the clear row appears; slots that were skipped above do not count.
            any_filled = any_filled || filled;
            const std::string shown =
                filled ? preview_text(preview.get<std::string>(), kSlotPreviewChars) : localize("empty");
            const std::string suffix = off ? "" : format_localized("   (paste %@ %@)", {paste_keys, *number});
            // An empty slot gets a row too, since choosing it is how it gets filled. With
            // "ctrlShift", slot 3 holding "abc" reads "Save clipboard → Slot 3   (paste Ctrl Shift
            // 3)   · abc" before translation.
            rows.push_back(action_row("slot:" + std::to_string(*number),
                                      format_localized("Save clipboard → Slot %@%@   · %@", {*number, suffix, shown})));
        }
    }
    if (any_filled) {
        rows.push_back(separator_row());
        rows.push_back(action_row("slots:clear", localize("Clear all slots")));
    }
    return rows;
}

namespace {

// One status refresh at a time: two that overlap could fill a submenu in the
// other order, rows built before a language change landing after rows built
// after it.
std::mutex g_status_refresh;

}  // namespace

void refresh_pause_menu(const AppHandle& app) {
    // Held from the question to the host until the rows are in place. The mutex is not recursive,
    // so neither refresh may call the other.
    std::lock_guard one_at_a_time(g_status_refresh);
    auto submenus = app->tray_records.submenus();
    Tray* tray = app->platform.tray;
    if (!submenus || !tray) return;
    fill_submenu(*tray, submenus->pause, build_pause_menu(app, ask_host(app, "settings")));
}

void refresh_tray_status(const AppHandle& app) {
    std::lock_guard one_at_a_time(g_status_refresh);
    auto submenus = app->tray_records.submenus();
    Tray* tray = app->platform.tray;
    if (!submenus || !tray) return;
    // Only a refusal by the tray ends the refresh early, leaving the later submenus as they were.
    // A host that gives no answer does not: its null becomes default rows and the next submenu
    // follows.
    if (!fill_submenu(*tray, submenus->pause, build_pause_menu(app, ask_host(app, "settings")))) return;
    if (!fill_submenu(*tray, submenus->stack, build_stack_menu(app, ask_host(app, "stack")))) return;
    fill_submenu(*tray, submenus->slots, build_slots_menu(ask_host(app, "slots")));
}

std::string preview_text(std::string_view text, size_t limit) { return collapse_white_space(text, limit); }

}  // namespace qf
