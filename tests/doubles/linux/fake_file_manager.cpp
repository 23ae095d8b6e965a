// SPDX-License-Identifier: MIT
// A stand-in file manager for the tests of revealing files: it owns
// org.freedesktop.FileManager1 on the session bus, prints
// "SHOWITEMS <uri>" on standard output for each item it is asked to show,
// then runs the command after "--" and ends with that command's exit code,
// so it lives exactly as long as the program that asks it.
//
//   fake_file_manager -- command...
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

struct Manager {
    std::vector<std::string> command;
    GMainLoop* loop = nullptr;
    int exit_code = 1;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(params, "(as&s)", &uris, &startup);
    const std::string word = std::string(method) == "ShowItems" ? "SHOWITEMS" : "OTHER";
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::printf("%s %s\n", word.c_str(), uri);
    std::fflush(stdout);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_child_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* manager = static_cast<Manager*>(data);
    auto* child = G_SUBPROCESS(source);
    if (g_subprocess_wait_finish(child, result, nullptr) && g_subprocess_get_if_exited(child))
        manager->exit_code = g_subprocess_get_exit_status(child);
    // The reference g_subprocess_newv gave on_acquired ends with the child.
    g_object_unref(child);
    g_main_loop_quit(manager->loop);
}

void on_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* manager = static_cast<Manager*>(data);
    std::vector<const char*> argv;
    for (const auto& arg : manager->command) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!child) {
        std::fprintf(stderr, "fake_file_manager: cannot start %s: %s\n", argv[0], error->message);
        g_error_free(error);
        g_main_loop_quit(manager->loop);
        return;
    }
    g_subprocess_wait_async(child, nullptr, on_child_done, manager);
}

void on_lost(GDBusConnection*, const char*, gpointer data) {
    std::fprintf(stderr, "fake_file_manager: the name is taken or the bus is gone\n");
    g_main_loop_quit(static_cast<Manager*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    Manager manager;
    int i = 1;
    if (i < argc && std::string(argv[i]) == "--") ++i;
    for (; i < argc; ++i) manager.command.push_back(argv[i]);
    if (manager.command.empty()) return 2;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake_file_manager: no session bus: %s\n", error->message);
        return 2;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, &manager,
                                      nullptr, nullptr);
    manager.loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                                 on_lost, &manager, nullptr);
    g_main_loop_run(manager.loop);
    g_main_loop_unref(manager.loop);
    g_dbus_node_info_unref(node);
    std::fflush(nullptr);
    return manager.exit_code;
}
