// SPDX-License-Identifier: MIT
// The bridge between native code and the app's pages: the commands a page
// calls, the events native code sends to the pages, the custom URI schemes
// the pages load from, and the pages themselves as the shell serves them.
// The GTK/WebKitGTK implementation is GtkPageBridge (platform/linux/gtk/);
// FakeWebShell (tests/fakes/) records events and lets the test call commands
// and schemes. Operations marked "any thread" may be called from any thread;
// the shell posts the work to the main thread itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/geometry.h"

namespace qf {

// The one answer a page's command call gets. Copies share one state: the
// first resolve() or reject() wins and later ones are dropped. Any thread;
// the shell carries the answer to the page on the main thread. When the last
// copy goes away unanswered the call is rejected, so a page's promise always
// settles.
class CommandReply {
public:
    using Deliver = std::function<void(bool ok, std::string json_or_text)>;
    explicit CommandReply(Deliver deliver);
    void resolve(const Json& value) const;
    // Resolves with a value already written as JSON text (the caller vouches
    // for it), handed on as it is.
    void resolve_text(std::string json) const;
    void reject(std::string text) const;
    bool answered() const;

    // The text an unanswered call is rejected with.
    static constexpr std::string_view kUnansweredText = "The command did not answer";

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Called on the main thread for each command a page calls: the calling
// window's label, the command's name, its argument record (an object; {}
// when the page gave none) and the responder.
using CommandHandler =
    std::function<void(const std::string& label, const std::string& name, Json args, CommandReply responder)>;

// A request to a custom URI scheme and its asynchronous answer.
struct SchemeRequest {
    std::string uri;
    std::string path;  // percent-decoded, with its leading '/'
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one scheme request once, from any thread. Copies share one state;
// an answer after the first is dropped, and a request left unanswered when the
// last copy goes away fails as not found.
class SchemeResponder {
public:
    using Deliver = std::function<void(SchemeResponse response)>;
    explicit SchemeResponder(Deliver deliver);
    void respond(SchemeResponse response) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

using SchemeHandler = std::function<void(const SchemeRequest& request, SchemeResponder responder)>;

// One of the app's own pages (or their files) as the shell serves it.
struct Page {
    std::string_view gzip_body;  // the file, gzip-compressed; lives as long as the program
    size_t size = 0;             // its size once decompressed
    std::string content_type;
    std::string policy;          // the Content-Security-Policy header
};

// What the web shell is opened with, from the app configuration: where the
// app's pages come from and which built-in operations each window may call.
struct WebShellSetup {
    std::string app_scheme = "qfapp";  // pages live at <app_scheme>://localhost/<path>
    // The page at `path` (no leading '/'); nothing when there is none.
    std::function<std::optional<Page>(std::string_view path)> page;
    // Whether the window `label` may call the built-in operation `op`.
    std::function<bool(std::string_view label, std::string_view op)> may_call;
    // The default window icon as gzip-compressed PNG; empty: none.
    std::string_view default_icon_gzip_png;
    // The pages' console messages go to standard output (a developer's aid,
    // read by bench/drawer_open_latency).
    bool page_console = false;
    // The user's languages, most wanted first, as language tags ("de-DE"):
    // the pages' navigator.languages. Empty: the web engine's own default.
    std::vector<std::string> languages;
};

// Where the press that asks a page's window to move went down, as the
// page's move request carries it (`x` and `y`: screen coordinates in the
// page's own, logical, pixels); nothing when either is missing, not a number
// or beyond 32 bits.
std::optional<Point> move_request_point(const Json& args);

class PageBridge {
public:
    virtual ~PageBridge() = default;

    // The command handler, set once before the loop runs. Main thread.
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Registers `scheme` (lower case letters) for every page; `handler` runs
    // on the main thread and may answer later from any thread. Fails when
    // the name is taken or not a valid scheme name.
    virtual Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) = 0;

    // Emits the event `event` with `payload` to the page of the window
    // `label`, or to every page. Fails when the shell cannot deliver it (no
    // such window, the shell is gone). Any thread.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    virtual Result<void> emit_all(std::string_view event, const Json& payload) = 0;
    // Whether the page in `label` listens to `event` now: an event emitted
    // before its page has loaded and listened is not delivered. Any thread.
    virtual Result<bool> listens(std::string_view label, std::string_view event) = 0;
};

}  // namespace qf
