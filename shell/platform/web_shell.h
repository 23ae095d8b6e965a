// SPDX-License-Identifier: MIT
// The web-view application shell: windows with web views, the main thread's
// event loop, and events from native code to the pages. The GTK/WebKitGTK
// implementation lives in platform/linux/; FakeWebShell (tests/fakes/) records
// calls. Operations marked "any thread" may be called from any thread; the
// shell posts the work to the main thread itself (and waits for it when the
// operation answers something).
//
// Units: positions and sizes are logical pixels (the desktop's coordinates
// divided by the monitor's scale); Monitor::scale converts. The operations
// named `..._px` speak physical pixels, the desktop's own, for code that
// places windows by a monitor's pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qf {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Monitor {
    std::string name;
    Rect bounds;     // the whole monitor
    Rect work_area;  // less panels and docks
    double scale = 1.0;
};

// What a window is made from. `page` is a path among the app's pages
// ("index.html"); `fragment` (without the '#') is appended as it stands, so
// the caller encodes it.
struct WindowSpec {
    std::string label;
    std::string page;
    std::string fragment;
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    bool visible = true;        // false: created hidden, its page still loads at once
    bool centered = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus_on_show = true;  // take the focus when shown
    bool resizable = true;
    bool accept_focus = true;   // false: never focused, clicks do not activate it
};

enum class WindowEventKind { Moved, Resized, FocusLost, CloseRequested };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    std::string label;
    Point position;  // Moved: the new outer position
    Size size;       // Resized: the new inner size
    Point position_px;  // the same two in physical pixels
    Size size_px;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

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

using WindowEventHandler = std::function<void(const WindowEvent& event)>;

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

// What the shell needs from the app configuration: where the app's pages
// come from and which built-in operations each window may call.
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
};

// Where the press that asks a page's window to move went down, as the
// page's move request carries it (`x` and `y`: screen coordinates, logical
// pixels); nothing when either is missing, not a number or beyond 32 bits.
std::optional<Point> move_request_point(const Json& args);

class WebShell {
public:
    virtual ~WebShell() = default;

    // Runs `fn` on the main thread later, in posting order. Any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Emits the shell event `event` with `payload` to the window `label`, or to
    // every window. Fails when the shell cannot deliver it (no such window,
    // the shell is gone). Any thread.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    virtual Result<void> emit_all(std::string_view event, const Json& payload) = 0;
    // Whether the page in `label` listens to `event` now: an event emitted
    // before its page has loaded and listened is not delivered.
    virtual Result<bool> listens(std::string_view label, std::string_view event) = 0;

    // Runs `fn` on the main thread and waits for it to end. Fails without
    // running it when called on the main thread (it would wait for itself) or
    // when the shell's loop has stopped. Any other thread.
    virtual Result<void> run_on_main_and_wait(std::function<void()> fn) = 0;

    // Ends the event loop; run() then returns. Any thread.
    virtual void quit() = 0;

    // Handlers, set once before the loop runs. Main thread.
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    // Registers `scheme` (lower case letters) for every web view; `handler`
    // runs on the main thread and may answer later from any thread. Fails when
    // the name is taken or not a valid scheme name.
    virtual Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) = 0;

    // Windows by label. Each fails with a text when no window has the label
    // (create_window: when one already has it). Any thread.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<void> close(std::string_view label) = 0;
    virtual Result<Point> position(std::string_view label) = 0;
    virtual Result<void> set_position(std::string_view label, Point position) = 0;
    virtual Result<Size> size(std::string_view label) = 0;  // inner size
    virtual Result<void> set_size(std::string_view label, Size size) = 0;
    virtual Result<void> set_min_size(std::string_view label, Size size) = 0;
    // Hands the window to the window manager's resize (from `edge`) or move
    // loop, driven by the pointer whose button is down now; fails once the
    // button is up. A move follows the pointer from `pressed_at` (screen, in
    // logical pixels: where the button went down) when given, so a request
    // handled late still keeps the window under the point that was pressed.
    virtual Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) = 0;
    virtual Result<void> begin_move_drag(std::string_view label, std::optional<Point> pressed_at) = 0;

    // The desktop. Any thread.
    virtual std::vector<Monitor> monitors() = 0;
    virtual Result<Point> cursor_position() = 0;

    // Physical pixels. Monitors as the desktop has them (rectangles in its
    // pixels); the window's current monitor and the primary one are none
    // when the desktop names none. Positions are outer (frame) or inner
    // (client area) top-left corners; sizes are inner. Any thread.
    virtual Result<std::vector<Monitor>> monitors_px() = 0;
    virtual Result<Point> cursor_position_px() = 0;
    virtual Result<std::optional<Monitor>> current_monitor_px(std::string_view label) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor_px() = 0;
    virtual Result<Point> inner_position_px(std::string_view label) = 0;
    virtual Result<Point> outer_position_px(std::string_view label) = 0;
    virtual Result<Size> inner_size_px(std::string_view label) = 0;
    virtual Result<void> set_position_px(std::string_view label, Point outer) = 0;
    virtual Result<void> set_size_px(std::string_view label, Size inner) = 0;
    virtual Result<void> set_min_size_px(std::string_view label, Size inner) = 0;
    virtual Result<void> set_max_size_px(std::string_view label, Size inner) = 0;

    // Centres the window on its monitor at its current size. Any thread.
    virtual Result<void> center(std::string_view label) = 0;
    // Pointer moves and clicks pass through the window to what lies beneath
    // (on) or reach it again (off). Any thread.
    virtual Result<void> set_ignore_cursor_events(std::string_view label, bool on) = 0;
    // Keeps the window out of screen captures and shared screens. Fails with
    // a text where the desktop has no such mechanism. Any thread.
    virtual Result<void> set_content_protected(std::string_view label, bool on) = 0;
    // From the window-event handler, during a CloseRequested event: the
    // window stays open. Main thread.
    virtual Result<void> prevent_close(std::string_view label) = 0;
    // Whether the primary or the secondary mouse button is down now, wherever
    // the pointer is. Any thread.
    virtual Result<bool> mouse_buttons_down() = 0;

    // Whether the desktop composites windows (transparency works). Any thread.
    virtual bool is_composited() const = 0;
};

}  // namespace qf
