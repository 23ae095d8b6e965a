// SPDX-License-Identifier: MIT
// quillfern-gtk.so's entry: the web shell and the tray (see app_layers.h).
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/gtk/enchant_spelling.h"
#include "platform/linux/gtk/gtk_app_icons.h"
#include "platform/linux/gtk/gtk_file_drag.h"
#include "platform/linux/gtk/gtk_web_shell.h"
#include "platform/linux/gtk/x11_window_backdrop.h"

namespace qf {
namespace {

// Puts one GtkWebShell behind the GtkLayer interface. open_web_shell() must succeed before the
// accessors, make_backdrop(), make_app_icons() or make_file_drag() are called, since they
// dereference m_shell; make_tray() and make_spelling() do not need it.
class Layer final : public GtkLayer {
public:
    Result<void> open_web_shell(WebShellSetup setup) override {
        auto made = GtkWebShell::open(std::move(setup));
        // A failed open leaves m_shell as it was, so after a failed first open run() returns at
        // once.
        if (!made) return Error{made.error()};
        m_shell = std::move(made.value());
        return {};
    }
    MainThread& main_thread() override { return *m_shell->loop; }
    PageBridge& page_bridge() override { return *m_shell->pages; }
    AppWindows& app_windows() override { return *m_shell->windows; }
    Screen& screen() override { return *m_shell->screen; }
    std::unique_ptr<Tray> make_tray() override { return std::make_unique<AppindicatorTray>(); }
    std::unique_ptr<WindowBackdrop> make_backdrop() override {
        return std::make_unique<X11WindowBackdrop>(*m_shell->loop, *m_shell->windows, *m_shell->pages);
    }
    std::unique_ptr<AppIcons> make_app_icons() override { return std::make_unique<GtkAppIcons>(*m_shell->loop); }
    // GtkFileDrag keeps this reference to the page bridge, so it must not be used once m_shell is
    // destroyed or replaced.
    std::unique_ptr<FileDrag> make_file_drag() override { return std::make_unique<GtkFileDrag>(*m_shell->pages); }
    std::unique_ptr<Spelling> make_spelling() override { return std::make_unique<EnchantSpelling>(); }
    void run() override {
        if (m_shell) m_shell->loop->run();
    }

private:
    std::unique_ptr<GtkWebShell> m_shell;
};

}  // namespace
}  // namespace qf

extern "C" qf::GtkLayer* quillfern_gtk_layer(int version) {
    // A caller built for another interface version gets null before any Layer is made, so it never
    // calls through a mismatched class layout.
    if (version != qf::kAppLayersVersion) return nullptr;
    // Never destroyed: the app's threads use it until the process ends.
    static auto* layer = new qf::Layer;
    return layer;
}
