// SPDX-License-Identifier: MIT
// The app configuration: the fixed data the web shell runs the app with. Its
// identity, the one window made at start (the drawer, `picker`), the content
// security policy of the pages, the embedded pages and icons, and which
// built-in operations of the web shell each window may call. Built once by
// `build_context` (on the 8 MiB configuration thread) and read-only after.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"
#include "platform/app_windows.h"
#include "platform/environment.h"
#include "platform/page_bridge.h"

namespace qf {

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string package_name;
};

// Built-in operations that the shell itself carries out for a page (as
// opposed to the app's commands, which every window may call).
inline constexpr std::string_view kOpListen = "event.listen";
inline constexpr std::string_view kOpUnlisten = "event.unlisten";
inline constexpr std::string_view kOpStartDragging = "window.start_dragging";

struct AppConfig {
    AppIdentity identity;
    PackageInfo package;
    WindowSpec picker;          // the window made at start
    std::string policy;         // the content security policy of every page
    EmbeddedAssetTable pages;   // served by path under the app's scheme
    EmbeddedAssetTable icons;   // icon.png (the default window icon), icon.ico
    std::string host_program;   // the companion program beside the shell
    // Grants by exact window label; a label not listed may call nothing.
    std::map<std::string, std::set<std::string>, std::less<>> grants;
};

AppConfig build_context();

// The built-in operations every app window but the notice cards may call.
const std::set<std::string>& core_operations();

bool window_may_call(const AppConfig& config, std::string_view label, std::string_view op);

// The policy sent with `asset`: the app's policy, plus, for a page with inline
// scripts, a script-src that admits exactly those scripts by hash.
std::string page_policy(const AppConfig& config, const EmbeddedAsset& asset);

// What the web shell needs from the configuration. `config` must outlive it.
WebShellSetup web_shell_setup(const AppConfig& config);

// The user's languages for the pages, from the environment as gettext reads
// it: the locale of messages (LC_ALL, else LC_MESSAGES, else LANG) and, unless
// that is C or POSIX, the LANGUAGE list before it. "de_DE.UTF-8@euro" reads
// "de-DE"; each tag once, in order. Whether the locale is compiled on the
// system does not matter: the pages carry their own tables.
std::vector<std::string> user_languages(const Environment& env);

}  // namespace qf
