// SPDX-License-Identifier: MIT
// A stand-in for the XDG desktop portal's Settings interface, for the system
// look tests: it owns org.freedesktop.portal.Desktop on the session bus and
// answers the org.freedesktop.appearance keys it was given, then runs the
// command after "--" and ends with that command's exit code, so the portal
// lives exactly as long as the program that asks it.
//
//   fake_portal [--version 1|2] [--contrast N] [--reduced-motion N] [--accent R,G,B] -- command...
//
// Version 2 answers ReadOne and Read, version 1 only Read (its answer wraps
// the value in a second variant, as the old interface does). A key it was not
// given answers the portal's NotFound error. The accent is three doubles.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospectionV2 = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)";
constexpr const char* kIntrospectionV1 = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)";

struct Portal {
    unsigned version = 2;
    std::map<std::string, GVariant*> values;  // appearance key -> value (owned)
    std::vector<std::string> command;
    GMainLoop* loop = nullptr;
    int exit_code = 1;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    const char* ns = nullptr;
    const char* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    auto it = portal->values.find(key);
    if (std::string(ns) != "org.freedesktop.appearance" || it == portal->values.end()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_ref(it->second);
    if (std::string(method) == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer data) {
    return g_variant_new_uint32(static_cast<Portal*>(data)->version);
}

void on_child_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    auto* child = G_SUBPROCESS(source);
    if (g_subprocess_wait_finish(child, result, nullptr) && g_subprocess_get_if_exited(child)) {
        portal->exit_code = g_subprocess_get_exit_status(child);
    }
    // The reference g_subprocess_newv gave on_acquired ends with the child.
    g_object_unref(child);
    g_main_loop_quit(portal->loop);
}

void on_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    std::vector<const char*> argv;
    for (const auto& arg : portal->command) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!child) {
        std::fprintf(stderr, "fake_portal: cannot start %s: %s\n", argv[0], error->message);
        g_error_free(error);
        g_main_loop_quit(portal->loop);
        return;
    }
    g_subprocess_wait_async(child, nullptr, on_child_done, portal);
}

void on_lost(GDBusConnection*, const char*, gpointer data) {
    std::fprintf(stderr, "fake_portal: the portal's name is taken or the bus is gone\n");
    g_main_loop_quit(static_cast<Portal*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    Portal portal;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
        const std::string flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (flag == "--version") {
            portal.version = static_cast<unsigned>(std::atoi(value));
        } else if (flag == "--contrast" || flag == "--reduced-motion") {
            portal.values[flag.substr(2)] = g_variant_ref_sink(g_variant_new_uint32(static_cast<guint32>(std::atoi(value))));
        } else if (flag == "--accent") {
            double r = 0, g = 0, b = 0;
            if (std::sscanf(value, "%lf,%lf,%lf", &r, &g, &b) != 3) return 2;
            portal.values["accent-color"] = g_variant_ref_sink(g_variant_new("(ddd)", r, g, b));
        } else {
            std::fprintf(stderr, "fake_portal: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    for (++i; i < argc; ++i) portal.command.push_back(argv[i]);
    if (portal.command.empty()) return 2;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake_portal: no session bus: %s\n", error->message);
        return 2;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal.version == 1 ? kIntrospectionV1 : kIntrospectionV2, nullptr);
    const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, &portal, nullptr, nullptr);
    portal.loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired, on_lost,
                                 &portal, nullptr);
    g_main_loop_run(portal.loop);
    g_main_loop_unref(portal.loop);
    g_dbus_node_info_unref(node);
    for (auto& [key, value] : portal.values) g_variant_unref(value);
    std::fflush(nullptr);
    return portal.exit_code;
}
