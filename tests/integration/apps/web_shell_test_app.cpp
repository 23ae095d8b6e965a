// SPDX-License-Identifier: MIT
// A minimal app on the real GTK web shell, started by web_shell_test.cpp
// under Xvfb. It builds the app configuration (its pages swapped for the test
// pages), makes the hidden `picker`, a `notes` window on probe.html and a
// notice card `hud-1` on card.html, answers the pages' commands and serves a
// picture through the `qfitem` scheme, answering from other threads. It
// prints one "REPORT <label> <json>" line per page report, one "WINDOWS
// <json>" line with the outcome of window operations made from another thread
// and one "PICKER <json>" line, then quits; "TIMEOUT" and exit code 3 when the pages
// do not report in time.
//
//   web_shell_test_app [--screenshot PATH]
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "common/json.h"
#include "config/app_config.h"
#include "platform/linux/gtk/gtk_web_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xutil.h>

namespace qf::test {
EmbeddedAssetTable integration_pages();
}

namespace {

// The limits nest: an event wait gives up after 20 s, well inside the 120 s allowed to the whole
// run, so a missing event shows up as a false check and not as a timeout.
constexpr guint kWatchdogMs = 120'000;
constexpr int kScreenshotDelayMs = 500;
constexpr int kEventWaitMs = 20'000;
// As raw script source, the quote and bracket would close a string and a call, the assignment
// would run, and `</script>` would end an inline script element. U+2028 is a line separator, which
// older JavaScript engines refuse inside string literals.
constexpr const char* kScriptLikeText = "\"); window.hacked = true; (\"\u2028</script>";

// Makes the picture in memory: 16 by 16 pixels, 8 bits a channel with alpha. The fill colour is
// read as RRGGBBAA, so the final ff makes it opaque.
std::string dot_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x2f7d5bff);
    gchar* buffer = nullptr;
    gsize length = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
    // The length must be passed, since PNG data holds zero bytes that would cut off a plain C
    // string.
    std::string png(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// Filled by the window event handler and read by the thread that runs the checks; `mutex` guards
// `seen`. Nothing is ever removed from the list.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<qf::WindowEvent> seen;
};

// Waits (bounded) for a window event of `kind` for `label`.
bool saw_event(Events& events, const std::string& label, qf::WindowEventKind kind) {
    std::unique_lock lock(events.mutex);
    // The condition is tested before the first wait, so an event that arrived before this call
    // counts and returns at once. False means the full 20 s went by without a match.
    return events.changed.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [&] {
        for (const auto& event : events.seen) {
            if (event.label == label && event.kind == kind) return true;
        }
        return false;
    });
}

// Must run off the main loop's thread, because it blocks on work and events that the loop has to
// deliver. A failed step is stored as false or as its error text and the later checks still run.
void window_checks(qf::GtkWebShell& shell, Events& events, qf::Json& checks) {
    qf::GtkAppWindows& windows = *shell.windows;
    auto listed = shell.screen->monitors();
    // Without a monitor the keys `monitor` and `workArea` are left out.
    if (listed.ok() && !listed.value().empty()) {
        const qf::Monitor& first = listed.value()[0];
        checks["monitor"] = {first.bounds.width, first.bounds.height, first.scale};
        checks["workArea"] = {first.work_area.width, first.work_area.height};
    }
    checks["cursor"] = shell.screen->cursor_position().ok();
    // Spell checking (its dictionaries) waits for a window that asks for it.
    const auto spelling = [&] {
        bool on = false;
        // The flag is read on the main loop. Capturing `on` by reference works because the call
        // waits for the job to end.
        auto read = shell.loop->run_on_main_and_wait([&] { on = shell.pages->spell_checking_enabled(); });
        return read.ok() ? qf::Json(on) : qf::Json(read.error());
    };
    // Three entries in order: the state before the window, whether the window was made, and the
    // state after it.
    qf::Json spell = {spelling()};
    qf::WindowSpec speller{"speller", "card.html", "", "Speller", {200, 100}, std::nullopt};
    speller.visible = false;
    speller.spell_checking = true;
    spell.push_back(windows.create_window(speller).ok());
    spell.push_back(spelling());
    checks["spelling"] = spell;
    // main() has already made a window labelled `notes`, so this asks for a label that is taken.
    checks["duplicate"] = windows.create_window(qf::WindowSpec{"notes", "probe.html", "", "again", {300, 200}, {}})
                              .ok();
    auto shown = windows.show("picker");
    auto visible = windows.is_visible("picker");
    checks["shown"] = shown.ok() && visible.ok() && visible.value();
    checks["resizedEvent"] = saw_event(events, "picker", qf::WindowEventKind::Resized);
    auto hidden = windows.hide("picker");
    visible = windows.is_visible("picker");
    checks["hidden"] = hidden.ok() && visible.ok() && !visible.value();
    checks["closed"] = windows.close("hud-1").ok() && !windows.window_exists("hud-1");
    // Has to follow the close above, as it records what sending to a label that is gone gives
    // back.
    auto emitted = shell.pages->emit_to("hud-1", "ping", nullptr);
    checks["emitToClosed"] = emitted.ok() ? "sent" : emitted.error();
    checks["missing"] = windows.show("nowhere").ok() ? "shown" : windows.show("nowhere").error();
}

}  // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    // Any other argument list is ignored without a message, and no picture is taken.
    if (argc == 3 && std::string(argv[1]) == "--screenshot") screenshot = argv[2];

    qf::AppConfig config = qf::build_context();
    // The pages must be swapped before web_shell_setup() reads the configuration.
    config.pages = qf::test::integration_pages();
    auto made = qf::GtkWebShell::open(qf::web_shell_setup(config));
    if (!made.ok()) {
        std::fprintf(stderr, "cannot start: %s\n", made.error().c_str());
        return 2;
    }
    qf::GtkWebShell& shell = *made.value();

    const std::string png = dot_png();
    auto scheme = shell.pages->register_scheme("qfitem", [png](const qf::SchemeRequest& request, qf::SchemeResponder responder) {
        // The thread may outlive this call, so it takes its own copies of the path, the picture
        // and the responder and never touches `request`.
        std::thread([path = request.path, png, responder] {
            if (path == "/dot.png") {
                responder.respond({200, "image/png", png, {}});
            } else {
                responder.respond({404, "text/plain", "", {}});
            }
        }).detach();
    });
    if (!scheme.ok()) std::fprintf(stderr, "scheme: %s\n", scheme.error().c_str());

    // Labels still to report. If `notes` reports first, `hud-1` remains and the handler returns;
    // the report of `hud-1` then empties the set and starts the window checks.
    std::set<std::string> waiting = {"notes", "hud-1"};
    Events events;
    // Both handlers are set before any window is made, so that early events and page calls are not
    // missed.
    shell.windows->set_window_event_handler([&events](const qf::WindowEvent& event) {
        std::lock_guard lock(events.mutex);
        events.seen.push_back(event);
        events.changed.notify_all();
    });
    shell.pages->set_command_handler([&](const std::string& label, const std::string& name, qf::Json args,
                                  qf::CommandReply responder) {
        if (name == "echo") {
            std::thread([responder, args] { responder.resolve(qf::Json{{"echo", args}}); }).detach();
        } else if (name == "fail") {
            responder.reject("the failure text");
        } else if (name == "ready") {
            responder.resolve(nullptr);
            // Payload text shaped like script must arrive as text, never run.
            auto sent = shell.pages->emit_to(label, "ping", qf::Json{{"n", 7}, {"text", kScriptLikeText}});
            if (!sent.ok()) std::fprintf(stderr, "emit: %s\n", sent.error().c_str());
        } else if (name == "report") {
            responder.resolve(nullptr);
            std::printf("REPORT %s %s\n", label.c_str(), qf::json_dump(args).c_str());
            std::fflush(stdout);
            waiting.erase(label);
            if (!waiting.empty()) return;
            qf::Json checks;
            // Called from within the command handler itself, unlike the calls in window_checks(),
            // which come from a thread of their own.
            auto on_main = shell.loop->run_on_main_and_wait([] {});
            checks["waitOnMain"] = on_main.ok() ? "ran" : on_main.error();
            // Window operations from another thread while the loop runs.
            std::thread([&shell, &events, screenshot, checks]() mutable {
                window_checks(shell, events, checks);
                std::printf("WINDOWS %s\n", qf::json_dump(checks).c_str());
                std::fflush(stdout);
                if (!screenshot.empty()) {
                    // Taken while the loop still paints the pages.
                    std::this_thread::sleep_for(std::chrono::milliseconds(kScreenshotDelayMs));
                    std::string command = "import -window root '" + screenshot + "'";
                    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
                }
                // Comes last, since the checks and the screenshot need a running loop; main() then
                // goes on to the PICKER line.
                shell.loop->quit();
            }).detach();
        } else {
            responder.reject("Command " + name + " not found");
        }
    });

    // A failure here is only logged. Without `notes` its report never comes, and the run ends by
    // the watchdog.
    for (const auto& spec : {config.picker,
                             qf::WindowSpec{"notes", "probe.html", "", "Web shell probe", {640, 480}, std::nullopt}}) {
        auto created = shell.windows->create_window(spec);
        if (!created.ok()) std::fprintf(stderr, "window: %s\n", created.error().c_str());
    }
    // The third field is percent-encoded and reads "Copied, clears in 60 s".
    qf::WindowSpec card{"hud-1", "card.html", "Copied%2C%20clears%20in%2060%20s", "Quillfern message", {320, 76},
                        std::nullopt};
    card.focus_on_show = false;
    card.decorations = false;
    if (auto created = shell.windows->create_window(card); !created.ok()) std::fprintf(stderr, "card: %s\n", created.error().c_str());
    if (auto moved = shell.windows->set_position("hud-1", {700, 40}); !moved.ok()) std::fprintf(stderr, "move: %s\n", moved.error().c_str());

    // The timer fires from the main loop. _Exit() does not flush stdio, hence the fflush() before
    // it.
    g_timeout_add(kWatchdogMs, [](gpointer) -> gboolean {
        std::puts("TIMEOUT");
        std::fflush(stdout);
        std::_Exit(3);
    }, nullptr);
    shell.loop->run();

    // The picker as the shell and as the X server see it.
    qf::Json picker = {{"exists", shell.windows->window_exists("picker")}};
    auto visible = shell.windows->is_visible("picker");
    picker["visible"] = visible.ok() ? qf::Json(visible.value()) : qf::Json(visible.error());
    // An id of 0 means there is no native window, and `min` and `mapped` are then left out.
    if (unsigned long xid = shell.windows->native_window_id("picker")) {
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        XSizeHints hints{};
        long supplied = 0;
        // The minimum sizes mean something only when the PMinSize flag is set.
        if (XGetWMNormalHints(display, xid, &hints, &supplied) && (hints.flags & PMinSize)) {
            picker["min"] = {hints.min_width, hints.min_height};
        }
        XWindowAttributes attributes{};
        // A window that is mapped under an unmapped ancestor (IsUnviewable) counts as mapped too.
        if (XGetWindowAttributes(display, xid, &attributes)) picker["mapped"] = attributes.map_state != IsUnmapped;
    }
    std::printf("PICKER %s\n", qf::json_dump(picker).c_str());
    std::fflush(stdout);
    // The status is 0 whatever the checks found; the results are in the printed lines.
    return 0;
}
