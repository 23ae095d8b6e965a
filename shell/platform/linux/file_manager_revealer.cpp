// SPDX-License-Identifier: MIT
#include "platform/linux/file_manager_revealer.h"

#include <gio/gio.h>

#include <filesystem>

namespace qf {
namespace {

constexpr const char* kBusName = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
// Long enough for a file manager that D-Bus has to start first.
constexpr int kShowItemsTimeoutMs = 30'000;

std::string error_text(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

Result<void> open_folder(const std::string& folder_uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error))
        return Error{error_text(error, "the folder could not be opened")};
    return {};
}

void show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* folder_uri = static_cast<std::string*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_error_free(error);
        (void)open_folder(*folder_uri);  // like any launcher, what happens next is not seen
    }
    delete folder_uri;
}

}  // namespace

Result<void> FileManagerRevealer::reveal(const std::string& path) {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!file_uri) return Error{error_text(error, "not a file path")};
    gchar* folder_uri =
        g_filename_to_uri(std::filesystem::path(path).parent_path().c_str(), nullptr, nullptr);
    std::string folder = folder_uri ? folder_uri : "file:///";
    g_free(folder_uri);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_free(file_uri);
        return open_folder(folder);
    }
    const gchar* uris[] = {file_uri, nullptr};
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, show_items_done,
                           new std::string(folder));
    // The request is on its way before the caller is answered, even when the
    // app ends right after.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_free(file_uri);
    g_object_unref(bus);
    return {};
}

}  // namespace qf
