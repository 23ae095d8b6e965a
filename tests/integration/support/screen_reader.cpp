// SPDX-License-Identifier: MIT
#include "integration/support/screen_reader.h"

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/support/wait.h"

namespace qf::test {
namespace {

using Ref = std::pair<std::string, std::string>;  // bus name, object path

// Finds things on the screen as a screen reader does, by walking the accessibility tree over D-Bus
// and returning the box of the first match that has a size. Each attempt asks the session bus for
// the accessibility bus, connects to it, and searches breadth first from the registry's root and
// the web pages' roots. Small helpers each put one question to one object, named by its bus name
// and path, and turn a failed call into an empty answer, so objects that vanish during a walk do
// not end it. This constant bounds each such call, in milliseconds.
constexpr int kCallMs = 3000;
// A bound on one search: the drawer's page with its sheet holds a few thousand objects.
constexpr size_t kMaxObjects = 20000;

// Gives the part behind the equals sign, which may hold more of them: "unix:path=/tmp/bus" comes
// back whole. Without the variable the result is empty, which connect_to answers with null.
std::string bus_address(const XSession& session) {
    constexpr std::string_view kKey = "DBUS_SESSION_BUS_ADDRESS=";
    for (const std::string& entry : session.environment())
        if (entry.starts_with(kKey)) return entry.substr(kKey.size());
    return {};
}

// Opens a new connection rather than GLib's shared one, which would follow the test's own
// environment instead of the session's. The caller unrefs it; null means no address or no
// connection.
GDBusConnection* connect_to(const std::string& address) {
    if (address.empty()) return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GVariant* ask(GDBusConnection* bus, const Ref& at, const char* interface, const char* method, GVariant* args,
              const char* reply_type) {
    // Gives null on an error, a timeout or a reply of another type, and drops the error itself.
    // The caller owns the reply; a fresh `args` is consumed by the call.
    return g_dbus_connection_call_sync(bus, at.first.c_str(), at.second.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr,
                                       nullptr);
}

// The accessibility bus, whose address the session bus's org.a11y.Bus gives.
GDBusConnection* accessibility_bus(const XSession& session) {
    GDBusConnection* session_bus = connect_to(bus_address(session));
    if (!session_bus) return nullptr;
    // Unlike `ask`, this call allows auto-start, so the service that knows the accessibility bus
    // may be launched by it.
    GVariant* reply =
        g_dbus_connection_call_sync(session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                    nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
    g_object_unref(session_bus);
    if (!reply) return nullptr;
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    // `address` points into the reply, so the connection is made before the reply is released.
    GDBusConnection* bus = connect_to(address ? address : "");
    g_variant_unref(reply);
    return bus;
}

// Takes over the reply, null included, so the result of `ask` can be passed straight in.
std::string text_of(GVariant* reply) {
    if (!reply) return {};
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string out = text ? text : "";
    g_variant_unref(reply);
    return out;
}

std::optional<AtspiRole> role_of(GDBusConnection* bus, const Ref& at) {
    // No reply gives no role, which compares unequal to every wanted one.
    GVariant* reply = ask(bus, at, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply, "(u)", &role);
    g_variant_unref(reply);
    return static_cast<AtspiRole>(role);
}

std::string name_of(GDBusConnection* bus, const Ref& at) {
    GVariant* reply = ask(bus, at, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!reply) return {};
    GVariant* boxed = nullptr;
    // Properties.Get wraps its value in a variant, so there are two layers to open and to release.
    // The string belongs to the inner one and is copied out before that.
    g_variant_get(reply, "(v)", &boxed);
    std::string out = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return out;
}

std::vector<Ref> children_of(GDBusConnection* bus, const Ref& at) {
    std::vector<Ref> out;
    GVariant* reply = ask(bus, at, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(a(so))", &list);
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(list, "(&s&o)", &name, &path)) out.emplace_back(name, path);
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return out;
}

// Whether an object says it has the AT-SPI interface `name` (asking one
// that has not makes GTK's bridge log a critical line).
bool has_interface(GDBusConnection* bus, const Ref& at, std::string_view name) {
    GVariant* reply = ask(bus, at, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(as)", &list);
    bool found = false;
    const char* each = nullptr;
    while (g_variant_iter_next(list, "&s", &each)) found = found || name == each;
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return found;
}

// The first `count` characters of what an object's Text holds; empty when it has none.
std::string text_start(GDBusConnection* bus, const Ref& at, int count) {
    // Costs one more call per object.
    if (!has_interface(bus, at, "org.a11y.atspi.Text")) return {};
    return text_of(ask(bus, at, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, count), "(s)"));
}

std::optional<ScreenBox> box_of(GDBusConnection* bus, const Ref& at) {
    // Coordinates on the screen (ATSPI_COORD_TYPE_SCREEN).
    GVariant* reply = ask(bus, at, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))");
    if (!reply) return std::nullopt;
    ScreenBox box;
    g_variant_get(reply, "((iiii))", &box.x, &box.y, &box.width, &box.height);
    g_variant_unref(reply);
    // An object without an area counts as not showing, so the search goes on past it to a later
    // match.
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

// The root object of each web page on the bus. WebKit's web process serves
// its pages' trees itself; the window that shows a page does not always list
// it among its children, so the pages are looked for where WebKit puts them.
std::vector<Ref> web_page_roots(GDBusConnection* bus) {
    constexpr const char* kWebKitObjects = "/org/a11y/webkit/accessible";
    std::vector<Ref> out;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
    if (!reply) return out;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(as)", &list);
    const char* peer = nullptr;
    while (g_variant_iter_next(list, "&s", &peer)) {
        // Names starting with a colon are the connections' unique ones. The others are aliases of
        // the same connections and would list their pages twice.
        if (peer[0] != ':') continue;
        // A peer with no such object gives an error or a description without named nodes; either
        // way it adds nothing.
        GVariant* described = ask(bus, {peer, kWebKitObjects}, "org.freedesktop.DBus.Introspectable", "Introspect",
                                  nullptr, "(s)");
        const std::string xml = text_of(described);
        constexpr std::string_view kNode = "<node name=\"";
        // Each named child node is one page: a node named 7 gives the path
        // /org/a11y/webkit/accessible/7. The outer node carries no name attribute in this form and
        // is not matched.
        for (size_t at = xml.find(kNode); at != std::string::npos; at = xml.find(kNode, at + 1)) {
            const size_t from = at + kNode.size();
            const size_t to = xml.find('"', from);
            if (to == std::string::npos) break;
            out.emplace_back(peer, std::string(kWebKitObjects) + "/" + xml.substr(from, to - from));
        }
    }
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return out;
}

// A field's name may go on with what its label holds besides (an eye button's "Show password").
bool names(const std::string& found, const std::string& wanted) {
    // The added space keeps whole words: "Password" fits "Password Show password" but not
    // "Passwords".
    return found == wanted || found.starts_with(wanted + " ");
}

// The box of the first object, breadth first over every application and
// web page, that `wanted` picks and that shows.
std::optional<ScreenBox> search_once(GDBusConnection* bus, const std::function<bool(const Ref&)>& wanted) {
    std::deque<Ref> queue{{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}};
    for (Ref& page : web_page_roots(bus)) queue.push_back(std::move(page));
    size_t seen = 0;
    // Visited objects are not remembered, so one that can be reached twice is looked at twice. The
    // bound is what ends the walk if the tree leads back into itself.
    while (!queue.empty() && seen++ < kMaxObjects) {
        const Ref at = queue.front();
        queue.pop_front();
        if (wanted(at)) {
            // A match that does not show is not the end: its children are queued like those of
            // other objects.
            if (auto box = box_of(bus, at)) return box;
        }
        for (Ref& child : children_of(bus, at)) queue.push_back(std::move(child));
    }
    return std::nullopt;
}

std::optional<ScreenBox> search(const XSession& session,
                                const std::function<bool(GDBusConnection*, const Ref&)>& wanted,
                                std::chrono::milliseconds limit) {
    std::optional<ScreenBox> found;
    eventually(
        [&] {
            // Each attempt connects anew, so a bus or an application that came up since the last
            // one is found.
            GDBusConnection* bus = accessibility_bus(session);
            if (!bus) return false;
            found = search_once(bus, [&](const Ref& at) { return wanted(bus, at); });
            g_object_unref(bus);
            return found.has_value();
        },
        limit);
    return found;
}

}  // namespace

std::optional<ScreenBox> find_on_screen(const XSession& session, AtspiRole role, const std::string& name,
                                        std::chrono::milliseconds limit) {
    return search(
        session,
        [&](GDBusConnection* bus, const Ref& at) { return role_of(bus, at) == role && names(name_of(bus, at), name); },
        limit);
}

std::optional<ScreenBox> find_text_on_screen(const XSession& session, const std::string& part,
                                             std::chrono::milliseconds limit) {
    // Only the start is asked for: a clip's text may be millions of characters long.
    const int count = static_cast<int>(part.size()) + 400;
    return search(
        session,
        [&](GDBusConnection* bus, const Ref& at) {
            // The name is tried first; the text, which takes two calls, is fetched only when the
            // name lacks the part.
            return name_of(bus, at).find(part) != std::string::npos ||
                   text_start(bus, at, count).find(part) != std::string::npos;
        },
        limit);
}

std::vector<std::string> accessible_environment(const XSession& session) {
    std::vector<std::string> env = session.environment();
    // NO_AT_BRIDGE=1 keeps GTK programs off the accessibility bus, where the searches here would
    // not find them. Only this exact entry is removed, and only from the copy.
    std::erase(env, std::string("NO_AT_BRIDGE=1"));
    return env;
}

}  // namespace qf::test
