// SPDX-License-Identifier: MIT
#include "config/app_config.h"

#include <algorithm>
#include <optional>

namespace qf {

namespace {

// Pictures may come from the page's origin, data URLs and the picture scheme
// (both of its address forms); requests go only to the origin and the
// command channel.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qfitem: http://qfitem.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost";

constexpr int kPickerWidth = 720;
constexpr int kPickerHeight = 480;
constexpr int kPickerMinWidth = 480;
constexpr int kPickerMinHeight = 320;

}  // namespace

const std::set<std::string>& core_operations() {
    static const std::set<std::string> ops = {
        // App (8)
        "app.name", "app.version", "app.identifier", "app.bundle_type", "app.shell_version",
        "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
        // Events (4)
        "event.emit", "event.emit_to", std::string(kOpListen), std::string(kOpUnlisten),
        // Pictures (5)
        "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
        // Menus (22)
        "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at", "menu.get",
        "menu.items", "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.is_checked",
        "menu.set_checked", "menu.set_accelerator", "menu.set_icon", "menu.popup", "menu.create_default",
        "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.set_as_help_menu_for_platform",
        "menu.set_as_windows_menu_for_platform",
        // Paths (9)
        "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
        "path.resolve", "path.resolve_directory", "path.resolve_sidecar",
        // Resources (1)
        "resources.close",
        // Tray (16)
        "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
        "tray.set_native_icon", "tray.set_menu", "tray.set_title", "tray.set_tooltip", "tray.set_visible",
        "tray.set_temp_dir_path", "tray.set_show_menu_on_left_click", "tray.set_show_menu_on_right_click",
        "tray.popup_menu", "tray.set_icon_with_template", "tray.get_icon",
        // Web views (4)
        "webview.get_all", "webview.position", "webview.size", "webview.toggle_devtools",
        // Windows (28)
        "window.get_all", "window.available_monitors", "window.current_monitor", "window.primary_monitor",
        "window.monitor_from_point", "window.cursor_position", "window.inner_position", "window.outer_position",
        "window.inner_size", "window.outer_size", "window.scale_factor", "window.theme", "window.title",
        "window.is_always_on_top", "window.is_closable", "window.is_decorated", "window.is_enabled",
        "window.is_focused", "window.is_fullscreen", "window.is_maximizable", "window.is_maximized",
        "window.is_minimizable", "window.is_minimized", "window.is_resizable", "window.is_visible",
        "window.toggle_maximize", "window.scene_identifier", "window.activity_name",
    };
    return ops;
}

AppConfig build_context() {
    AppConfig config;
    config.identity = {"Quillfern", QF_APP_VERSION, "com.quillfernapp.desktop"};
    config.package = {"Quillfern", QF_APP_VERSION, "Quillfern for Windows and Linux", "quillfern-desktop"};

    WindowSpec& picker = config.picker;
    picker.label = "picker";
    picker.page = "index.html";
    picker.title = "Quillfern";
    picker.size = {kPickerWidth, kPickerHeight};
    picker.min_size = Size{kPickerMinWidth, kPickerMinHeight};
    picker.visible = false;
    picker.centered = true;
    picker.decorations = false;
    picker.transparent = true;
    picker.always_on_top = true;
    picker.skip_taskbar = true;
    picker.focus_on_show = true;
    picker.resizable = true;

    config.policy = std::string(kPolicy);
    config.pages = ui_assets();
    config.icons = icon_assets();
    config.host_program = "quillfern-host";

    const auto& core = core_operations();
    config.grants["picker"] = core;
    auto palette = core;
    palette.insert(std::string(kOpStartDragging));
    config.grants["palette"] = std::move(palette);
    config.grants["notes"] = {std::string(kOpListen), std::string(kOpUnlisten)};
    // Notice cards (hud-<n>) are not listed: they may call nothing.
    return config;
}

bool window_may_call(const AppConfig& config, std::string_view label, std::string_view op) {
    auto it = config.grants.find(label);
    if (it == config.grants.end()) return false;
    return it->second.find(std::string(op)) != it->second.end();
}

std::string page_policy(const AppConfig& config, const EmbeddedAsset& asset) {
    if (asset.inline_script_hashes.empty()) return config.policy;
    // Without a script-src the policy falls back to default-src 'self'; keep
    // that and add the page's own inline scripts.
    return config.policy + "; script-src 'self' " + std::string(asset.inline_script_hashes);
}

WebShellSetup web_shell_setup(const AppConfig& config) {
    WebShellSetup setup;
    setup.page = [&config](std::string_view path) -> std::optional<Page> {
        const EmbeddedAsset* asset = find_asset(config.pages, path);
        if (!asset) return std::nullopt;
        return Page{asset->gzip_body, asset->size, content_type_for(asset->path), page_policy(config, *asset)};
    };
    setup.may_call = [&config](std::string_view label, std::string_view op) {
        return window_may_call(config, label, op);
    };
    if (const EmbeddedAsset* icon = find_asset(config.icons, "icon.png")) setup.default_icon_gzip_png = icon->gzip_body;
    return setup;
}

namespace {

// A locale name as a language tag: "de_DE.UTF-8@euro" -> "de-DE"; nothing for
// C, POSIX or a name that is not letters, digits and separators.
std::optional<std::string> language_tag(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag;
    for (char c : locale) {
        if (c == '_' || c == '-') {
            tag += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            tag += c;
        } else {
            return std::nullopt;
        }
    }
    return tag;
}

}  // namespace

std::vector<std::string> user_languages(const Environment& env) {
    std::string messages;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = env.get(name).value_or("");
        if (!messages.empty()) break;
    }
    const std::optional<std::string> own = language_tag(messages);
    if (!own) return {};
    std::vector<std::string> tags;
    const auto add = [&tags](std::optional<std::string> tag) {
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
    };
    const std::string list = env.get("LANGUAGE").value_or("");
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        add(language_tag(std::string_view(list).substr(start, end - start)));
        start = end + 1;
    }
    add(own);
    return tags;
}

}  // namespace qf
