// SPDX-License-Identifier: MIT
#include "platform/linux/gio/gio_system_look.h"

#include <gio/gio.h>

#include <cmath>

namespace qf {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
// A portal that takes longer than this is treated as absent: the page asks
// again on its next focus.
constexpr int kPortalTimeoutMs = 1000;

// The portal's value of one key, or null when the portal, the key or the
// session bus is missing. Version 2 of the interface has ReadOne; version 1
// only Read, whose answer wraps the value in a second variant.
GVariant* portal_value(const char* ns, const char* key) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* value = nullptr;
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                                                      g_variant_new("(ss)", ns, key), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, &error);
        if (reply) {
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
            while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
                GVariant* inner = g_variant_get_variant(value);
                g_variant_unref(value);
                value = inner;
            }
            break;
        }
        const bool try_older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        if (!try_older) break;
    }
    g_object_unref(bus);
    return value;
}

// A `u` setting of the portal's appearance namespace: true when it is 1.
std::optional<bool> portal_flag(const char* key) {
    GVariant* value = portal_value(kAppearance, key);
    if (!value) return std::nullopt;
    std::optional<bool> flag;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) flag = g_variant_get_uint32(value) == 1;
    g_variant_unref(value);
    return flag;
}

// A boolean GSettings key; nothing when its schema or key is not installed
// (g_settings_new would abort the process on a missing schema).
std::optional<bool> gsettings_flag(const char* schema_id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> flag;
    if (g_settings_schema_has_key(schema, key)) {
        GSettingsSchemaKey* entry = g_settings_schema_get_key(schema, key);
        const bool boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(entry), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(entry);
        if (boolean) {
            GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
            flag = g_settings_get_boolean(settings, key) == TRUE;
            g_object_unref(settings);
        }
    }
    g_settings_schema_unref(schema);
    return flag;
}

}  // namespace

std::optional<DesktopPrefs> GioSystemLook::prefs() {
    std::optional<bool> contrast = portal_flag("contrast");
    std::optional<bool> reduced = portal_flag("reduced-motion");
    if (!contrast) contrast = gsettings_flag("org.gnome.desktop.a11y.interface", "high-contrast");
    if (!reduced) {
        if (auto animations = gsettings_flag("org.gnome.desktop.interface", "enable-animations")) reduced = !*animations;
    }
    if (!contrast && !reduced) return std::nullopt;
    return DesktopPrefs{contrast.value_or(false), reduced.value_or(false)};
}

std::optional<AccentColor> GioSystemLook::accent() {
    GVariant* value = portal_value(kAppearance, "accent-color");
    if (!value) return std::nullopt;
    std::optional<AccentColor> color;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(ddd)"))) {
        double channels[3];
        g_variant_get(value, "(ddd)", &channels[0], &channels[1], &channels[2]);
        bool in_range = true;
        for (double c : channels) in_range = in_range && c >= 0.0 && c <= 1.0;
        const auto byte = [](double c) { return static_cast<uint8_t>(std::lround(c * 255.0)); };
        if (in_range) color = AccentColor{byte(channels[0]), byte(channels[1]), byte(channels[2])};
    }
    g_variant_unref(value);
    return color;
}

}  // namespace qf
