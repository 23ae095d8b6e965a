// SPDX-License-Identifier: MIT
#include "app/linux/linux_app.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>

#include "config/app_config.h"
#include "common/log.h"
#include "common/threads.h"
#include "app/commands.h"
#include "app/entry.h"
#include "app/setup.h"
#include "control/server.h"
#include "core/host.h"
#include "pictures/picture_store.h"
#include "windows/drawer.h"
#include "windows/notes_window.h"
#include "app/deferred_barcodes.h"
#include "app/deferred_desktop.h"
#include "app/deferred_recognition.h"
#include "platform/linux/posix/app_layers.h"
#include "platform/linux/gio/gio_file_opener.h"
#include "platform/linux/unavailable/unavailable_key_credentials.h"
#include "platform/linux/xdg/xdg_autostart.h"
#include "platform/linux/gio/gio_system_look.h"
#include "platform/linux/gio/gio_thumbnailer.h"
#include "platform/linux/posix/inotify_folder_watch.h"
#include "app/linux/linux_entry.h"
#include "platform/linux/posix/linux_environment.h"
#include "platform/linux/posix/linux_network.h"
#include "platform/linux/posix/linux_private_files.h"
#include "platform/linux/posix/linux_random.h"
#include "platform/linux/unavailable/linux_system_transparency.h"
#include "platform/linux/posix/posix_console.h"
#include "platform/linux/posix/posix_process.h"
#include "platform/linux/posix/private_umask.h"
#include "platform/linux/posix/posix_threads.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/atspi/atspi_focused_field.h"
#include "platform/linux/x11/x11_foreground_app.h"
#include "platform/linux/x11/x11_global_shortcuts.h"
#include "platform/linux/x11/x11_keyboard_hook.h"
#include "platform/linux/x11/x11_keyboard_layout.h"
#include "platform/linux/xdg/xdg_user_folders.h"
#include "platform/linux/x11/xtest_input.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <glib-unix.h>

namespace qf {
namespace {

constexpr int kNotFound = 404;
constexpr std::string_view kRunFailed = "error while running Quillfern: ";
// Set to "1" by tests only: keys synthesized through XTest (xdotool) count
// as typed for keyword expansion.
constexpr std::string_view kAcceptXTestKeysVariable = "QUILLFERN_TEST_ACCEPT_XTEST_KEYS";
// glibc's own starting bound for blocks mapped on their own.
constexpr int kOwnMappingBytes = 128 * 1024;
// Control connections that can start while no thread can be made.
constexpr size_t kControlSpareThreads = 2;
// Set to 1, the pages' console messages go to standard output.
constexpr std::string_view kPageConsoleVariable = "QUILLFERN_PAGE_CONSOLE";

// What the app is made of. Threads the app starts hold plain pointers into
// it and are never joined, so it is made once and never destroyed: the
// process ends with it.
struct AppParts {
    AppConfig config;
    // QUILLFERN_PAGE_CONSOLE=1: the pages' console goes to standard output.
    bool page_console = false;
    std::vector<std::string> languages;
    std::string folder;       // the program's own, where quillfern-gtk.so is
    GtkLayer* gtk = nullptr;  // loaded when the desktop is brought up
    // Held from the display check until GTK has its own connection: an X
    // server that loses its last client resets itself, and the app's next
    // connections would wait for that.
    Display* display_check = nullptr;
    // The web shell, the tray and the other pieces of the GTK layer stand in
    // until set-up first needs them (app/deferred_desktop.h).
    std::unique_ptr<DeferredDesktop> desktop;
    // Made by the GTK layer with the web shell.
    std::unique_ptr<WindowBackdrop> backdrop;
    std::unique_ptr<AppIcons> app_icons;
    std::unique_ptr<FileDrag> file_drag;
    std::unique_ptr<Spelling> spelling;
    std::unique_ptr<X11GlobalShortcuts> shortcuts;
    std::unique_ptr<X11KeyboardLayout> layout;
    LinuxSystemTransparency transparency;
    std::unique_ptr<X11KeyboardHook> keyboard_hook;
    AtspiFocusedField focused_field;
    X11Clipboard clipboard;
    X11ForegroundApp foreground;
    GioThumbnailer thumbnailer;
    InotifyFolderWatch folder_watch;
    XTestInput input;
    GioSystemLook look;
    LinuxRandom random;
    LinuxPrivateFiles files;
    PosixProcess process;
    // Its spare threads take the control connections (see PosixThreads).
    PosixThreads threads{kControlSpareThreads};
    std::unique_ptr<DeferredRecognition> recognition;  // loads quillfern-ocr.so on first use
    std::unique_ptr<DeferredBarcodeReader> barcodes;  // loads quillfern-codes.so on first use
    std::unique_ptr<XdgUserFolders> user_folders;
    GioFileOpener opener;
    std::unique_ptr<XdgAutostart> autostart;
    UnavailableKeyCredentials key_credentials;
};

// Signals that end the app the way Quit does, so its teardown runs and the
// Notes page saves what was typed first (logout sends SIGTERM); the exit
// code is then 128 + the signal's number, as a shell reports a signal. A
// second signal while the page saves ends the app at once.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalExitBase = 128;

void quit_on_signals(const AppHandle& app) {
    struct Quit {
        AppHandle app;
        int signal;
    };
    for (int signal : kQuitSignals) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                const auto* quit = static_cast<const Quit*>(data);
                quit_after_notes_saved(quit->app, kSignalExitBase + quit->signal);
                return G_SOURCE_CONTINUE;
            },
            new Quit{app, signal});  // lives as long as the app
    }
}

// What must not outlive the app once its loop has ended: the X server keeps
// keycodes lent for typing remapped after the process has gone.
void teardown(AppParts& parts) {
    // Quitting is no failure of the clipboard's reports: end them first, so
    // the listener neither logs it nor starts checking by itself.
    parts.clipboard.stop_watching();
    parts.input.give_back_keys();
}

// The embedded PNG, unpacked; empty when it cannot be.
std::string unpack_icon(const AppConfig& config) {
    const EmbeddedAsset* icon = find_asset(config.icons, "icon.png");
    if (!icon) return "";
    GInputStream* memory =
        g_memory_input_stream_new_from_data(icon->gzip_body.data(), static_cast<gssize>(icon->gzip_body.size()), nullptr);
    GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* stream = g_converter_input_stream_new(memory, G_CONVERTER(decompressor));
    std::string png(icon->size, '\0');
    gsize read = 0;
    const bool ok = g_input_stream_read_all(stream, png.data(), png.size(), &read, nullptr, nullptr) && read == png.size();
    g_object_unref(stream);
    g_object_unref(decompressor);
    g_object_unref(memory);
    return ok ? png : "";
}

// Loads the GTK layer and makes the real desktop: the web shell and the
// pieces made with it. Main thread.
Result<Desktop> bring_up_desktop(AppParts& parts) {
    start_mark("loading the desktop library");
    auto entry = load_layer(parts.folder, kGtkLayerFile, kGtkLayerSymbol);
    if (!entry) return Error{entry.error()};
    parts.gtk = reinterpret_cast<GtkLayerEntry>(entry.value())(kAppLayersVersion);
    if (!parts.gtk) return Error{std::string(kGtkLayerFile) + " belongs to another build"};
    start_mark("desktop library loaded");
    WebShellSetup setup = web_shell_setup(parts.config);
    setup.page_console = parts.page_console;
    setup.languages = parts.languages;
    auto opened = parts.gtk->open_web_shell(std::move(setup));
    if (opened) {
        parts.backdrop = parts.gtk->make_backdrop();
        parts.app_icons = parts.gtk->make_app_icons();
        parts.file_drag = parts.gtk->make_file_drag();
        parts.spelling = parts.gtk->make_spelling();
    }
    start_mark("web shell open");
    if (!opened) return Error{opened.error()};
    if (parts.display_check) {
        XCloseDisplay(parts.display_check);
        parts.display_check = nullptr;
    }
    GtkLayer& gtk = *parts.gtk;
    return Desktop{&gtk.main_thread(),    &gtk.page_bridge(),   &gtk.app_windows(),
                   &gtk.screen(),         parts.backdrop.get(), parts.app_icons.get(),
                   parts.file_drag.get(), parts.spelling.get()};
}

}  // namespace

Result<Recognition> load_recognition(const std::string& folder) {
    // OMP_THREAD_LIMIT was set at the start (run_app), before any thread ran.
    auto entry = load_layer(folder, kOcrLayerFile, kOcrLayerSymbol);
    if (!entry) return Error{entry.error()};
    OcrLayer* layer = reinterpret_cast<OcrLayerEntry>(entry.value())(kAppLayersVersion);
    if (!layer) return Error{std::string(kOcrLayerFile) + " belongs to another build"};
    return Recognition{&layer->text_recognizer(), &layer->face_detector()};
}

Result<BarcodeReader*> load_barcode_reader(const std::string& folder) {
    auto entry = load_layer(folder, kCodesLayerFile, kCodesLayerSymbol);
    if (!entry) return Error{entry.error()};
    BarcodeReader* reader = reinterpret_cast<CodesLayerEntry>(entry.value())(kAppLayersVersion);
    if (!reader) return Error{std::string(kCodesLayerFile) + " belongs to another build"};
    return reader;
}

namespace {

int run_app(LinuxEnvironment& env, Console& console, LinuxNetwork& network,
            std::optional<std::vector<std::string>> start_action, const LinuxAppOptions& options) {
    // What the app writes is the user's alone, whoever writes it: the umask
    // is the process's, so it is set before any thread runs.
    make_new_files_private();
    // Before any thread runs: setenv while another thread reads the
    // environment is undefined, and the recogniser's library reads this one
    // when the first recognition loads it.
    if (auto limit = recognition_thread_limit(env))
        (void)::setenv(std::string(kRecognitionThreadsVariable).c_str(), limit->c_str(), 1);
    // Large blocks (a control request of megabytes, a big clip) are mapped
    // on their own and given back to the system when freed. glibc would
    // otherwise raise this bound after each such free and keep later ones in
    // the freeing thread's arena, so a flood of requests on many threads
    // would leave the app holding many times what it ever held at once.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    auto* parts = new AppParts;  // never freed: see AppParts
    auto folder = env.executable_dir();
    if (!folder) {
        console.write_stderr(std::string(kRunFailed) + folder.error() + "\n");
        return kExitAppFailed;
    }
    parts->folder = folder.value();

    // The configuration is one large constructor: it gets a big stack of its own.
    std::string failure;
    bool built = false;
    auto ran = run_with_stack(kConfigStackBytes, [&] {
        ::pthread_setname_np(::pthread_self(), "qf-config");
        try {
            parts->config = build_context();
            built = true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!ran) {
        console.write_stderr("cannot start the thread that builds the app configuration: " + ran.error() + "\n");
        return kExitAppFailed;
    }
    if (!built) {
        console.write_stderr("creating the generated app configuration failed: " + failure + "\n");
        return kExitAppFailed;
    }
    if (options.pages) parts->config.pages = *options.pages;
    start_mark("configuration built");

    parts->page_console = env.get(kPageConsoleVariable).value_or("") == "1";
    parts->languages = user_languages(env);
    // GTK opens the display only when set-up first needs a window; a display
    // that is not there stops the start here, before the host starts.
    parts->display_check = XOpenDisplay(nullptr);
    if (!parts->display_check) {
        console.write_stderr(std::string(kRunFailed) + "cannot open the display\n");
        return kExitAppFailed;
    }
    // Copies made from here on, while the app starts, are counted: the
    // listener, started by set-up, captures the newest of them.
    const std::optional<uint32_t> clipboard_counted_from = parts->clipboard.watch_from_now();
    // The desktop stands in until set-up first needs it: its library loads
    // after the host and the control server started.
    parts->desktop = std::make_unique<DeferredDesktop>(
        [parts] { return bring_up_desktop(*parts); },
        [parts]() -> Result<std::unique_ptr<Tray>> { return parts->gtk->make_tray(); });
    DeferredDesktop& desktop = *parts->desktop;

    auto app = std::make_shared<App>();
    // Every way out of this function (Quit, a quitting signal, a failure
    // after the host started) stops the host: one that stopped answering
    // would not end when its input closes, and would run on without the app.
    struct StopHostOnExit {
        const std::shared_ptr<App>& app;
        ~StopHostOnExit() {
            if (app->state) stop_host(*app->state);
        }
    } stop_host_on_exit{app};
    Platform& platform = app->platform;
    platform.clock = &system_clock();
    platform.threads = &parts->threads;
    platform.environment = &env;
    platform.main_thread = &desktop.main_thread();
    platform.pages = &desktop.pages();
    platform.windows = &desktop.windows();
    platform.screen = &desktop.screen();
    platform.network = &network;
    platform.random = &parts->random;
    platform.private_files = &parts->files;
    platform.tray = &desktop.tray();
    platform.process = &parts->process;
    platform.clipboard = &parts->clipboard;
    platform.foreground_app = &parts->foreground;
    platform.input = &parts->input;
    platform.window_backdrop = &desktop.backdrop();
    platform.system_transparency = &parts->transparency;
    platform.system_look = &parts->look;
    platform.thumbnailer = &parts->thumbnailer;
    platform.folder_watch = &parts->folder_watch;
    parts->user_folders = std::make_unique<XdgUserFolders>(env);
    parts->barcodes = std::make_unique<DeferredBarcodeReader>([parts] { return load_barcode_reader(parts->folder); });
    platform.barcode_reader = parts->barcodes.get();
    parts->recognition = std::make_unique<DeferredRecognition>([parts] { return load_recognition(parts->folder); });
    platform.text_recognizer = &parts->recognition->text_recognizer();
    platform.face_detector = &parts->recognition->face_detector();
    platform.app_icons = &desktop.app_icons();
    platform.file_drag = &desktop.file_drag();
    platform.user_folders = parts->user_folders.get();
    platform.file_opener = &parts->opener;
    parts->autostart = std::make_unique<XdgAutostart>(env);
    platform.autostart = parts->autostart.get();
    platform.spelling = &desktop.spelling();
    platform.key_credentials = &parts->key_credentials;
    MainThread* main_thread = &desktop.main_thread();
    quit_on_signals(app);

    start_mark("display open");
    // The global shortcut facility: presses are handled on the main thread.
    // Without it (or the layout) the app runs on without shortcuts.
    if (auto opened =
            X11GlobalShortcuts::open("", [main_thread](std::function<void()> fn) { main_thread->post(std::move(fn)); })) {
        parts->shortcuts = std::move(opened.value());
        platform.global_shortcuts = parts->shortcuts.get();
    } else {
        log_line("hotkeys", "no global shortcuts: " + opened.error());
    }
    if (auto opened = X11KeyboardLayout::open("")) {
        parts->layout = std::move(opened.value());
        platform.keyboard_layout = parts->layout.get();
    } else {
        log_line("hotkeys", "the keyboard layout cannot be read: " + opened.error());
    }
    // The keyword listener connects when expansion is switched on.
    X11KeyboardHook::Options hook_options;
    hook_options.accept_synthetic_keys = env.get(kAcceptXTestKeysVariable) == std::optional<std::string>("1");
    parts->keyboard_hook = std::make_unique<X11KeyboardHook>(hook_options);
    platform.keyboard_hook = parts->keyboard_hook.get();
    platform.focused_field = &parts->focused_field;
    // Stored pictures and note pictures, for every page.
    if (auto registered = desktop.pages().register_scheme("qfitem", [app](const SchemeRequest& request, SchemeResponder responder) {
            handle_item_request(*app, request, responder);
        });
        !registered) {
        log_line("pictures", "pictures cannot be shown: " + registered.error());
    }
    desktop.windows().set_window_event_handler([app](const WindowEvent& event) { on_window_event(app, event); });
    CommandHandler commands = page_command_handler(app);
    if (options.intercept) {
        commands = [app, commands, intercept = options.intercept](const std::string& label, const std::string& name,
                                                                   Json args, CommandReply reply) {
            if (!intercept(app, label, name, args, reply)) commands(label, name, std::move(args), std::move(reply));
        };
    }
    desktop.pages().set_command_handler(std::move(commands));

    if (auto made = desktop.windows().create_window(parts->config.picker); !made) {
        console.write_stderr(std::string(kRunFailed) + made.error() + "\n");
        return kExitAppFailed;
    }

    start_mark("keys and drawer registered");
    SetupInputs inputs;
    inputs.start_action = std::move(start_action);
    inputs.host_program = parts->config.host_program;
    inputs.tray_icon_png = unpack_icon(parts->config);
    inputs.process_id = static_cast<uint32_t>(::getpid());
    inputs.clipboard_counted_from = clipboard_counted_from;
    // Once set-up may have written the control endpoint, every way out of
    // this function (Quit, a quitting signal, a failure) takes it away, so no
    // client or extension meets a record of an app that has ended.
    struct WithdrawEndpoint {
        const Environment& env;
        uint32_t pid;
        ~WithdrawEndpoint() { withdraw_control_endpoint(env, pid); }
    } withdraw{env, inputs.process_id};
    start_mark("set-up");
    if (auto ready = setup(app, std::move(inputs)); !ready) {
        console.write_stderr("Failed to setup app: " + ready.error() + "\n");
        return kExitAppFailed;
    }
    if (auto up = desktop.real(); !up) {
        console.write_stderr(std::string(kRunFailed) + up.error() + "\n");
        return kExitAppFailed;
    }
    start_mark("loop");
    parts->gtk->run();
    teardown(*parts);
    return app->exit_code.load();
}

}  // namespace

int run_linux_app(std::optional<std::vector<std::string>> start_action, const LinuxAppOptions& options) {
    // Kept for the life of the process: the app's threads use them.
    static LinuxEnvironment env;
    static PosixConsole console;
    static LinuxNetwork network;
    return run_app(env, console, network, std::move(start_action), options);
}

int linux_main(std::vector<std::string> args, const LinuxAppOptions& options) {
    return linux_entry(std::move(args), [&options](std::optional<std::vector<std::string>> start_action) {
        return run_linux_app(std::move(start_action), options);
    });
}

}  // namespace qf
