// SPDX-License-Identifier: MIT
// The pages over WebKitGTK 4.1: one shared web context, and for every window
// a web view with its own content manager, so a page's message names its
// window. The app's pages come from the set-up's page source under the app
// scheme, with the policy header on every response; navigation to any other
// origin is refused. Page commands go to the command handler, the built-in
// operations are answered here, and events go to the pages that listen.
#pragma once

#include <set>
#include <string>

#include "platform/app_windows.h"
#include "platform/page_bridge.h"

namespace qf {

class GtkMainLoop;
class GtkWindowTable;
struct WebWindow;

class GtkPageBridge final : public PageBridge {
public:
    // Makes the shared web context and the views' settings. Main thread, once
    // GTK is open; `loop` and `windows` outlive this object. `accelerated`:
    // the views paint with accelerated compositing (a compositor runs now).
    GtkPageBridge(GtkMainLoop& loop, GtkWindowTable& windows, WebShellSetup setup, bool accelerated);
    ~GtkPageBridge() override;
    GtkPageBridge(const GtkPageBridge&) = delete;
    GtkPageBridge& operator=(const GtkPageBridge&) = delete;

    void set_command_handler(CommandHandler handler) override;
    Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> emit_all(std::string_view event, const Json& payload) override;
    Result<bool> listens(std::string_view label, std::string_view event) override;

    // For the windows (main thread): gives a new window its web view, with
    // the page interface, inside its GTK window; loads the window's page
    // into it; lets the view go as the window is destroyed (the view may
    // outlive the record: WebKit holds references while work is pending).
    void attach_view(WebWindow& window, const WindowSpec& spec);
    void load_page(WebWindow& window, const WindowSpec& spec);
    void detach_view(WebWindow& window);

    // Whether the views paint with accelerated compositing, which the
    // see-through glass needs: only where a compositor ran at the start.
    bool paints_accelerated() const { return m_accelerated; }
    // Whether the views' spell checking is on: from the first window whose
    // page asks for it (WindowSpec::spell_checking). Main thread.
    bool spell_checking_enabled() const;
    // The web view (a GtkWidget*) of `label`, for the Linux classes that act
    // on a window's view (dragging out); null when there is none. Main thread.
    void* web_view_widget(std::string_view label);

private:
    // Called from the WebKit signal handlers (main thread).
    friend struct PageSignals;
    void page_message(WebWindow& window, const std::string& message_json, CommandReply responder);
    void enable_spell_checking();

    GtkMainLoop& m_loop;
    GtkWindowTable& m_windows;
    WebShellSetup m_setup;
    std::string m_origin;       // "<app_scheme>://localhost"
    void* m_context = nullptr;  // WebKitWebContext*
    void* m_settings = nullptr;  // WebKitSettings*, shared by every view
    bool m_accelerated = true;
    bool m_spell_checking = false;  // the context's languages are set (enable_spell_checking)
    CommandHandler m_command_handler;
    std::set<std::string, std::less<>> m_schemes;  // main thread only
};

}  // namespace qf
