// SPDX-License-Identifier: MIT
// pkg-config: gio-2.0
#include "platform/linux/gio/gio_file_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/linux/posix/private_umask.h"

namespace qf {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// The bus daemon answers its own questions at once; this bounds a bus that hangs.
constexpr int kBusQueryTimeoutMs = 2000;

std::string take_error(GError* error, std::string fallback) {
    if (!error) return fallback;
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// Asks the bus daemon `method` about the file manager's name and answers its
// reply; nothing when the question fails.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       kBusQueryTimeoutMs, nullptr, nullptr);
}

// Whether a file manager runs on the bus now, or the bus can start one.
bool file_manager_offered(GDBusConnection* bus) {
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner) return true;
    }
    GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    bool activatable = false;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const gchar* name = nullptr;
    while (!activatable && g_variant_iter_loop(iter, "&s", &name)) activatable = g_strcmp0(name, kFileManagerName) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return activatable;
}

// In the started program, before it runs: the umask the user gave the app.
void give_back_user_umask(gpointer mask) { ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(mask))); }

// The desktop's program for `uri`, looked up as g_app_info_launch_default_for_uri
// does: the URL scheme's handler, else the handler of the file it names.
GAppInfo* default_handler(const std::string& uri, GError** error) {
    GAppInfo* handler = nullptr;
    if (gchar* scheme = g_uri_parse_scheme(uri.c_str())) {
        if (*scheme) handler = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (!handler) {
        GFile* file = g_file_new_for_uri(uri.c_str());
        handler = g_file_query_default_handler(file, nullptr, error);
        g_object_unref(file);
    }
    return handler;
}

// Starts the desktop's program for `uri` with the user's own umask `mask`.
bool launch_with_umask(const std::string& uri, mode_t mask, GError** error) {
    GAppInfo* handler = default_handler(uri, error);
    if (!handler) return false;
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    // A program the bus starts (D-Bus activation) is not this process's child.
    const bool launched =
        G_IS_DESKTOP_APP_INFO(handler)
            ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                        G_SPAWN_SEARCH_PATH, give_back_user_umask,
                                                        GUINT_TO_POINTER(mask), nullptr, nullptr, error)
            : g_app_info_launch_uris(handler, &uris, nullptr, error);
    g_object_unref(handler);
    return launched;
}

}  // namespace

Result<void> GioFileOpener::open(const std::string& target) {
    GError* error = nullptr;
    std::string uri = target;
    if (!target.empty() && target[0] == '/') {
        gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!file_uri) return Error{take_error(error, "cannot make a link of " + target)};
        uri = file_uri;
        g_free(file_uri);
    }
    const auto user_umask = umask_before_private_files();
    const bool launched = user_umask ? launch_with_umask(uri, *user_umask, &error)
                                     : g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (!launched) return Error{take_error(error, "cannot open " + target)};
    return {};
}

Result<void> GioFileOpener::show_items(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return Error{take_error(error, "cannot make a link of " + path)};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_free(uri);
        return Error{take_error(error, "no session bus")};
    }
    Result<void> outcome;
    if (!file_manager_offered(bus)) {
        outcome = Error{"No file manager offers to show files"};
    } else {
        GDBusMessage* call =
            g_dbus_message_new_method_call(kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems");
        const gchar* uris[] = {uri, nullptr};
        // The URIs, and no startup-notification id.
        g_dbus_message_set_body(call, g_variant_new("(^ass)", uris, ""));
        // No reply is awaited; the bus still starts the file manager for it.
        g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
        if (!g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error)) {
            outcome = Error{take_error(error, "the file manager cannot be asked")};
        } else {
            // On its way before the caller goes on (or the process ends).
            (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(call);
    }
    g_object_unref(bus);
    g_free(uri);
    return outcome;
}

}  // namespace qf
