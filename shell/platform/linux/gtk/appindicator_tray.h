// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <thread>

#include "platform/tray.h"

namespace qf {

// The tray on libayatana-appindicator3: a StatusNotifierItem whose GTK menu
// is exported over DBusMenu. Construct it on the GTK main thread after
// gtk_init; that thread is taken as the main thread. Calls from other threads
// are carried to it as main-loop sources and wait (bounded) for the
// outcome, so the main loop must be running for them.
//
// What the indicator protocol cannot do, and what stands in (docs/linux.md):
// - clicks on the icon are not reported; the host's secondary activation
//   (usually a middle click) chooses the item `click_item_id` instead;
// - the menu opens on a left click too, whatever `menu_on_left_click` says;
// - the pointer entering the icon is not reported; a submenu about to show
//   (DBusMenu's AboutToShow) is reported as an Enter event instead;
// - the tooltip is the indicator's title.
class AppindicatorTray final : public Tray {
public:
    AppindicatorTray();
    ~AppindicatorTray() override;
    AppindicatorTray(const AppindicatorTray&) = delete;
    AppindicatorTray& operator=(const AppindicatorTray&) = delete;

    bool is_available() const override;
    Result<void> create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu, TrayMenuHandler on_menu,
                        TrayIconHandler on_icon) override;
    Result<void> set_text(std::string_view id, std::string_view text) override;
    Result<void> set_accelerator(std::string_view id, std::optional<std::string> text) override;
    Result<void> set_checked(std::string_view id, bool checked) override;
    Result<void> set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) override;

    // GTK objects and the id table; touched on the main thread only.
    struct State;

private:
    template <class Fn>
    Result<void> on_main(Fn&& fn);

    std::thread::id m_main_thread;
    std::unique_ptr<State> m_state;
};

}  // namespace qf
