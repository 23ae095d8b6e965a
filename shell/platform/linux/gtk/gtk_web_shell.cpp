// SPDX-License-Identifier: MIT
// GtkWebShell: see the header. All GTK and WebKit calls happen on the main
// thread; public operations called elsewhere post themselves there (and wait
// when they answer something). Every answer to a page, every event and every
// scheme response goes through post(), a GLib idle source that owns its
// closure.
#include "platform/linux/gtk/gtk_web_shell.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "platform/linux/gtk/page_interface_script.h"
#include "platform/linux/gtk/x11_monitors.h"

// System headers last: they define macros (X11's None, Status) that clash
// with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qf {

namespace {

constexpr std::string_view kTag = "shell";
// The memory a web or network process may use before WebKit makes it give
// some back: the pages need a fraction of it, so it only bounds growth.
constexpr unsigned kWebProcessMemoryLimitMiB = 256;
// How long the windows must stay quiet before the heap is trimmed.
constexpr unsigned kMemoryTrimDelayMs = 2000;

WebKitWebContext* web_context(void* context) { return static_cast<WebKitWebContext*>(context); }

std::optional<std::string> gunzip(std::string_view packed, size_t expected_size) {
    GInputStream* memory = g_memory_input_stream_new_from_data(packed.data(), static_cast<gssize>(packed.size()), nullptr);
    GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* stream = g_converter_input_stream_new(memory, G_CONVERTER(decompressor));
    std::string out(expected_size, '\0');
    gsize read = 0;
    GError* error = nullptr;
    bool ok = g_input_stream_read_all(stream, out.data(), out.size(), &read, nullptr, &error) && read == expected_size;
    g_clear_error(&error);
    g_object_unref(stream);
    g_object_unref(decompressor);
    g_object_unref(memory);
    if (!ok) return std::nullopt;
    return out;
}

// The percent-decoded path of a request URI path; the raw path when it does
// not decode (a stray '%').
std::string decoded_path(const char* path) {
    if (!path) return "/";
    char* decoded = g_uri_unescape_string(path, nullptr);
    std::string result = decoded ? decoded : path;
    g_free(decoded);
    return result;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "";
    }
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), reason_phrase(response.status));
    std::string type = response.content_type.empty() ? "application/octet-stream" : response.content_type;
    webkit_uri_scheme_response_set_content_type(answer, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Without Content-Type among the headers, fetch() in the page reads none.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_NORTH;
}

std::optional<Point> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    Point point;
    gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
    return point;
}

bool primary_button_down() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkScreen* screen = gdk_screen_get_default();
    if (!pointer || !screen) return false;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

Error no_window(std::string_view label) { return Error{"No window labelled " + std::string(label)}; }

// Queues `fn` on the default main context. Thread-safe, and independent of
// any shell object, so a late answer from a pool thread never touches a
// shell that is gone.
void post_idle(std::function<void()> fn) {
    struct Posted {
        std::function<void()> fn;
        // GLib hands the work over under locks ThreadSanitizer cannot see;
        // this flag (set after the work is built, read before it runs) makes
        // the hand-over one it sees. It costs nothing otherwise.
        std::atomic<bool> published{false};
    };
    auto* posted = new Posted{std::move(fn)};
    posted->published.store(true, std::memory_order_release);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* work = static_cast<Posted*>(data);
            (void)work->published.load(std::memory_order_acquire);
            work->fn();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

}  // namespace

struct GtkWebShell::Window {
    GtkWebShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool close_prevented = false;  // set by prevent_close() during a close request
    bool ignores_cursor = false;   // its input shape is empty
    std::multiset<std::string, std::less<>> listening;  // events the page listens to
    std::optional<Point> last_position;
    std::optional<Size> last_size;
    std::optional<Point> primary_pressed_at;  // screen point of the last primary press in the view
    bool choosing_file = false;               // its page's file chooser is open
};

// A file chooser the page opened, until the person answers it. It names its
// window by label: the window may be gone by then.
struct FileChoice {
    GtkWebShell* shell = nullptr;
    std::string label;
    WebKitFileChooserRequest* request = nullptr;  // a reference of our own
};

// A window that cannot be resized takes the size its web view asks for, so
// the view is asked for the new size too.
static void resize_window(GtkWebShell::Window* window, int width, int height) {
    if (!gtk_window_get_resizable(GTK_WINDOW(window->window)) && window->view)
        gtk_widget_set_size_request(GTK_WIDGET(window->view), width, height);
    gtk_window_resize(GTK_WINDOW(window->window), width, height);
}

struct GtkWebShell::Waiter {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool ran = false;
};

// The GTK and WebKit signal handlers, as plain functions with C linkage
// shapes; they only forward to the shell.
// Whether the X input focus is still on `widget`'s window or inside it.
static bool x11_focus_inside(GtkWidget* widget) {
    GdkWindow* own = gtk_widget_get_window(widget);
    if (!own || !GDK_IS_X11_WINDOW(own)) return false;
    GdkDisplay* display = gdk_window_get_display(own);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const ::Window target = gdk_x11_window_get_xid(own);
    gdk_x11_display_error_trap_push(display);
    ::Window at = 0;
    int revert = 0;
    XGetInputFocus(x, &at, &revert);
    bool inside = false;
    // Walk up from the focus window: the focus may sit on a child.
    while (at != 0 && at != PointerRoot && !inside) {
        if (at == target) {
            inside = true;
            break;
        }
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        at = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
}

struct GtkWebShellCallbacks {
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        window->close_prevented = false;
        window->shell->window_event({WindowEventKind::CloseRequested, window->label, {}, {}});
        // The handler may have called prevent_close(); otherwise it closes.
        return window->close_prevented ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        window->shell->window_destroyed(window);
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        Point position;
        Size size;
        gtk_window_get_position(GTK_WINDOW(widget), &position.x, &position.y);
        gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
        bool moved = !window->last_position || window->last_position->x != position.x ||
                     window->last_position->y != position.y;
        bool resized = !window->last_size || window->last_size->width != size.width ||
                       window->last_size->height != size.height;
        window->last_position = position;
        window->last_size = size;
        const int scale = gtk_widget_get_scale_factor(widget);
        Point position_px{position.x * scale, position.y * scale};
        Size size_px{size.width * scale, size.height * scale};
        if (moved) window->shell->window_event({WindowEventKind::Moved, window->label, position_px, size_px});
        if (resized) window->shell->window_event({WindowEventKind::Resized, window->label, position_px, size_px});
        return FALSE;
    }

    // WORKAROUND: a window manager that frames the window copies the client's
    // input shape into its frame when it manages the window and on later
    // shape notices; a shape set while the window was being managed can be
    // missed (openbox then catches clicks on the frame, seen in tests). Set
    // again once mapped, the frame follows.
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        if (window->ignores_cursor) {
            cairo_region_t* nothing = cairo_region_create();
            gtk_widget_input_shape_combine_region(widget, nothing);
            cairo_region_destroy(nothing);
        }
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        // A keyboard grab (a global shortcut being pressed, our own included)
        // takes the keys for a moment without moving the focus; GDK reports
        // it as a focus loss all the same, which would hide the drawer just
        // before its own shortcut toggles it back open.
        if (x11_focus_inside(widget)) return FALSE;
        // The window's own file chooser has the focus: the page waits for its answer.
        if (window->choosing_file) return FALSE;
        window->shell->window_event({WindowEventKind::FocusLost, window->label, {}, {}});
        return FALSE;
    }

    // The page's file chooser (a file input), run here rather than by WebKit
    // so that the window knows the dialog is its own: a window that hides as
    // it loses the focus (the drawer) stays up while a file is picked, and
    // takes the focus back afterwards to show what the page made of it.
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        const bool many = webkit_file_chooser_request_get_select_multiple(request);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            g_dgettext("gtk30", "Select a File"), GTK_WINDOW(window->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
            gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many);
        auto* choice = new FileChoice{window->shell, window->label, WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
        g_signal_connect(dialog, "response", G_CALLBACK(on_file_chosen), choice);
        window->choosing_file = true;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return TRUE;
    }

    static void on_file_chosen(GtkNativeDialog* dialog, int response, gpointer data) {
        std::unique_ptr<FileChoice> choice(static_cast<FileChoice*>(data));
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            std::vector<const char*> names;
            for (GSList* at = files; at; at = at->next) names.push_back(static_cast<const char*>(at->data));
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(choice->request, names.data());
            g_slist_free_full(files, g_free);
        } else {
            webkit_file_chooser_request_cancel(choice->request);
        }
        g_object_unref(choice->request);
        g_object_unref(dialog);
        GtkWebShell::Window* window = choice->shell->find(choice->label);
        if (!window) return;
        window->choosing_file = false;
        if (gtk_widget_get_visible(window->window)) gtk_window_present(GTK_WINDOW(window->window));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        // The browser's own navigation (reload, back, forward: keys, mouse
        // buttons) is not the app's: a page never reloads or goes back.
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
            log_line(kTag, "refused " + std::string(kind == WEBKIT_NAVIGATION_TYPE_RELOAD ? "reload" : "history move") +
                               " of " + window->label);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        bool own = target.rfind(window->shell->m_origin + "/", 0) == 0 || target == "about:blank";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
            log_line(kTag, "refused navigation of " + window->label + " to " + target);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // WebKit's own menu (Back, Forward, Stop, Reload, ...) never opens; the
    // page still receives its contextmenu event first and may show its own.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    // Runs before the view hands the press to its page, so the point is
    // known by the time the page asks for a drag.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
            static_cast<GtkWebShell::Window*>(data)->primary_pressed_at =
                Point{static_cast<int>(std::lround(event->x_root)), static_cast<int>(std::lround(event->y_root))};
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        // A new document starts with no listeners.
        if (event == WEBKIT_LOAD_COMMITTED) window->listening.clear();
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) {
            GtkWebShell* shell = window->shell;
            {
                std::lock_guard lock(shell->m_mutex);
                if (event == WEBKIT_LOAD_FINISHED) shell->m_loaded.insert(window->label);
                else shell->m_loaded.erase(window->label);
            }
            shell->m_load_changed.notify_all();
        }
        if (event == WEBKIT_LOAD_FINISHED) window->shell->schedule_memory_trim();
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<GtkWebShell::Window*>(data);
        char* json = jsc_value_to_json(value, 0);
        std::string message = json ? json : "null";
        g_free(json);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        CommandReply responder([reply, context](bool ok, std::string text) {
            post_idle([reply, context, ok, text] {
                if (ok) {
                    JSCValue* answer = jsc_value_new_from_json(context, text.c_str());
                    webkit_script_message_reply_return_value(reply, answer);
                    if (answer) g_object_unref(answer);
                } else {
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
        window->shell->page_message(window, message, std::move(responder));
        return TRUE;
    }

    static void on_app_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkWebShell*>(data);
        std::string path = decoded_path(webkit_uri_scheme_request_get_path(request));
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        std::optional<Page> page = shell->m_setup.page ? shell->m_setup.page(path) : std::nullopt;
        if (!page) {
            log_line(kTag, "no page " + path);
            finish_scheme_request(request, {404, "text/plain", "", {}});
            return;
        }
        // Decompressed as WebKit reads it.
        GInputStream* memory =
            g_memory_input_stream_new_from_data(page->gzip_body.data(), static_cast<gssize>(page->gzip_body.size()), nullptr);
        GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
        GInputStream* stream = g_converter_input_stream_new(memory, G_CONVERTER(decompressor));
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->size));
        webkit_uri_scheme_response_set_status(answer, 200, "OK");
        webkit_uri_scheme_response_set_content_type(answer, page->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", page->content_type.c_str());
        soup_message_headers_replace(headers, "Content-Security-Policy", page->policy.c_str());
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        g_object_unref(decompressor);
        g_object_unref(memory);
    }

    struct SchemeBox {
        SchemeHandler handler;
        std::string origin;  // the app pages' origin, allowed to read the answers
    };

    static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* box = static_cast<SchemeBox*>(data);
        SchemeRequest info;
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        info.uri = uri ? uri : "";
        info.path = decoded_path(webkit_uri_scheme_request_get_path(request));
        g_object_ref(request);
        SchemeResponder responder([request, origin = box->origin](SchemeResponse response) {
            // The pages may read what they load from the scheme (fetch, a
            // canvas), not only show it: the scheme is CORS-enabled and each
            // answer names the app's origin.
            response.headers.emplace_back("Access-Control-Allow-Origin", origin);
            post_idle([request, response = std::move(response)] {
                finish_scheme_request(request, response);
                g_object_unref(request);
            });
        });
        box->handler(info, std::move(responder));
    }

    static void free_scheme_box(gpointer data) { delete static_cast<SchemeBox*>(data); }

    static void on_composited_changed(GdkScreen* screen, gpointer data) {
        static_cast<GtkWebShell*>(data)->m_composited = gdk_screen_is_composited(screen);
    }
};

// ---------------------------------------------------------------------------

GtkWebShell::GtkWebShell(WebShellSetup setup) : m_setup(std::move(setup)), m_main_thread(std::this_thread::get_id()) {
    m_origin = m_setup.app_scheme + "://localhost";
}

Result<std::unique_ptr<GtkWebShell>> GtkWebShell::create(WebShellSetup setup) {
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
    std::unique_ptr<GtkWebShell> shell(new GtkWebShell(std::move(setup)));
    // One context for every window, as light as the pages allow: no
    // resource cache (the pages come from memory, never from the network),
    // and web and network processes that give memory back once they grow
    // past a bound well above what the pages need.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);  // network processes made from now on
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The pages pick their language from navigator.languages, which WebKit
    // otherwise takes from the C library's locale: without that locale
    // compiled, always English.
    if (!shell->m_setup.languages.empty()) {
        std::vector<const char*> languages;
        for (const auto& tag : shell->m_setup.languages) languages.push_back(tag.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, languages.data());
    }
    shell->m_context = context;
    webkit_web_context_register_uri_scheme(context, shell->m_setup.app_scheme.c_str(), GtkWebShellCallbacks::on_app_page,
                                           shell.get(), nullptr);
    shell->m_schemes.insert(shell->m_setup.app_scheme);
    if (GdkScreen* screen = gdk_screen_get_default()) {
        shell->m_composited = gdk_screen_is_composited(screen);
        g_signal_connect(screen, "composited-changed", G_CALLBACK(GtkWebShellCallbacks::on_composited_changed),
                         shell.get());
    }
    // Every view is made with the same settings. Where no compositing
    // manager runs, windows cannot be see-through and the glass stays off:
    // the pages then look the same painted by the web process into shared
    // memory, and the web process holds no GL compositor, texture tiles or
    // rasterizer threads (over 100 MiB with Mesa's software GL, all a
    // machine without a GPU has). Under a compositor the see-through glass
    // drawer needs accelerated compositing (painted without it, it shows
    // stray copies of controls and a scroll bar), so with a compositor that
    // starts later the glass waits for the next start. The policy is given as
    // each view is made: set on a view afterwards, it made the shared web
    // process crash when a second view joined it.
    WebKitSettings* settings = webkit_settings_new();
    shell->m_accelerated = shell->m_composited.load();
    if (!shell->m_accelerated)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (shell->m_setup.page_console) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    shell->m_settings = settings;

    std::string_view packed_icon = shell->m_setup.default_icon_gzip_png;
    if (packed_icon.size() > 4) {
        // gzip ends with the decompressed size (little-endian, 32 bits).
        const auto* tail = reinterpret_cast<const unsigned char*>(packed_icon.data() + packed_icon.size() - 4);
        size_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24);
        // A missing or broken icon leaves the app without one, silently.
        if (auto png = gunzip(packed_icon, size)) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
            }
            g_object_unref(loader);
        }
    }
    return shell;
}

GtkWebShell::~GtkWebShell() {
    // Signal handlers would call back into a half-destroyed shell: mark it,
    // then destroy the windows (each destroy erases its own entry).
    m_destroying = true;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    std::vector<GtkWidget*> widgets;
    for (auto& [label, window] : m_windows) widgets.push_back(window->window);
    for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
    m_windows.clear();
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
    if (m_context) g_object_unref(web_context(m_context));
    if (m_settings) g_object_unref(m_settings);
    if (m_trim_source) g_source_remove(m_trim_source);
}

void GtkWebShell::schedule_memory_trim() {
    if (m_destroying) return;
    if (m_trim_source) g_source_remove(m_trim_source);
    m_trim_source = g_timeout_add(
        kMemoryTrimDelayMs,
        [](gpointer data) -> gboolean {
            static_cast<GtkWebShell*>(data)->m_trim_source = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebShell::run() {
    if (!m_quit_requested) gtk_main();
    std::vector<std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (auto& weak : m_waiters) {
            if (auto waiter = weak.lock()) waiting.push_back(waiter);
        }
        m_waiters.clear();
    }
    // Work posted after the loop ended never runs; release whoever waits for it.
    for (auto& waiter : waiting) {
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->done_cv.notify_all();
    }
}

void GtkWebShell::post(std::function<void()> fn) { post_idle(std::move(fn)); }

Result<void> GtkWebShell::run_on_main_and_wait(std::function<void()> fn) {
    if (on_main_thread()) return Error{"run_on_main_and_wait called on the main thread"};
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return Error{"the shell has stopped"};
        std::erase_if(m_waiters, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
        m_waiters.push_back(waiter);
    }
    post([waiter, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(waiter->mutex);
        waiter->ran = true;
        waiter->done = true;
        waiter->done_cv.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->done_cv.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return Error{"the shell has stopped"};
    return {};
}

template <class T>
Result<T> GtkWebShell::on_main(std::function<Result<T>()> fn) {
    if (on_main_thread()) return fn();
    std::optional<Result<T>> result;
    auto ran = run_on_main_and_wait([&] { result.emplace(fn()); });
    if (!ran.ok()) return Error{ran.error()};
    return std::move(*result);
}

void GtkWebShell::quit() {
    if (on_main_thread()) {
        m_quit_requested = true;
        if (gtk_main_level() > 0) gtk_main_quit();
        return;
    }
    post([] {
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

void GtkWebShell::set_command_handler(CommandHandler handler) { m_command_handler = std::move(handler); }

void GtkWebShell::set_window_event_handler(WindowEventHandler handler) {
    m_window_event_handler = std::move(handler);
}

Result<void> GtkWebShell::register_scheme(std::string_view scheme, SchemeHandler handler) {
    std::string name(scheme);
    bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!valid) return Error{"not a scheme name: " + name};
    return on_main<std::monostate>([this, name, handler = std::move(handler)]() mutable -> Result<std::monostate> {
               if (m_schemes.count(name)) return Error{"the scheme " + name + " is already registered"};
               m_schemes.insert(name);
               auto* box = new GtkWebShellCallbacks::SchemeBox{std::move(handler), m_origin};
               WebKitWebContext* context = web_context(m_context);
               webkit_web_context_register_uri_scheme(context, name.c_str(), GtkWebShellCallbacks::on_scheme, box,
                                                      GtkWebShellCallbacks::free_scheme_box);
               webkit_security_manager_register_uri_scheme_as_cors_enabled(
                   webkit_web_context_get_security_manager(context), name.c_str());
               return std::monostate{};
           }).ok()
               ? Result<void>{}
               : Result<void>{Error{"the scheme " + name + " cannot be registered"}};
}

GtkWebShell::Window* GtkWebShell::find(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// Text fields that ask for spell checking (the note editor) get it from
// enchant, in the user's languages as enchant names them ("de_DE"). Naming
// the languages loads their dictionaries into this process at once, so it
// waits for the first window whose page asks for it. Main thread.
void GtkWebShell::enable_spell_checking() {
    if (m_spell_checking || !m_context) return;
    m_spell_checking = true;
    std::vector<std::string> names;
    for (const auto& tag : m_setup.languages) {
        std::string name = tag;
        std::replace(name.begin(), name.end(), '-', '_');
        if (!name.empty()) names.push_back(name);
    }
    if (names.empty()) names.push_back("en_US");
    std::vector<const char*> list;
    for (const auto& name : names) list.push_back(name.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(web_context(m_context), list.data());
    webkit_web_context_set_spell_checking_enabled(web_context(m_context), TRUE);
}

bool GtkWebShell::spell_checking_enabled() const {
    return m_context && webkit_web_context_get_spell_checking_enabled(web_context(m_context));
}

Result<void> GtkWebShell::create_window(const WindowSpec& spec) {
    auto made = on_main<std::monostate>([this, spec]() -> Result<std::monostate> {
        if (find(spec.label)) return Error{"A window labelled " + spec.label + " already exists"};
        if (spec.spell_checking) enable_spell_checking();
        auto owned = std::make_unique<Window>();
        Window* window = owned.get();
        window->shell = this;
        window->label = spec.label;

        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        window->window = widget;
        GtkWindow* gtk_window = GTK_WINDOW(widget);
        gtk_window_set_title(gtk_window, spec.title.c_str());
        gtk_window_set_default_size(gtk_window, spec.size.width, spec.size.height);
        gtk_window_set_decorated(gtk_window, spec.decorations);
        gtk_window_set_keep_above(gtk_window, spec.always_on_top);
        gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar);
        gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar);
        gtk_window_set_focus_on_map(gtk_window, spec.focus_on_show);
        gtk_window_set_resizable(gtk_window, spec.resizable);
        if (!spec.accept_focus) {
            // Never focused, and a click does not activate it: the window in
            // front keeps the keyboard. The notification type tells the
            // window manager the same.
            gtk_window_set_accept_focus(gtk_window, FALSE);
            gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        }
        if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        if (spec.transparent) {
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
                gtk_widget_set_visual(widget, visual);
            }
            gtk_widget_set_app_paintable(widget, TRUE);
        }

        window->content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kPageMessageHandler,
                                                                               nullptr);
        std::string signal = std::string("script-message-with-reply-received::") + kPageMessageHandler;
        g_signal_connect(window->content, signal.c_str(), G_CALLBACK(GtkWebShellCallbacks::on_message), window);
        std::string script_text = page_interface_script(m_origin);
        std::string allowed = m_origin + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(window->content, script);
        webkit_user_script_unref(script);

        // Related views share one web process (each costs ~60 MiB more
        // otherwise) yet keep their own content manager, so a page's message
        // still names its window.
        WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->view;
        window->view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                              "settings", m_settings, "user-content-manager",
                                                              window->content, nullptr)
                                               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                              web_context(m_context), "settings", m_settings,
                                                              "user-content-manager", window->content, nullptr));
        if (spec.transparent) {
            GdkRGBA clear = {0, 0, 0, 0};
            webkit_web_view_set_background_color(window->view, &clear);
        }
        g_signal_connect(window->view, "decide-policy", G_CALLBACK(GtkWebShellCallbacks::on_decide_policy), window);
        g_signal_connect(window->view, "load-changed", G_CALLBACK(GtkWebShellCallbacks::on_load_changed), window);
        g_signal_connect(window->view, "context-menu", G_CALLBACK(GtkWebShellCallbacks::on_context_menu), window);
        g_signal_connect(window->view, "button-press-event", G_CALLBACK(GtkWebShellCallbacks::on_button_press), window);
        g_signal_connect(window->view, "run-file-chooser", G_CALLBACK(GtkWebShellCallbacks::on_run_file_chooser), window);
        // GTK sizes a window that cannot be resized by its content's own
        // request and ignores the default size; the view asks for the size
        // the window was created with.
        if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(window->view), spec.size.width, spec.size.height);
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
        gtk_widget_show(GTK_WIDGET(window->view));

        g_signal_connect(widget, "delete-event", G_CALLBACK(GtkWebShellCallbacks::on_delete), window);
        g_signal_connect(widget, "destroy", G_CALLBACK(GtkWebShellCallbacks::on_destroy), window);
        g_signal_connect(widget, "configure-event", G_CALLBACK(GtkWebShellCallbacks::on_configure), window);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(GtkWebShellCallbacks::on_focus_out), window);
        g_signal_connect(widget, "map-event", G_CALLBACK(GtkWebShellCallbacks::on_map), window);

        m_windows.emplace(spec.label, std::move(owned));
        {
            std::lock_guard lock(m_mutex);
            m_labels.insert(spec.label);
        }
        // Realized even while hidden, so the window exists for the desktop
        // (its hints set) and its page loads at once.
        gtk_widget_realize(widget);
        if (spec.min_size) apply_min_size(window, *spec.min_size);
        std::string uri = m_origin + "/" + spec.page;
        if (!spec.fragment.empty()) uri += "#" + spec.fragment;
        webkit_web_view_load_uri(window->view, uri.c_str());
        if (spec.visible) {
            gtk_widget_show(widget);
            if (spec.focus_on_show) gtk_window_present(gtk_window);
        }
        return std::monostate{};
    });
    if (!made.ok()) return Error{made.error()};
    return {};
}

void GtkWebShell::window_destroyed(Window* window) {
    std::string label = window->label;
    {
        std::lock_guard lock(m_mutex);
        m_labels.erase(label);
        m_loaded.erase(label);
    }
    m_load_changed.notify_all();
    // The web view may outlive this record (WebKit holds references while
    // work is pending): no handler may reach it afterwards.
    g_signal_handlers_disconnect_by_data(window->window, window);
    if (window->view) g_signal_handlers_disconnect_by_data(window->view, window);
    if (window->content) {
        g_signal_handlers_disconnect_by_data(window->content, window);
        webkit_user_content_manager_unregister_script_message_handler(window->content, kPageMessageHandler);
        g_object_unref(window->content);
        window->content = nullptr;
    }
    if (!m_destroying) {
        auto it = m_windows.find(label);
        if (it != m_windows.end() && it->second.get() == window) m_windows.erase(it);
        schedule_memory_trim();
    }
}

void GtkWebShell::window_event(const WindowEvent& event) {
    if (m_destroying || !m_window_event_handler) return;
    m_window_event_handler(event);
}

bool GtkWebShell::window_exists(std::string_view label) {
    std::lock_guard lock(m_mutex);
    return m_labels.count(label) > 0;
}

namespace {
Result<void> as_void(const Result<std::monostate>& result) {
    if (!result.ok()) return Error{result.error()};
    return {};
}
}  // namespace

template <class F>
Result<void> GtkWebShell::with_window(std::string_view label, F body) {
    return as_void(on_main<std::monostate>([&]() -> Result<std::monostate> {
        Window* window = find(label);
        if (!window) return no_window(label);
        Result<void> done = body(window, GTK_WINDOW(window->window));
        if (!done.ok()) return Error{done.error()};
        return std::monostate{};
    }));
}

Result<void> GtkWebShell::show(std::string_view label) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        gtk_widget_show(window->window);
        if (gtk_window_get_focus_on_map(gtk_window)) gtk_window_present(gtk_window);
        return {};
    });
}

Result<void> GtkWebShell::hide(std::string_view label) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        gtk_widget_hide(window->window);
        schedule_memory_trim();
        return {};
    });
}

Result<void> GtkWebShell::focus(std::string_view label) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        // A real server time: window managers refuse focus requests stamped
        // "current time" as focus stealing.
        guint32 stamp = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window)
                                                                    : GDK_CURRENT_TIME;
        gtk_window_present_with_time(gtk_window, stamp);
        return {};
    });
}

Result<void> GtkWebShell::unminimize(std::string_view label) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        gtk_window_deiconify(gtk_window);
        return {};
    });
}

Result<bool> GtkWebShell::wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_load_changed.wait_for(lock, limit, [&] { return m_loaded.count(label) > 0 || m_labels.count(label) == 0; });
    if (!m_labels.count(label)) return no_window(label);
    return m_loaded.count(label) > 0;
}

Result<bool> GtkWebShell::is_visible(std::string_view label) {
    return on_main<bool>([&]() -> Result<bool> {
        Window* window = find(label);
        if (!window) return no_window(label);
        return static_cast<bool>(gtk_widget_get_visible(window->window));
    });
}

Result<bool> GtkWebShell::listens(std::string_view label, std::string_view event) {
    return on_main<bool>([&]() -> Result<bool> {
        Window* window = find(label);
        if (!window) return no_window(label);
        return window->listening.find(event) != window->listening.end();
    });
}

Result<void> GtkWebShell::close(std::string_view label) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        gtk_widget_destroy(window->window);
        return {};
    });
}

void GtkWebShell::apply_min_size(Window* window, Size size) {
    if (size.width < 0 || size.height < 0) return;
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    window->min_size = size;
    apply_size_hints(window);
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    if (width < size.width || height < size.height)
        gtk_window_resize(gtk_window, std::max(width, size.width), std::max(height, size.height));
}

void GtkWebShell::apply_size_hints(Window* window) {
    GdkGeometry geometry{};
    int flags = 0;
    if (window->min_size) {
        geometry.min_width = window->min_size->width;
        geometry.min_height = window->min_size->height;
        flags |= GDK_HINT_MIN_SIZE;
    }
    if (window->max_size) {
        geometry.max_width = window->max_size->width;
        geometry.max_height = window->max_size->height;
        flags |= GDK_HINT_MAX_SIZE;
    }
    auto hints = static_cast<GdkWindowHints>(flags);
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &geometry, hints);
    // GTK hands its hints to the window manager only when it shows the
    // window; a hidden window has them at once too.
    if (GdkWindow* gdk_window = gtk_widget_get_window(window->window))
        gdk_window_set_geometry_hints(gdk_window, &geometry, hints);
}

Result<void> GtkWebShell::begin_resize_drag(std::string_view label, ResizeEdge edge) {
    return with_window(label, [&](Window* window, GtkWindow* gtk_window) -> Result<void> {
        // A window manager handed a drag after the button came up waits for
        // a release that never comes: the window then follows the pointer
        // until the next click.
        if (!primary_button_down()) return Error{"the mouse button is no longer down"};
        // The window manager resizes by the pointer's travel from this
        // point. When the page's request comes late (a busy machine) the
        // pointer has travelled already; starting from where it is now, the
        // edge would trail it by that much for the whole drag. The button is
        // still down, so the last press in the view is the one that asked.
        auto from = window->primary_pressed_at ? window->primary_pressed_at : pointer_position();
        if (!from) return Error{"no pointer"};
        gtk_window_begin_resize_drag(gtk_window, gdk_edge(edge), 1, from->x, from->y, GDK_CURRENT_TIME);
        return {};
    });
}

Result<void> GtkWebShell::begin_move_drag(std::string_view label, std::optional<Point> pressed_at) {
    return with_window(label, [&]([[maybe_unused]] Window* window, [[maybe_unused]] GtkWindow* gtk_window) -> Result<void> {
        // As with a resize: a move handed over after the release would have
        // the window follow the pointer until the next click.
        if (!primary_button_down()) return Error{"the mouse button is no longer down"};
        // The window manager moves the window by the pointer's travel from
        // this point. The pointer has travelled already when the page's
        // request comes late (a busy machine); from where it is now, the
        // window would lag behind it by that much for the whole drag.
        auto from = pressed_at ? pressed_at : pointer_position();
        if (!from) return Error{"no pointer"};
        gtk_window_begin_move_drag(gtk_window, 1, from->x, from->y, GDK_CURRENT_TIME);
        return {};
    });
}

namespace {

// GDK speaks logical pixels; on X11 one scale (an integer) holds for the
// whole screen, so the desktop's pixels are logical × that scale.
Monitor monitor_px(GdkMonitor* monitor) {
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    const int s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {model ? model : "",
            {bounds.x * s, bounds.y * s, bounds.width * s, bounds.height * s},
            {work.x * s, work.y * s, work.width * s, work.height * s},
            static_cast<double>(s)};
}

// Physical to logical for one window's scale, rounded to the nearest pixel.
int to_logical(int px, int scale) {
    if (scale <= 1) return px;
    return static_cast<int>(std::lround(static_cast<double>(px) / scale));
}

// Main thread. RandR's own list on X11 (see x11_monitors.h), else GDK's.
X11MonitorList desktop_monitors() {
    X11MonitorList list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkScreen* screen = gdk_screen_get_default();
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    if (GDK_IS_X11_DISPLAY(display)) {
        if (auto found = x11_monitors(gdk_x11_display_get_xdisplay(display), scale)) return *found;
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor == primary) list.primary = list.monitors.size();
        list.monitors.push_back(monitor_px(monitor));
    }
    return list;
}

// The monitor holding most of `frame` (physical pixels); none when it lies
// on no monitor.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const Rect& frame) {
    std::optional<Monitor> best;
    long long best_area = 0;
    for (const Monitor& m : monitors) {
        const long long w = std::min(frame.x + frame.width, m.bounds.x + m.bounds.width) - std::max(frame.x, m.bounds.x);
        const long long h = std::min(frame.y + frame.height, m.bounds.y + m.bounds.height) - std::max(frame.y, m.bounds.y);
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = m;
        }
    }
    return best;
}

}  // namespace

Result<std::vector<Monitor>> GtkWebShell::monitors() {
    return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
        if (!gdk_display_get_default()) return Error{"no display"};
        return desktop_monitors().monitors;
    });
}

Result<Point> GtkWebShell::cursor_position() {
    return on_main<Point>([]() -> Result<Point> {
        auto pointer = pointer_position();
        if (!pointer) return Error{"no pointer"};
        GdkScreen* screen = gdk_screen_get_default();
        const int s = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
        return Point{pointer->x * s, pointer->y * s};
    });
}

Result<std::optional<Monitor>> GtkWebShell::current_monitor(std::string_view label) {
    return on_main<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
        Window* window = find(label);
        if (!window) return no_window(label);
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        if (!gdk_window) return std::optional<Monitor>{};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        const int s = gtk_widget_get_scale_factor(window->window);
        return monitor_of(desktop_monitors().monitors, {frame.x * s, frame.y * s, frame.width * s, frame.height * s});
    });
}

Result<std::optional<Monitor>> GtkWebShell::primary_monitor() {
    return on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
        if (!gdk_display_get_default()) return Error{"no display"};
        X11MonitorList list = desktop_monitors();
        if (list.monitors.empty()) return std::optional<Monitor>{};
        // As GDK does on X11: the first monitor when none is marked primary.
        return std::optional<Monitor>{list.monitors[list.primary.value_or(0)]};
    });
}

Result<double> GtkWebShell::scale() {
    return on_main<double>([]() -> Result<double> {
        GdkScreen* screen = gdk_screen_get_default();
        if (!screen) return Error{"no display"};
        // On X11 one scale holds for the root window and every window on it.
        return static_cast<double>(gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
    });
}

Result<Point> GtkWebShell::inner_position(std::string_view label) {
    return on_main<Point>([&]() -> Result<Point> {
        Window* window = find(label);
        if (!window) return no_window(label);
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        if (!gdk_window) return Error{"the window " + std::string(label) + " has no position yet"};
        Point point;
        gdk_window_get_origin(gdk_window, &point.x, &point.y);
        const int s = gtk_widget_get_scale_factor(window->window);
        return Point{point.x * s, point.y * s};
    });
}

Result<Point> GtkWebShell::outer_position(std::string_view label) {
    return on_main<Point>([&]() -> Result<Point> {
        Window* window = find(label);
        if (!window) return no_window(label);
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        if (!gdk_window) return Error{"the window " + std::string(label) + " has no position yet"};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        const int s = gtk_widget_get_scale_factor(window->window);
        return Point{frame.x * s, frame.y * s};
    });
}

Result<Size> GtkWebShell::inner_size(std::string_view label) {
    return on_main<Size>([&]() -> Result<Size> {
        Window* window = find(label);
        if (!window) return no_window(label);
        Size size;
        gtk_window_get_size(GTK_WINDOW(window->window), &size.width, &size.height);
        const int s = gtk_widget_get_scale_factor(window->window);
        return Size{size.width * s, size.height * s};
    });
}

Result<void> GtkWebShell::set_position(std::string_view label, Point outer) {
    return with_window(label, [&](Window* window, GtkWindow* gtk_window) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window->window);
        gtk_window_move(gtk_window, to_logical(outer.x, s), to_logical(outer.y, s));
        return {};
    });
}

Result<void> GtkWebShell::set_size(std::string_view label, Size inner) {
    if (inner.width <= 0 || inner.height <= 0) return Error{"not a window size"};
    return with_window(label, [&](Window* window, GtkWindow* gtk_window) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window->window);
        (void)gtk_window;
        resize_window(window, std::max(1, to_logical(inner.width, s)), std::max(1, to_logical(inner.height, s)));
        return {};
    });
}

Result<void> GtkWebShell::set_min_size(std::string_view label, Size inner) {
    if (inner.width < 0 || inner.height < 0) return Error{"not a window size"};
    return with_window(label, [&](Window* window, GtkWindow*) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window->window);
        window->min_size = Size{to_logical(inner.width, s), to_logical(inner.height, s)};
        apply_size_hints(window);
        return {};
    });
}

Result<void> GtkWebShell::set_max_size(std::string_view label, Size inner) {
    if (inner.width <= 0 || inner.height <= 0) return Error{"not a window size"};
    return with_window(label, [&](Window* window, GtkWindow*) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(window->window);
        window->max_size = Size{to_logical(inner.width, s), to_logical(inner.height, s)};
        apply_size_hints(window);
        return {};
    });
}

Result<void> GtkWebShell::center(std::string_view label) {
    return with_window(label, [&](Window* window, GtkWindow* gtk_window) -> Result<void> {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        GdkMonitor* monitor = display && gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return Error{"no monitor"};
        GdkRectangle work;
        gdk_monitor_get_workarea(monitor, &work);
        int width = 0, height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        gtk_window_move(gtk_window, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
        return {};
    });
}

Result<void> GtkWebShell::set_ignore_cursor_events(std::string_view label, bool on) {
    return with_window(label, [&](Window* window, GtkWindow*) -> Result<void> {
        if (!gtk_widget_get_realized(window->window)) gtk_widget_realize(window->window);
        window->ignores_cursor = on;
        // An empty input shape (X11 SHAPE extension): the pointer's events go
        // to whatever lies beneath.
        cairo_region_t* nothing = on ? cairo_region_create() : nullptr;
        gtk_widget_input_shape_combine_region(window->window, nothing);
        if (nothing) cairo_region_destroy(nothing);
        return {};
    });
}

Result<void> GtkWebShell::set_content_protected(std::string_view label, bool) {
    if (!window_exists(label)) return no_window(label);
    return Error{"Hiding a window from screen captures is not available on Linux"};
}

Result<void> GtkWebShell::prevent_close(std::string_view label) {
    return with_window(label, [&](Window* window, GtkWindow*) -> Result<void> {
        window->close_prevented = true;
        return {};
    });
}

Result<bool> GtkWebShell::mouse_buttons_down() {
    return on_main<bool>([]() -> Result<bool> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkScreen* screen = gdk_screen_get_default();
        if (!pointer || !screen) return Error{"no pointer"};
        GdkModifierType mask{};
        gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &mask);
        return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0;
    });
}

void* GtkWebShell::gtk_window(std::string_view label) {
    Window* window = find(label);
    return window ? window->window : nullptr;
}

unsigned long GtkWebShell::native_window_id(std::string_view label) {
    Window* window = find(label);
    if (!window) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
    return gdk_x11_window_get_xid(gdk_window);
}

void* GtkWebShell::web_view_widget(std::string_view label) {
    Window* window = find(label);
    return window ? static_cast<void*>(GTK_WIDGET(window->view)) : nullptr;
}

Result<void> GtkWebShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return Error{"the shell has stopped"};
        if (!m_labels.count(label)) return no_window(label);
    }
    std::string name(event);
    std::string script = std::string("window.") + kPageDeliverFunction + "(" + json_dump(Json(name)) + "," +
                         json_dump(Json(json_dump(payload))) + ")";
    post([this, target = std::string(label), name, script] {
        Window* window = find(target);
        if (!window || !window->listening.count(name)) return;
        webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

Result<void> GtkWebShell::emit_all(std::string_view event, const Json& payload) {
    std::vector<std::string> labels;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return Error{"the shell has stopped"};
        labels.assign(m_labels.begin(), m_labels.end());
    }
    for (const auto& label : labels) {
        // A window that closed meanwhile just misses the event.
        auto ignored = emit_to(label, event, payload);
        (void)ignored;
    }
    return {};
}

void GtkWebShell::page_message(Window* window, const std::string& message_json, CommandReply responder) {
    const char* uri = webkit_web_view_get_uri(window->view);
    std::string page = uri ? uri : "";
    // Commands and operations are for the app's own pages only.
    if (page.rfind(m_origin + "/", 0) != 0) {
        responder.reject("Refused: the page is not one of the app's own");
        return;
    }
    auto message = read_page_message(message_json);
    if (!message) {
        responder.reject(message.error());
        return;
    }
    std::string kind = json_string(message.value(), "kind").value_or("");
    Json args = message->contains("args") ? message.value()["args"] : Json::object();
    if (args.is_null()) args = Json::object();

    if (kind == "command") {
        auto name = json_string(message.value(), "name");
        if (!name) {
            responder.reject("A command call needs a name");
            return;
        }
        if (!m_command_handler) {
            responder.reject("Command " + *name + " not found");
            return;
        }
        m_command_handler(window->label, *name, std::move(args), std::move(responder));
        return;
    }
    if (kind == "op") {
        std::string op = json_string(message.value(), "op").value_or("");
        if (!m_setup.may_call || !m_setup.may_call(window->label, op)) {
            log_line(kTag, "refused " + op + " in the window " + window->label);
            responder.reject(op + " is not allowed in the window " + window->label);
            return;
        }
        if (op == "event.listen" || op == "event.unlisten") {
            auto event = json_string(args, "event");
            if (!event) {
                responder.reject(op + " needs an event name");
                return;
            }
            if (op == "event.listen") {
                window->listening.insert(*event);
            } else if (auto it = window->listening.find(*event); it != window->listening.end()) {
                window->listening.erase(it);
            }
            responder.resolve(nullptr);
            return;
        }
        if (op == "window.start_dragging") {
            auto dragged = begin_move_drag(window->label, move_request_point(args));
            if (dragged.ok()) {
                responder.resolve(nullptr);
            } else {
                responder.reject(dragged.error());
            }
            return;
        }
        responder.reject(op + " is not available in this shell");
        return;
    }
    responder.reject("Not a page message");
}

}  // namespace qf
