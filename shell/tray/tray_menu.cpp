// SPDX-License-Identifier: MIT
#include "tray/tray_menu.h"

#include "common/log.h"
#include "core/l10n.h"
#include "tray/tray.h"

namespace qf {
namespace {

// Describes the tray menu as data, creates the tray icon from it and later changes its labels in
// place. `build_tray` stores the item ids in `tray_records` and passes the layout and two handlers
// to the platform's tray; `relabel_tray_items` reads those records back and addresses each item by
// its id. An item's id must therefore be the same in the layout and in the translatable list. Its
// English text should match as well, since that text is what `localize` is given.
constexpr const char* kOpenAccelerator = "Ctrl+Alt+V";
constexpr const char* kRestoreAccelerator = "Ctrl+Alt+Z";

// Leaves `kind` at the default of `TrayItem`; `submenu` and the palette item set theirs
// afterwards.
TrayItem plain(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt) {
    TrayItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.accelerator = std::move(accelerator);
    return item;
}

TrayItem submenu(std::string id, std::string text, std::vector<TrayItem> children = {}) {
    TrayItem item = plain(std::move(id), std::move(text));
    item.kind = TrayItemKind::Submenu;
    item.children = std::move(children);
    return item;
}

// Sets no id and no text, so a separator cannot be addressed later and has no place among the
// translatable items.
TrayItem separator() {
    TrayItem item;
    item.kind = TrayItemKind::Separator;
    return item;
}

}  // namespace

std::vector<TrayItem> tray_menu_layout() {
    using namespace tray_id;
    TrayItem palette = plain(kPalette, "Quick Palette");
    palette.kind = TrayItemKind::Check;
    palette.checked = false;
    return {
        plain(kOpen, "Open Clipboard", kOpenAccelerator),
        plain(kRestore, "Restore Previous Clipboard", kRestoreAccelerator),
        plain(kNotes, "Notes"),
        separator(),
        palette,
        separator(),
        submenu(kSlots, "Clipboard Slots"),
        submenu(kStack, "Paste Stack"),
        submenu(kPause, "Pause Capture"),
        separator(),
        plain(kSettings, "Settings"),
        submenu(kHelp, "Help",
                {plain(kHelpShortcuts, "Shortcuts"), plain(kHelpWebsite, "Website"), separator(),
                 plain(kHelpFeature, "Suggest a Feature"), plain(kHelpBug, "Report a Bug"), separator(),
                 plain(kHelpAbout, "About Quillfern")}),
        separator(),
        plain(kQuit, "Quit Quillfern"),
    };
}

// Matches the layout by id, not by position: "Notes" stands third in the menu but seventh here.
// The count is the layout's 10 top-level items without their 4 separators, plus the 5 items inside
// Help. An item added to the layout but not here keeps its English text when the language changes.
std::vector<TranslatableMenuItem> translatable_menu_items() {
    using namespace tray_id;
    constexpr int P = TranslatableMenuItem::kPlain;
    constexpr int S = TranslatableMenuItem::kSubmenu;
    constexpr int C = TranslatableMenuItem::kCheck;
    return {
        {P, kOpen, "Open Clipboard"},
        {P, kRestore, "Restore Previous Clipboard"},
        {C, kPalette, "Quick Palette"},
        {S, kSlots, "Clipboard Slots"},
        {S, kStack, "Paste Stack"},
        {S, kPause, "Pause Capture"},
        {P, kNotes, "Notes"},
        {P, kSettings, "Settings"},
        {S, kHelp, "Help"},
        {P, kHelpShortcuts, "Shortcuts"},
        {P, kHelpWebsite, "Website"},
        {P, kHelpFeature, "Suggest a Feature"},
        {P, kHelpBug, "Report a Bug"},
        {P, kHelpAbout, "About Quillfern"},
        {P, kQuit, "Quit Quillfern"},
    };
}

Result<void> build_tray(const AppHandle& app, std::optional<std::string> icon_path) {
    Tray* tray = app->platform.tray;
    // Checked first, so a build without a tray fails before any record is registered.
    if (!tray) return Error{"this build has no tray"};
    // Without a session bus the indicator cannot be shown; the menu is still
    // built so everything that addresses its items keeps working.
    if (!tray->is_available()) log_line("tray", "no tray host can be reached: the tray icon will not show");

    TrayRecords& records = app->tray_records;
    // Registered ahead of `create`, so that whatever runs once the icon exists finds the records
    // in place. They stay registered if `create` then fails.
    records.register_shortcut_items({{"open", tray_id::kOpen}, {"undo", tray_id::kRestore}});
    records.register_quick_palette_item({tray_id::kPalette});
    records.register_translatable_items(translatable_menu_items());
    records.register_submenus({tray_id::kSlots, tray_id::kStack, tray_id::kPause});

    TrayIconSpec icon;
    icon.id = kTrayIconId;
    icon.tooltip = kTrayTooltip;
    icon.icon_path = std::move(icon_path);
    // The left button belongs to `on_tray_icon_event`, which toggles the drawer on its release;
    // opening the menu on the same click would get in its way.
    icon.menu_on_left_click = false;
    icon.click_item_id = tray_id::kOpen;

    // The handlers hold the app weakly: the tray lives inside what the app
    // owns, so a strong handle here would keep the app alive forever.
    std::weak_ptr<App> weak = app;
    auto on_menu = [weak](const std::string& id) {
        // The locked handle keeps the app alive until the handler returns. Once the app is gone
        // the lock gives null and the event is dropped.
        if (auto strong = weak.lock()) on_tray_menu_event(strong, id);
    };
    auto on_icon = [weak](const TrayIconEvent& event) {
        if (auto strong = weak.lock()) on_tray_icon_event(strong, event);
    };
    return tray->create(icon, tray_menu_layout(), std::move(on_menu), std::move(on_icon));
}

void relabel_tray_items(const AppHandle& app) {
    Tray* tray = app->platform.tray;
    auto items = app->tray_records.translatable_items();
    if (!tray || !items) return;
    // Each label is made from the stored English text, not from the one now showing, so repeated
    // language changes do not build on each other.
    for (const auto& entry : *items) {
        if (entry.kind != TranslatableMenuItem::kPlain && entry.kind != TranslatableMenuItem::kSubmenu &&
            entry.kind != TranslatableMenuItem::kCheck)
            continue;
        // A label the tray refuses keeps its old text; the others still change.
        (void)tray->set_text(entry.item_id, localize(entry.english));
    }
}

}  // namespace qf
