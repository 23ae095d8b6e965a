// SPDX-License-Identifier: MIT
#include "platform/linux/atspi/atspi_focused_field.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {
namespace {

using Steady = std::chrono::steady_clock;
using Ref = std::pair<std::string, std::string>;  // bus name, object path
using States = std::array<uint32_t, 2>;

constexpr const char* kA11yBusName = "org.a11y.Bus";
constexpr const char* kA11yBusPath = "/org/a11y/bus";
// An application or window with more children than this is not looked at
// further (a bound on what one reply may make us walk).
constexpr size_t kMaxChildren = 512;

bool has(const States& states, AtspiStateType state) {
    const auto bit = static_cast<unsigned>(state);
    return (states[bit / 32] >> (bit % 32)) & 1U;
}

// One method call with what is left of the budget as its timeout; null when
// the budget is spent or the call fails.
class Asker {
public:
    Asker(GDBusConnection* bus, Steady::time_point deadline) : m_bus(bus), m_deadline(deadline) {}

    bool out_of_time() const { return Steady::now() >= m_deadline; }
    bool connection_lost() const { return m_lost; }

    GVariant* call(const Ref& object, const char* interface, const char* method, GVariant* args,
                   const char* reply_type) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Steady::now());
        if (left.count() <= 0) {
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return nullptr;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, object.first.c_str(), object.second.c_str(), interface,
                                                      method, args, G_VARIANT_TYPE(reply_type),
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left.count()),
                                                      nullptr, &error);
        if (error) {
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) m_lost = true;
            g_error_free(error);
        }
        return reply;
    }

    std::vector<Ref> children(const Ref& object) {
        std::vector<Ref> out;
        GVariant* reply = call(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr, "(a(so))");
        if (!reply) return out;
        read_refs(reply, out);
        g_variant_unref(reply);
        return out;
    }

    std::optional<States> states(const Ref& object) {
        GVariant* reply = call(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr, "(au)");
        if (!reply) return std::nullopt;
        GVariant* list = g_variant_get_child_value(reply, 0);
        States states{0, 0};
        const size_t n = g_variant_n_children(list);
        for (size_t i = 0; i < n && i < states.size(); ++i) {
            GVariant* word = g_variant_get_child_value(list, i);
            states[i] = g_variant_get_uint32(word);
            g_variant_unref(word);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return states;
    }

    // The focused object under `window` through its Collection interface;
    // nullopt when the window has no such interface (or did not answer).
    std::optional<std::optional<Ref>> focused_by_collection(const Ref& window) {
        GVariantBuilder wanted;
        g_variant_builder_init(&wanted, G_VARIANT_TYPE("ai"));
        States focused{0, 0};
        const auto bit = static_cast<unsigned>(ATSPI_STATE_FOCUSED);
        focused[bit / 32] |= 1U << (bit % 32);
        for (uint32_t word : focused) g_variant_builder_add(&wanted, "i", static_cast<gint32>(word));
        const auto all = static_cast<gint32>(ATSPI_Collection_MATCH_ALL);
        GVariant* args = g_variant_new("((@aiia{ss}iaiiasib)uib)", g_variant_builder_end(&wanted), all, nullptr, all,
                                       nullptr, all, nullptr, all, FALSE,
                                       static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
        GVariant* reply = call(window, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches", args, "(a(so))");
        if (!reply) return std::nullopt;
        std::vector<Ref> found;
        read_refs(reply, found);
        g_variant_unref(reply);
        if (found.empty()) return std::optional<Ref>{};
        return std::optional<Ref>{found.front()};
    }

    // The focused object under `window` by walking its tree, depth first,
    // through at most kMaxWalk objects.
    std::optional<Ref> focused_by_walk(const Ref& window) {
        std::vector<Ref> pending = children(window);
        int visited = 0;
        while (!pending.empty() && visited < AtspiFocusedField::kMaxWalk && !out_of_time()) {
            Ref object = std::move(pending.back());
            pending.pop_back();
            ++visited;
            auto states = this->states(object);
            if (!states) continue;
            if (has(*states, ATSPI_STATE_FOCUSED)) return object;
            // Hidden parts hold no focus.
            if (!has(*states, ATSPI_STATE_SHOWING)) continue;
            for (Ref& child : children(object)) pending.push_back(std::move(child));
        }
        return std::nullopt;
    }

private:
    static void read_refs(GVariant* reply, std::vector<Ref>& out) {
        GVariant* list = g_variant_get_child_value(reply, 0);
        const size_t n = std::min(g_variant_n_children(list), kMaxChildren);
        for (size_t i = 0; i < n; ++i) {
            const char* name = nullptr;
            const char* path = nullptr;
            g_variant_get_child(list, i, "(&s&o)", &name, &path);
            // An empty name or the null path stands for no object.
            if (*name && std::string_view(path) != ATSPI_DBUS_PATH_NULL) out.emplace_back(name, path);
        }
        g_variant_unref(list);
    }

    GDBusConnection* m_bus;
    Steady::time_point m_deadline;
    bool m_lost = false;
};

// The accessibility bus, or null when the session has none.
GDBusConnection* connect_a11y_bus(Steady::time_point deadline) {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    GVariant* reply = nullptr;
    if (left.count() > 0) {
        reply = g_dbus_connection_call_sync(session, kA11yBusName, kA11yBusPath, kA11yBusName, "GetAddress", nullptr,
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                            static_cast<int>(left.count()), nullptr, nullptr);
    }
    g_object_unref(session);
    if (!reply) return nullptr;
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(reply);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

FieldLines lines_of(Asker& asker) {
    const Ref desktop{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT};
    for (const Ref& application : asker.children(desktop)) {
        for (const Ref& window : asker.children(application)) {
            if (asker.out_of_time()) return FieldLines::Unknown;
            auto states = asker.states(window);
            if (!states || !has(*states, ATSPI_STATE_ACTIVE)) continue;
            std::optional<Ref> focused;
            if (auto by_collection = asker.focused_by_collection(window)) focused = *by_collection;
            else focused = asker.focused_by_walk(window);
            if (!focused) return FieldLines::Unknown;
            auto field = asker.states(*focused);
            if (!field) return FieldLines::Unknown;
            if (has(*field, ATSPI_STATE_MULTI_LINE)) return FieldLines::Multi;
            if (has(*field, ATSPI_STATE_SINGLE_LINE)) return FieldLines::Single;
            return FieldLines::Unknown;
        }
    }
    return FieldLines::Unknown;
}

}  // namespace

AtspiFocusedField::~AtspiFocusedField() {
    if (m_bus) {
        (void)g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
}

FieldLines AtspiFocusedField::focused_field_lines() {
    std::lock_guard lock(m_mutex);
    const Steady::time_point deadline = Steady::now() + kBudget;
    if (!m_bus) m_bus = connect_a11y_bus(deadline);
    if (!m_bus) return FieldLines::Unknown;
    Asker asker(m_bus, deadline);
    const FieldLines lines = lines_of(asker);
    // A bus that went away (the desktop's session restarted its service) is
    // connected anew next time.
    if (asker.connection_lost() || g_dbus_connection_is_closed(m_bus)) {
        g_object_unref(m_bus);
        m_bus = nullptr;
    }
    return lines;
}

}  // namespace qf
