// SPDX-License-Identifier: MIT
#include "platform/linux/linux_app.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>

#include "cli/cli.h"
#include "config/app_config.h"
#include "common/log.h"
#include "common/threads.h"
#include "core/commands.h"
#include "core/entry.h"
#include "core/setup.h"
#include "pictures/picture_store.h"
#include "windows/drawer.h"
#include "platform/linux/appindicator_tray.h"
#include "platform/linux/file_manager_revealer.h"
#include "platform/linux/gio_system_look.h"
#include "platform/linux/gio_thumbnailer.h"
#include "platform/linux/gtk_app_icons.h"
#include "platform/linux/gtk_file_drag.h"
#include "platform/linux/gio_file_opener.h"
#include "platform/linux/gtk_web_shell.h"
#include "platform/linux/linux_environment.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/linux_private_files.h"
#include "platform/linux/linux_random.h"
#include "platform/linux/linux_system_transparency.h"
#include "platform/linux/posix_console.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_app.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_keyboard_layout.h"
#include "platform/linux/x11_window_backdrop.h"
#include "platform/linux/xdg_user_folders.h"
#include "platform/linux/xtest_input.h"
#include "platform/linux/zxing_barcode_reader.h"

#include <gio/gio.h>

namespace qf {
namespace {

// glibc's own starting bound for blocks mapped on their own.
constexpr int kOwnMappingBytes = 128 * 1024;

// What the app is made of. Threads the app starts hold plain pointers into
// it and are never joined, so it is made once and never destroyed: the
// process ends with it.
struct AppParts {
    AppConfig config;
    std::unique_ptr<GtkWebShell> shell;
    std::unique_ptr<AppindicatorTray> tray;
    std::unique_ptr<X11GlobalShortcuts> shortcuts;
    std::unique_ptr<X11KeyboardLayout> layout;
    std::unique_ptr<X11WindowBackdrop> backdrop;
    LinuxSystemTransparency transparency;
    X11Clipboard clipboard;
    X11ForegroundApp foreground;
    GioThumbnailer thumbnailer;
    XTestInput input;
    GioSystemLook look;
    LinuxRandom random;
    LinuxPrivateFiles files;
    PosixProcess process;
    ZxingBarcodeReader barcodes;
    FileManagerRevealer revealer;
    std::unique_ptr<GtkAppIcons> app_icons;
    std::unique_ptr<GtkFileDrag> file_drag;
    std::unique_ptr<XdgUserFolders> user_folders;
    GioFileOpener opener;
    std::atomic<int> exit_code{0};
};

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

int run_app(LinuxEnvironment& env, Console& console, LinuxNetwork& network,
            std::optional<std::vector<std::string>> start_action, const LinuxAppOptions& options) {
    // Large blocks (a control request of megabytes, a big clip) are mapped
    // on their own and given back to the system when freed. glibc would
    // otherwise raise this bound after each such free and keep later ones in
    // the freeing thread's arena, so a flood of requests on many threads
    // would leave the app holding many times what it ever held at once.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    auto* parts = new AppParts;  // never freed: see AppParts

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

    auto shell = GtkWebShell::create(web_shell_setup(parts->config));
    if (!shell) {
        console.write_stderr("error while running Quillfern: " + shell.error() + "\n");
        return kExitAppFailed;
    }
    parts->shell = std::move(shell.value());
    parts->tray = std::make_unique<AppindicatorTray>();  // after GTK is up, on the main thread
    parts->backdrop = std::make_unique<X11WindowBackdrop>(*parts->shell);

    auto app = std::make_shared<App>();
    Platform& platform = app->platform;
    platform.clock = &system_clock();
    platform.environment = &env;
    platform.web_shell = parts->shell.get();
    platform.network = &network;
    platform.random = &parts->random;
    platform.private_files = &parts->files;
    platform.tray = parts->tray.get();
    platform.process = &parts->process;
    platform.clipboard = &parts->clipboard;
    platform.foreground_app = &parts->foreground;
    platform.input = &parts->input;
    platform.window_backdrop = parts->backdrop.get();
    platform.system_transparency = &parts->transparency;
    platform.system_look = &parts->look;
    platform.thumbnailer = &parts->thumbnailer;
    parts->app_icons = std::make_unique<GtkAppIcons>(*parts->shell);
    parts->file_drag = std::make_unique<GtkFileDrag>(*parts->shell);
    parts->user_folders = std::make_unique<XdgUserFolders>(env);
    platform.barcode_reader = &parts->barcodes;
    platform.app_icons = parts->app_icons.get();
    platform.file_drag = parts->file_drag.get();
    platform.user_folders = parts->user_folders.get();
    platform.file_revealer = &parts->revealer;
    platform.file_opener = &parts->opener;
    GtkWebShell* web = parts->shell.get();
    app->ops.exit_app = [parts, web](const AppHandle&, int code) {
        parts->exit_code = code;
        web->quit();
    };

    // The global shortcut facility: presses are handled on the main thread.
    // Without it (or the layout) the app runs on without shortcuts.
    if (auto opened = X11GlobalShortcuts::open("", [web](std::function<void()> fn) { web->post(std::move(fn)); })) {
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
    // Stored pictures and note pictures, for every page.
    if (auto registered = web->register_scheme("qfitem", [app](const SchemeRequest& request, SchemeResponder responder) {
            handle_item_request(*app, request, responder);
        });
        !registered) {
        log_line("pictures", "pictures cannot be shown: " + registered.error());
    }
    web->set_window_event_handler([app](const WindowEvent& event) { on_window_event(app, event); });
    CommandHandler commands = page_command_handler(app);
    if (options.intercept) {
        commands = [app, commands, intercept = options.intercept](const std::string& label, const std::string& name,
                                                                   Json args, CommandReply reply) {
            if (!intercept(app, label, name, args, reply)) commands(label, name, std::move(args), std::move(reply));
        };
    }
    web->set_command_handler(std::move(commands));

    if (auto made = web->create_window(parts->config.picker); !made) {
        console.write_stderr("error while running Quillfern: " + made.error() + "\n");
        return kExitAppFailed;
    }

    SetupInputs inputs;
    inputs.start_action = std::move(start_action);
    inputs.host_program = parts->config.host_program;
    inputs.tray_icon_png = unpack_icon(parts->config);
    inputs.process_id = static_cast<uint32_t>(::getpid());
    if (auto ready = setup(app, std::move(inputs)); !ready) {
        console.write_stderr("Failed to setup app: " + ready.error() + "\n");
        return kExitAppFailed;
    }
    web->run();
    return parts->exit_code.load();
}

}  // namespace

int linux_main(std::vector<std::string> args, const LinuxAppOptions& options) {
    // Kept for the life of the process: the app's threads use them.
    static LinuxEnvironment env;
    static PosixConsole console;
    static LinuxNetwork network;
    EntryDeps deps;
    deps.console = &console;
    deps.cli_request = [](const std::vector<std::string>& request, const std::string& input) -> std::optional<int> {
        auto code = cli_request(network, env, console, request, input);
        if (!code) return std::nullopt;
        return cli_exit_status(*code);
    };
    deps.run_app = [&options](std::optional<std::vector<std::string>> start_action) {
        return run_app(env, console, network, std::move(start_action), options);
    };
    return shell_main(std::move(args), deps);
}

}  // namespace qf
