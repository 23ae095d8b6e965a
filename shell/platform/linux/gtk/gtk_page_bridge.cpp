// SPDX-License-Identifier: MIT
// GtkPageBridge: see the header. All WebKit calls happen on the main thread;
// an operation called elsewhere posts itself there (and waits when it
// answers something). Every answer to a page, every event and every scheme
// response goes through post_idle(), a GLib idle source that owns its
// closure.
#include "platform/linux/gtk/gtk_page_bridge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/log.h"
#include "platform/linux/gtk/gtk_main_loop.h"
#include "platform/linux/gtk/gtk_window_drags.h"
#include "platform/linux/gtk/gtk_window_table.h"
#include "platform/linux/gtk/page_interface_script.h"

namespace qf {

namespace {

constexpr std::string_view kTag = "shell";
// The memory a web or network process may use before WebKit makes it give
// some back: the pages need a fraction of it, so it only bounds growth.
constexpr unsigned kWebProcessMemoryLimitMiB = 256;

WebKitWebContext* web_context(void* context) { return static_cast<WebKitWebContext*>(context); }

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

// A file chooser the page opened, until the person answers it. It names its
// window by label: the window may be gone by then.
struct FileChoice {
    GtkWindowTable* windows = nullptr;
    std::string label;
    WebKitFileChooserRequest* request = nullptr;  // a reference of our own
};

}  // namespace

// The WebKit signal handlers, as plain functions with C linkage shapes; they
// only forward to the bridge.
struct PageSignals {
    // The page's file chooser (a file input), run here rather than by WebKit
    // so that the window knows the dialog is its own: a window that hides as
    // it loses the focus (the drawer) stays up while a file is picked, and
    // takes the focus back afterwards to show what the page made of it.
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        const bool many = webkit_file_chooser_request_get_select_multiple(request);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            g_dgettext("gtk30", "Select a File"), GTK_WINDOW(window->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
            gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many);
        auto* choice = new FileChoice{&window->pages->m_windows, window->label,
                                      WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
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
        WebWindow* window = choice->windows->find(choice->label);
        if (!window) return;
        window->choosing_file = false;
        if (gtk_widget_get_visible(window->window)) gtk_window_present(GTK_WINDOW(window->window));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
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
        bool own = target.rfind(window->pages->m_origin + "/", 0) == 0 || target == "about:blank";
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
            static_cast<WebWindow*>(data)->primary_pressed_at =
                Point{static_cast<int>(std::lround(event->x_root)), static_cast<int>(std::lround(event->y_root))};
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        GtkWindowTable& windows = window->pages->m_windows;
        // A new document starts with no listeners.
        if (event == WEBKIT_LOAD_COMMITTED) window->listening.clear();
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)
            windows.set_loaded(window->label, event == WEBKIT_LOAD_FINISHED);
        if (event == WEBKIT_LOAD_FINISHED) windows.windows_settled();
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<WebWindow*>(data);
        char* json = jsc_value_to_json(value, 0);
        std::string message = json ? json : "null";
        g_free(json);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        CommandReply responder([reply, context](bool ok, std::string text) {
            post_idle([reply, context, ok, text = std::move(text)]() mutable {
                if (ok) {
                    // The answer goes as its JSON text, which the page parses:
                    // a value built here would be copied member by member to
                    // the web process, seconds for a note of megabytes.
                    JSCValue* answer = jsc_value_new_string(context, text.c_str());
                    webkit_script_message_reply_return_value(reply, answer);
                    if (answer) g_object_unref(answer);
                } else {
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
        window->pages->page_message(*window, message, std::move(responder));
        return TRUE;
    }

    static void on_app_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* pages = static_cast<GtkPageBridge*>(data);
        std::string path = decoded_path(webkit_uri_scheme_request_get_path(request));
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        std::optional<Page> page = pages->m_setup.page ? pages->m_setup.page(path) : std::nullopt;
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
};

// ---------------------------------------------------------------------------

GtkPageBridge::GtkPageBridge(GtkMainLoop& loop, GtkWindowTable& windows, WebShellSetup setup, bool accelerated)
    : m_loop(loop), m_windows(windows), m_setup(std::move(setup)), m_accelerated(accelerated) {
    m_origin = m_setup.app_scheme + "://localhost";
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
    if (!m_setup.languages.empty()) {
        std::vector<const char*> languages;
        for (const auto& tag : m_setup.languages) languages.push_back(tag.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, languages.data());
    }
    m_context = context;
    webkit_web_context_register_uri_scheme(context, m_setup.app_scheme.c_str(), PageSignals::on_app_page, this,
                                           nullptr);
    m_schemes.insert(m_setup.app_scheme);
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
    if (!m_accelerated)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (m_setup.page_console) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    m_settings = settings;
}

GtkPageBridge::~GtkPageBridge() {
    if (m_context) g_object_unref(web_context(m_context));
    if (m_settings) g_object_unref(m_settings);
}

void GtkPageBridge::set_command_handler(CommandHandler handler) { m_command_handler = std::move(handler); }

Result<void> GtkPageBridge::register_scheme(std::string_view scheme, SchemeHandler handler) {
    std::string name(scheme);
    bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!valid) return Error{"not a scheme name: " + name};
    return m_loop
                   .on_main<std::monostate>([this, name, handler = std::move(handler)]() mutable -> Result<std::monostate> {
                       if (m_schemes.count(name)) return Error{"the scheme " + name + " is already registered"};
                       m_schemes.insert(name);
                       auto* box = new PageSignals::SchemeBox{std::move(handler), m_origin};
                       WebKitWebContext* context = web_context(m_context);
                       webkit_web_context_register_uri_scheme(context, name.c_str(), PageSignals::on_scheme, box,
                                                              PageSignals::free_scheme_box);
                       webkit_security_manager_register_uri_scheme_as_cors_enabled(
                           webkit_web_context_get_security_manager(context), name.c_str());
                       return std::monostate{};
                   })
                   .ok()
               ? Result<void>{}
               : Result<void>{Error{"the scheme " + name + " cannot be registered"}};
}

// Text fields that ask for spell checking (the note editor) get it from
// enchant, in the user's languages as enchant names them ("de_DE"). Naming
// the languages loads their dictionaries into this process at once, so it
// waits for the first window whose page asks for it. Main thread.
void GtkPageBridge::enable_spell_checking() {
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

bool GtkPageBridge::spell_checking_enabled() const {
    return m_context && webkit_web_context_get_spell_checking_enabled(web_context(m_context));
}

void GtkPageBridge::attach_view(WebWindow& window, const WindowSpec& spec) {
    if (spec.spell_checking) enable_spell_checking();
    window.pages = this;
    window.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kPageMessageHandler,
                                                                           nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kPageMessageHandler;
    g_signal_connect(window.content, signal.c_str(), G_CALLBACK(PageSignals::on_message), &window);
    std::string script_text = page_interface_script(m_origin);
    std::string allowed = m_origin + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);

    // Related views share one web process (each costs ~60 MiB more
    // otherwise) yet keep their own content manager, so a page's message
    // still names its window.
    WebWindow* first = m_windows.first();
    WebKitWebView* related = first ? first->view : nullptr;
    window.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                         m_settings, "user-content-manager", window.content, nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(m_context),
                                                         "settings", m_settings, "user-content-manager",
                                                         window.content, nullptr));
    if (spec.transparent) {
        GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(window.view, &clear);
    }
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(PageSignals::on_decide_policy), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(PageSignals::on_load_changed), &window);
    g_signal_connect(window.view, "context-menu", G_CALLBACK(PageSignals::on_context_menu), &window);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(PageSignals::on_button_press), &window);
    g_signal_connect(window.view, "run-file-chooser", G_CALLBACK(PageSignals::on_run_file_chooser), &window);
    // GTK sizes a window that cannot be resized by its content's own
    // request and ignores the default size; the view asks for the size
    // the window was created with.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(window.view), spec.size.width, spec.size.height);
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    gtk_widget_show(GTK_WIDGET(window.view));
}

void GtkPageBridge::load_page(WebWindow& window, const WindowSpec& spec) {
    std::string uri = m_origin + "/" + spec.page;
    if (!spec.fragment.empty()) uri += "#" + spec.fragment;
    webkit_web_view_load_uri(window.view, uri.c_str());
}

void GtkPageBridge::detach_view(WebWindow& window) {
    // No handler may reach the record once it is gone.
    if (window.view) g_signal_handlers_disconnect_by_data(window.view, &window);
    if (window.content) {
        g_signal_handlers_disconnect_by_data(window.content, &window);
        webkit_user_content_manager_unregister_script_message_handler(window.content, kPageMessageHandler);
        g_object_unref(window.content);
        window.content = nullptr;
    }
}

void* GtkPageBridge::web_view_widget(std::string_view label) {
    WebWindow* window = m_windows.find(label);
    return window ? static_cast<void*>(GTK_WIDGET(window->view)) : nullptr;
}

Result<bool> GtkPageBridge::listens(std::string_view label, std::string_view event) {
    return m_loop.on_main<bool>([&]() -> Result<bool> {
        WebWindow* window = m_windows.find(label);
        if (!window) return no_window(label);
        return window->listening.find(event) != window->listening.end();
    });
}

Result<void> GtkPageBridge::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (m_loop.stopped()) return Error{"the shell has stopped"};
    if (!m_windows.exists(label)) return no_window(label);
    std::string name(event);
    std::string script = std::string("window.") + kPageDeliverFunction + "(" + json_dump(Json(name)) + "," +
                         json_dump(Json(json_dump(payload))) + ")";
    post_idle([this, target = std::string(label), name, script] {
        WebWindow* window = m_windows.find(target);
        if (!window || !window->listening.count(name)) return;
        webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

Result<void> GtkPageBridge::emit_all(std::string_view event, const Json& payload) {
    if (m_loop.stopped()) return Error{"the shell has stopped"};
    for (const auto& label : m_windows.labels()) {
        // A window that closed meanwhile just misses the event.
        auto ignored = emit_to(label, event, payload);
        (void)ignored;
    }
    return {};
}

void GtkPageBridge::page_message(WebWindow& window, const std::string& message_json, CommandReply responder) {
    const char* uri = webkit_web_view_get_uri(window.view);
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
        m_command_handler(window.label, *name, std::move(args), std::move(responder));
        return;
    }
    if (kind == "op") {
        std::string op = json_string(message.value(), "op").value_or("");
        if (!m_setup.may_call || !m_setup.may_call(window.label, op)) {
            log_line(kTag, "refused " + op + " in the window " + window.label);
            responder.reject(op + " is not allowed in the window " + window.label);
            return;
        }
        if (op == "event.listen" || op == "event.unlisten") {
            auto event = json_string(args, "event");
            if (!event) {
                responder.reject(op + " needs an event name");
                return;
            }
            if (op == "event.listen") {
                window.listening.insert(*event);
            } else if (auto it = window.listening.find(*event); it != window.listening.end()) {
                window.listening.erase(it);
            }
            responder.resolve(nullptr);
            return;
        }
        if (op == "window.start_dragging") {
            auto dragged = begin_move_drag(window, move_request_point(args));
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
