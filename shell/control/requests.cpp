// SPDX-License-Identifier: MIT
#include "control/requests.h"

#include "deep_links/deep_links.h"
#include "gnome/gnome.h"
#include "clipboard/writes.h"
#include "common/log.h"
#include "windows/drawer.h"
#include "windows/notes_window.h"

namespace qf {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

Json done_reply() {
    return Json{{"code", 0}, {"out", ""}};
}

Json failed_reply(std::string text) {
    return Json{{"code", 1}, {"out", std::move(text)}};
}

// Opens the window a view names on a thread of its own, so the command line
// answers at once: the drawer's first opening waits for its page to load (a
// second or two on a busy machine). Without a thread it opens here.
void open_view(const AppHandle& app, std::string view) {
    auto work = [app, view = std::move(view)] {
        if (view == "all") show_picker(app, std::nullopt);
        else if (view == "notes") open_notes_task(app);
        else open_picker_view(app, view);
    };
    if (!start_thread(*app, "cli view", work)) work();
}

Json search_view(const AppHandle& app, const std::vector<std::string>& args) {
    const std::string words = args.size() > 1 ? args[1] : std::string();
    open_view(app, "search:" + words);
    return done_reply();
}

Json ask_host(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    if (!app->host) return failed_reply("The host process is not running");
    Json params{{"args", args}, {"input", std::string(input)}};
    auto r = app->host->call("cli", std::move(params));
    if (!r) return failed_reply(r.error());
    Json result = std::move(r.value());
    if (auto copy = json_string(result, "copy")) {
        auto written = set_clipboard_text(app, *copy);
        if (!written) return failed_reply(written.error());
    }
    if (auto view = json_string(result, "view")) open_view(app, *view);
    return result;
}

// The XDG data home: XDG_DATA_HOME when set and not empty, else

}  // namespace

Json handle_cli_request(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    if (args.empty()) return ask_host(app, args, input);
    const std::string& first = args[0];
    if (first == "gnome-picture") {
        gnome_take_picture(app, args);
        return done_reply();
    }
    if (first == "gnome-copied") {
        gnome_take_copy(app, args, input);
        return done_reply();
    }
    if (first == "gnome-hello") {
        record_gnome_hello(*app);
        return done_reply();
    }
    if (first == "search-view") return search_view(app, args);
    if (starts_with(first, kDeepLinkScheme)) {
        auto rewritten = deep_link_arguments(first);
        if (!rewritten) return Json{{"code", kUnknownLinkCode}, {"out", std::string(kUnknownLinkText)}};
        if ((*rewritten)[0] == "search-view") return search_view(app, *rewritten);
        return ask_host(app, *rewritten, input);
    }
    return ask_host(app, args, input);
}


}  // namespace qf
