// SPDX-License-Identifier: MIT
#include "app/setup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "control/server.h"
#include "deep_links/deep_links.h"
#include "config/data_folder.h"
#include "clipboard/capture.h"
#include "clipboard/capture_queue.h"
#include "clipboard/listener.h"
#include "common/log.h"
#include "common/whole_file.h"
#include "core/host.h"
#include "core/l10n.h"
#include "tray/tray_menu.h"
#include "pictures/picture_text.h"
#include "pictures/screenshots.h"
#include "windows/drawer.h"
#include "windows/hud.h"
#include "app/entry.h"
#include "windows/placement.h"
#include "app/host_events.h"
#include "app/settings_at_start.h"
#include "tray/tray.h"

namespace qf {
namespace {

constexpr std::string_view kAppVersion = QF_APP_VERSION;

Result<void> start(const App& app, std::string_view name, std::function<void()> body) {
    auto started = app.platform.threads->start(name, std::move(body));
    if (!started) return Error{"cannot start the " + std::string(name) + " thread: " + started.error()};
    return {};
}

// What the host link does when its host ends: starts the next one with the
// same command line and tells it what set-up told the first.
HostRestart host_restart(const AppHandle& app, std::vector<std::string> argv) {
    HostRestart restart;
    restart.spawn = [process = app->platform.process, argv = std::move(argv)] { return process->spawn(argv); };
    // In set-up's order: the picture-text worker asks for the pictures still
    // to read, the settings thread registers the shortcuts and applies the
    // settings (reporting the active keys), the tray's status is read.
    restart.linked = [app] {
        wake_picture_text(*app);
        if (auto started = start(*app, "settings", [app] { apply_settings(app); }); !started)
            log_line("host", started.error());
        if (auto started = start(*app, "tray status", [app] { refresh_tray_status(app); }); !started)
            log_line("host", started.error());
    };
    // The app cannot run without its host: it stops as a failed set-up does.
    restart.failed_at_start = [app](const std::string& how) {
        log_raw("Failed to setup app: the host ended as it started (" + how + ")");
        quit_app(*app, kExitAppFailed);
    };
    restart.gave_up = [app](const std::string& why) {
        log_line("host", why + "; copies are not saved until the app starts again");
        // Shown long enough to be read: copies are lost until the user acts.
        const std::string notice = localize(kCopiesNotSavedNotice);
        spawn_hud_notice(app, notice, hud_reading_time(notice));
    };
    return restart;
}

// The drawer's minimum is kept in the page's logical pixels: the window
// takes it at the screen's scale, and a drawer smaller than it grows to it.
void give_drawer_its_minimum(const Platform& platform) {
    AppWindows* windows = platform.windows;
    if (!windows || !platform.screen || !windows->window_exists(kPickerLabel)) return;
    auto scale = platform.screen->scale();
    if (!scale) return;
    const Size min{to_pixels(round_to_u32(kDrawerMinWidthLogical * scale.value())),
                   to_pixels(round_to_u32(kDrawerMinHeightLogical * scale.value()))};
    if (!windows->set_min_size(kPickerLabel, min)) return;
    auto size = windows->inner_size(kPickerLabel);
    if (size && (size.value().width < min.width || size.value().height < min.height)) {
        (void)windows->set_size(kPickerLabel,
                                {std::max(size.value().width, min.width), std::max(size.value().height, min.height)});
    }
}

// Writes the tray icon's picture into the app data folder; none when there is
// no picture or it cannot be written (the icon then shows without one).
std::optional<std::string> write_tray_icon(const std::string& data_dir, std::string_view png) {
    if (png.empty()) return std::nullopt;
    const std::filesystem::path dir = std::filesystem::path(data_dir) / kTrayIconFolder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = dir / kTrayIconFileName;
    // Written whole and never through a link, as every start writes it.
    if (auto written = write_file_whole(path.string(), png); !written) {
        log_line("tray", "cannot write the icon's picture to " + path.string() +
                             (written ? std::string() : ": " + written.error()));
        return std::nullopt;
    }
    return path.string();
}

// The services set-up cannot do without; the app runs without any other.
Result<void> check_required(const Platform& platform) {
    struct Need {
        const void* service;
        const char* name;
    };
    const Need needs[] = {{platform.environment, "environment"},
                          {platform.process, "process launcher"},
                          {platform.main_thread, "main thread"},
                          {platform.pages, "page bridge"},
                          {platform.windows, "windows"},
                          {platform.screen, "screen"},
                          {platform.threads, "task runner"},
                          {platform.tray, "tray"}};
    for (const Need& need : needs)
        if (!need.service) return Error{std::string("the platform has no ") + need.name};
    return {};
}

}  // namespace

Result<void> setup(const AppHandle& app, SetupInputs inputs) {
    const Platform& platform = app->platform;
    if (auto complete = check_required(platform); !complete) return complete;
    Environment& env = *platform.environment;

    // 1. The app data folder, handed to the host as its data folder.
    const auto data_dir = app_data_dir(env);
    if (!data_dir) return Error{"no folder for the app's data: neither XDG_DATA_HOME nor HOME is set"};
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return Error{"cannot make the app data folder " + *data_dir + ": " + ec.message()};
    // It holds the user's history: an earlier start may have left it, or
    // files in it, open to other users.
    if (const size_t opened = make_owner_only(*data_dir); opened > 0)
        log_line("data", "made " + std::to_string(opened) + " entries of " + *data_dir +
                             " private: other users could read them");

    // 2. The host, from the shell's own folder.
    auto exe_dir = env.executable_dir();
    if (!exe_dir) return Error{exe_dir.error()};
    const std::string host_path = (std::filesystem::path(exe_dir.value()) / inputs.host_program).string();
    std::vector<std::string> host_argv = {host_path, "--data-dir", *data_dir, "--app-version", std::string(kAppVersion)};
    auto spawned = platform.process->spawn(host_argv);
    if (!spawned) return Error{"cannot start the host " + host_path + ": " + spawned.error()};
    start_mark("host started");

    // 3-5. The host link: its reader starts before the state is registered,
    // and replaces the host should it end. Should the reader not start, the
    // state goes with this frame, closing the host's input: the host ends.
    auto state = std::make_shared<AppState>();
    state->clock = platform.clock;
    state->host_stdin = std::move(spawned->input);
    state->host_process = std::move(spawned->process);
    // std::function wants a copyable body: the read end travels in a holder.
    auto output = std::make_shared<std::unique_ptr<PipeReader>>(std::move(spawned->output));
    if (auto started = start(*app, "host reader",
                             [app, state, output, restart = host_restart(app, std::move(host_argv))] {
                                 host_link_thread(app, state, std::move(*output), react_to_host_event, restart);
                             });
        !started) {
        return started;
    }
    if (!app->state) {
        app->state = state;
        app->host = state.get();
    }
    app->process_id = inputs.process_id;

    // 6. The picture-text worker, on a thread nobody waits for. The app runs
    // without it when no thread can be made: pictures are then read only
    // when a page asks.
    if (auto started = start(*app, "picture text", [app] { read_picture_text(app); }); !started) {
        log_line("picture text", started.error());
    }
    // The screenshot folders, watched on a thread of their own for the rest
    // of the run; the app runs without them when no thread can be made.
    if (platform.folder_watch) {
        if (auto started = start(*app, "screenshots", [app] {
                refresh_screenshot_folders(app);
                watch_screenshots(app);
            });
            !started) {
            log_line("screenshots", started.error());
        }
    }

    // The clipboard listener, before the command line can answer: a copy
    // made once the app is reachable is never missed while the desktop
    // libraries load. It needs only the host link and a connection of its own.
    // Its copies are stored on a thread of their own, so that a slow store
    // never keeps it from reading the next copy before that one is replaced.
    if (platform.clipboard) {
        auto queue = std::make_shared<CaptureQueue>(*platform.clock);
        if (auto started = start(*app, "clipboard store", [app, queue] { store_captures(app, *queue); }); !started)
            return started;
        if (auto started = start(*app, "clipboard listener",
                                 [app, from = inputs.clipboard_counted_from, queue] { clipboard_listener(app, queue, from); });
            !started) {
            queue->close();
            return started;
        }
        start_mark("clipboard listener");
    }

    // 7. Deep links: the desktop learns that quillfern:// links start this
    // program. A sandboxed package announces its handler itself.
    if (!has_package_identity(env) && platform.private_files) {
        if (auto exe = env.executable_path()) (void)register_deep_link_scheme(env, *platform.private_files, exe.value());
    }

    // 8. The control server. Without it the app would run out of reach of
    // the command line, and a later start would not find it and become a
    // second app on the same store: set-up fails instead. Its connections
    // start on threads made ahead (Threads::start_prepared), so a request
    // that comes while the desktop libraries load (when making a thread waits
    // for the loader) is answered at once.
    if (platform.network && platform.random && platform.private_files) {
        if (auto served = start_control_server(app, inputs.process_id, CliServerLimits{}); !served) return served;
        start_mark("control server listening");
    }

    // 9. The start action, run as a control request once the app is up.
    if (inputs.start_action) {
        if (auto started = start(*app, "start action", [app, args = *inputs.start_action] { run_start_action(app, args); });
            !started) {
            return started;
        }
    }

    // 10. The settings thread: the named shortcuts, then the settings that
    // concern the shell's keys and windows.
    if (auto started = start(*app, "settings", [app] { apply_settings(app); }); !started) return started;

    // 11. The tray.
    start_mark("tray");
    if (auto built = build_tray(app, write_tray_icon(*data_dir, inputs.tray_icon_png)); !built) {
        return Error{"cannot build the tray: " + built.error()};
    }

    // 12. The tray's status submenus, filled from the host.
    if (auto started = start(*app, "tray status", [app] { refresh_tray_status(app); }); !started) return started;

    // 13. The drawer's minimum size; a failure leaves the configured one.
    give_drawer_its_minimum(platform);

    start_mark("tray made");
    return {};
}

}  // namespace qf
