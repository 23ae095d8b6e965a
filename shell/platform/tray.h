// SPDX-License-Identifier: MIT
// The notification-area icon and its menu. The neutral code describes the
// menu as plain records (TrayItem) and addresses items by id afterwards; the
// platform owns the widgets. Linux: AppindicatorTray (StatusNotifierItem +
// DBusMenu, platform/linux/); tests: FakeTray (tests/fakes/) keeps the model
// in memory.
//
// Every operation may be called from any thread: the implementation carries
// it out on the main thread and waits for the outcome. Handlers are called on
// the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qf {

enum class TrayItemKind { Plain, Check, Submenu, Separator };

// One entry of a menu. An empty id is allowed for separators and info lines
// (disabled plain items nobody chooses); the tray names those itself.
struct TrayItem {
    std::string id;
    TrayItemKind kind = TrayItemKind::Plain;
    std::string text;
    std::optional<std::string> accelerator;  // display text, e.g. "Ctrl+Alt+V"
    bool enabled = true;
    bool checked = false;            // check items only
    std::vector<TrayItem> children;  // submenus only
};

// A pointer event on the icon. A press is a click with state Down, a release
// a click with state Up; the first movement over the icon is an Enter.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    State state = State::Up;
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    std::optional<std::string> icon_path;  // a PNG file; none: no image
    // Whether a left-button release also opens the menu.
    bool menu_on_left_click = false;
    // Where the platform cannot report clicks on the icon at all (the
    // indicator protocol), its secondary activation chooses this item instead.
    std::string click_item_id;
};

using TrayMenuHandler = std::function<void(const std::string& id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent& event)>;

class Tray {
public:
    virtual ~Tray() = default;

    // False when no tray can exist in this session (no display, no bus).
    virtual bool is_available() const = 0;

    // Builds the menu and shows the icon; once per tray. Fails with the first
    // item or icon that cannot be made; the tray is then unusable.
    virtual Result<void> create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu,
                                TrayMenuHandler on_menu, TrayIconHandler on_icon) = 0;

    // Changes of one item, found by id anywhere in the menu. Each fails when
    // no item has that id.
    virtual Result<void> set_text(std::string_view id, std::string_view text) = 0;
    // None removes the accelerator; a text that is not a key combination
    // leaves the item without one.
    virtual Result<void> set_accelerator(std::string_view id, std::optional<std::string> text) = 0;
    virtual Result<void> set_checked(std::string_view id, bool checked) = 0;
    // Replaces every entry of the submenu `id` with `items` in one step.
    virtual Result<void> set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) = 0;
};

}  // namespace qf
