// SPDX-License-Identifier: MIT
// The tray menu's fixed layout and the four records that let other modules
// reach its items later: the two items that show a global shortcut, the
// Quick Palette check item, the items whose text follows the language, and
// the three submenus refilled from the host's state. The structure never
// changes after `build_tray`; only texts, accelerators, the check mark and
// the submenus' rows do.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/tray.h"

namespace qf {

struct App;
using AppHandle = std::shared_ptr<App>;

// Ids of the tray menu's items, as the menu handler receives them.
namespace tray_id {
inline constexpr const char* kOpen = "open";
inline constexpr const char* kRestore = "restore";
inline constexpr const char* kNotes = "notes";
inline constexpr const char* kPalette = "palette";
inline constexpr const char* kSlots = "slots";
inline constexpr const char* kStack = "stack";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kHelp = "help";
inline constexpr const char* kHelpShortcuts = "help:shortcuts";
inline constexpr const char* kHelpWebsite = "help:website";
inline constexpr const char* kHelpFeature = "help:feature";
inline constexpr const char* kHelpBug = "help:bug";
inline constexpr const char* kHelpAbout = "help:about";
inline constexpr const char* kQuit = "quit";
}  // namespace tray_id

inline constexpr const char* kTrayIconId = "main";
inline constexpr const char* kTrayTooltip = "Quillfern";  // the product name; never translated

// An item that shows the combination of a named shortcut action.
struct ShortcutMenuItem {
    std::string action;  // "open", "undo"
    std::string item_id;
};
using ShortcutMenuItems = std::vector<ShortcutMenuItem>;

struct QuickPaletteMenuItem {
    std::string item_id;
};

// An item whose text is `localize` of its English text. `kind` is the item's
// kind code; only the three codes below are relabelled.
struct TranslatableMenuItem {
    static constexpr int kPlain = 0;
    static constexpr int kSubmenu = 1;
    static constexpr int kCheck = 3;
    int kind = kPlain;
    std::string item_id;
    std::string english;
};

struct TraySubmenus {
    std::string slots;
    std::string stack;
    std::string pause;
};

// The registered records. Each is registered once: a second registration
// keeps the first and is dropped. A getter answers none until its record is
// registered; users then skip their work. Thread-safe (other modules read
// them from their own threads while set-up may still be registering).
class TrayRecords {
public:
    void register_shortcut_items(ShortcutMenuItems items);
    void register_quick_palette_item(QuickPaletteMenuItem item);
    void register_translatable_items(std::vector<TranslatableMenuItem> items);
    void register_submenus(TraySubmenus submenus);

    std::optional<ShortcutMenuItems> shortcut_items() const;
    std::optional<QuickPaletteMenuItem> quick_palette_item() const;
    std::optional<std::vector<TranslatableMenuItem>> translatable_items() const;
    std::optional<TraySubmenus> submenus() const;

private:
    mutable std::mutex m_mutex;
    std::optional<ShortcutMenuItems> m_shortcut_items;
    std::optional<QuickPaletteMenuItem> m_quick_palette_item;
    std::optional<std::vector<TranslatableMenuItem>> m_translatable_items;
    std::optional<TraySubmenus> m_submenus;
};

}  // namespace qf
