// SPDX-License-Identifier: MIT
// pkg-config: gtk+-3.0 ayatana-appindicator3-0.1
#include "platform/linux/gtk/appindicator_tray.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qf {

namespace {

// How long a thread waits for the main thread to carry out a menu change.
// Generous: it only runs out when the main loop has stopped (or, at start,
// has not begun in that time; the change still runs once it does).
constexpr std::chrono::milliseconds kMainThreadWaitMs{5000};

struct Accel {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// "Ctrl+Alt+V" and the like: modifiers then one key (a letter, a digit,
// F1..F24, Space). Anything else is not a combination.
std::optional<Accel> parse_accelerator(std::string_view text) {
    Accel accel;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) plus = text.size();
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (parts.empty()) return std::nullopt;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto p = parts[i];
        if (same_word(p, "ctrl") || same_word(p, "control")) accel.mods = GdkModifierType(accel.mods | GDK_CONTROL_MASK);
        else if (same_word(p, "alt")) accel.mods = GdkModifierType(accel.mods | GDK_MOD1_MASK);
        else if (same_word(p, "shift")) accel.mods = GdkModifierType(accel.mods | GDK_SHIFT_MASK);
        else if (same_word(p, "super") || same_word(p, "win") || same_word(p, "meta"))
            accel.mods = GdkModifierType(accel.mods | GDK_SUPER_MASK);
        else return std::nullopt;
    }
    const auto key = parts.back();
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        accel.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
    } else if (same_word(key, "space")) {
        accel.key = GDK_KEY_space;
    } else if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
               std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(std::string(key.substr(1)));
        if (n < 1 || n > 24) return std::nullopt;
        accel.key = GDK_KEY_F1 + static_cast<guint>(n - 1);
    } else {
        return std::nullopt;
    }
    return accel;
}

// WORKAROUND: while no tray watcher is on the bus the indicator falls back
// to a status icon, whose update looks for the icon's folder in GTK's icon
// search path with a loop that reads past the end of the path list when the
// folder is not on it yet (AddressSanitizer reports it from
// app_indicator_new_with_path). With the folder already on the list the loop
// stops there; adding it is what the library would do next anyway.
void put_on_icon_search_path(const std::string& dir) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool found = false;
    for (gint i = 0; i < count && !found; ++i) found = dir == path[i];
    g_strfreev(path);
    if (!found) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

struct AppindicatorTray::State {
    struct Entry {
        GtkWidget* item = nullptr;
        GtkWidget* submenu = nullptr;  // submenus only
        std::optional<Accel> accel;
    };
    // What an item's "activate" handler needs; freed with the handler.
    struct Activation {
        State* state;
        std::string id;
    };

    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkAccelGroup* accel_group = nullptr;
    std::map<std::string, Entry, std::less<>> entries;
    // The ids of each submenu's current rows, dropped when it is refilled.
    std::map<std::string, std::vector<std::string>, std::less<>> rows;
    TrayMenuHandler on_menu;
    TrayIconHandler on_icon;
    // Off until the menu has been handed to the indicator: some versions of
    // the exporter activate every top-level item while they parse the menu
    // (to let programs fill menus lazily), which must not count as a choice.
    bool ready = false;
    // On while the code itself changes a check mark: GTK activates a check
    // item whose state is set.
    bool quiet = false;

    ~State() {
        ready = false;
        if (indicator) g_object_unref(indicator);
        // The menu's own window took its floating reference; the one taken
        // in create() is ours to drop once the menu is torn down.
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
        if (accel_group) g_object_unref(accel_group);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* activation = static_cast<Activation*>(data);
        State* state = activation->state;
        if (!state->ready || state->quiet) return;
        if (GTK_IS_CHECK_MENU_ITEM(item)) {
            // GTK flips a check item on every activation; its mark belongs
            // to the code that owns it (set_checked), so the flip is undone.
            state->quiet = true;
            GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(item);
            gtk_check_menu_item_set_active(check, !gtk_check_menu_item_get_active(check));
            state->quiet = false;
        }
        if (gtk_menu_item_get_submenu(item)) {
            // The exporter activates a submenu's item when a host is about
            // to show it: the nearest thing to the pointer reaching the icon.
            if (state->on_icon) state->on_icon(TrayIconEvent{TrayIconEvent::Kind::Enter, {}, {}});
            return;
        }
        if (!activation->id.empty() && state->on_menu) state->on_menu(activation->id);
    }

    static void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

    void apply_accelerator(const std::string& id, Entry& entry, std::optional<Accel> accel) {
        if (entry.accel) {
            gtk_widget_remove_accelerator(entry.item, accel_group, entry.accel->key, entry.accel->mods);
            // WORKAROUND: the DBusMenu exporter keeps a shortcut it has
            // exported once the item has no accelerator left (the host would
            // still show "Ctrl+Alt+Z"), so a fresh item takes the old one's place.
            if (!accel) replace_item(id, entry);
        }
        entry.accel = accel;
        if (accel)
            gtk_widget_add_accelerator(entry.item, "activate", accel_group, accel->key, accel->mods,
                                       GTK_ACCEL_VISIBLE);
    }

    // A new widget with the same text, state and place as `entry`'s (plain
    // and check items only; submenus carry no accelerator).
    void replace_item(const std::string& id, Entry& entry) {
        GtkWidget* old = entry.item;
        GtkWidget* parent = gtk_widget_get_parent(old);
        if (!parent || entry.submenu) return;
        GList* siblings = gtk_container_get_children(GTK_CONTAINER(parent));
        const gint position = g_list_index(siblings, old);
        g_list_free(siblings);
        const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(old));
        GtkWidget* fresh = GTK_IS_CHECK_MENU_ITEM(old) ? gtk_check_menu_item_new_with_label(label)
                                                       : gtk_menu_item_new_with_label(label);
        if (GTK_IS_CHECK_MENU_ITEM(old)) {
            quiet = true;
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(fresh),
                                           gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(old)));
            quiet = false;
        }
        gtk_widget_set_sensitive(fresh, gtk_widget_get_sensitive(old));
        g_signal_connect_data(fresh, "activate", G_CALLBACK(on_activate), new Activation{this, id}, free_activation,
                              GConnectFlags(0));
        gtk_widget_show(fresh);
        gtk_menu_shell_insert(GTK_MENU_SHELL(parent), fresh, position);
        const bool was_target = indicator && app_indicator_get_secondary_activate_target(indicator) == old;
        gtk_widget_destroy(old);
        entry.item = fresh;
        if (was_target) app_indicator_set_secondary_activate_target(indicator, fresh);
    }

    // Makes the widget of `spec` (and its children) and appends it to
    // `shell`; ids go into `owned` so a refill can forget them.
    Result<void> add(GtkWidget* shell, const TrayItem& spec, std::vector<std::string>* owned) {
        GtkWidget* item = nullptr;
        GtkWidget* submenu = nullptr;
        switch (spec.kind) {
            case TrayItemKind::Separator: item = gtk_separator_menu_item_new(); break;
            case TrayItemKind::Check:
                item = gtk_check_menu_item_new_with_label(spec.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
                break;
            case TrayItemKind::Submenu:
                item = gtk_menu_item_new_with_label(spec.text.c_str());
                submenu = gtk_menu_new();
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
                break;
            case TrayItemKind::Plain: item = gtk_menu_item_new_with_label(spec.text.c_str()); break;
        }
        if (!item) return Error{"cannot make the tray item " + spec.id};
        gtk_widget_set_sensitive(item, spec.enabled);
        if (spec.kind != TrayItemKind::Separator)
            g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{this, spec.id},
                                  free_activation, GConnectFlags(0));
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
        if (!spec.id.empty()) {
            Entry& entry = entries[spec.id];
            entry = Entry{item, submenu, std::nullopt};
            if (spec.accelerator) apply_accelerator(spec.id, entry, parse_accelerator(*spec.accelerator));
            if (owned) owned->push_back(spec.id);
        }
        for (const auto& child : spec.children) {
            if (!submenu) break;
            if (auto added = add(submenu, child, owned); !added.ok()) return added;
        }
        return {};
    }

    Entry* find(std::string_view id) {
        auto it = entries.find(id);
        return it == entries.end() ? nullptr : &it->second;
    }
};

namespace {

// A call handed to the main thread, and the outcome handed back.
struct MainCall {
    std::function<Result<void>()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Result<void> outcome;
};

// What the main context carries to run_main_call. GLib hands it over under
// locks ThreadSanitizer cannot see; the flag (set once it is built, read
// before anything else) makes the hand-over one it sees.
struct PostedCall {
    std::shared_ptr<MainCall> call;
    std::atomic<bool> published{false};
};

gboolean run_main_call(gpointer data) {
    auto* posted = static_cast<PostedCall*>(data);
    (void)posted->published.load(std::memory_order_acquire);
    auto& call = *posted->call;
    Result<void> outcome = call.fn();
    {
        std::lock_guard lock(call.mutex);
        call.outcome = std::move(outcome);
        call.done = true;
    }
    call.cv.notify_all();
    return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<PostedCall*>(data); }

}  // namespace

template <class Fn>
Result<void> AppindicatorTray::on_main(Fn&& fn) {
    if (std::this_thread::get_id() == m_main_thread) return fn();
    auto call = std::make_shared<MainCall>();
    call->fn = std::forward<Fn>(fn);
    auto* posted = new PostedCall{call};
    posted->published.store(true, std::memory_order_release);
    // Always a source for the main loop: g_main_context_invoke would run the
    // call right here whenever this thread can take the main context, which
    // it can while the main thread is still setting up outside its loop
    // (building this very menu), and GTK would then run on two threads.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_call, posted, free_main_call);
    std::unique_lock lock(call->mutex);
    if (!call->cv.wait_for(lock, kMainThreadWaitMs, [&] { return call->done; }))
        return Error{"the main thread did not take the tray change"};
    return call->outcome;
}

AppindicatorTray::AppindicatorTray() : m_main_thread(std::this_thread::get_id()), m_state(std::make_unique<State>()) {}

// The GTK objects go on the main thread, where they were made.
AppindicatorTray::~AppindicatorTray() = default;

bool AppindicatorTray::is_available() const {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return false;
    g_object_unref(bus);
    return true;
}

Result<void> AppindicatorTray::create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu,
                                      TrayMenuHandler on_menu, TrayIconHandler on_icon) {
    // Captures are copies: after a timed-out wait the call may still run.
    return on_main([this, icon, menu, on_menu = std::move(on_menu), on_icon = std::move(on_icon)]() mutable
                   -> Result<void> {
        State& s = *m_state;
        if (s.indicator) return Error{"the tray exists already"};
        s.accel_group = gtk_accel_group_new();
        s.menu = gtk_menu_new();
        g_object_ref_sink(s.menu);
        for (const auto& item : menu)
            if (auto added = s.add(s.menu, item, nullptr); !added.ok()) return added;

        std::string icon_name;
        std::string icon_dir;
        if (icon.icon_path) {
            const std::filesystem::path path(*icon.icon_path);
            icon_name = path.stem().string();
            icon_dir = path.parent_path().string();
        }
        if (!icon_dir.empty()) put_on_icon_search_path(icon_dir);
        s.indicator = icon_dir.empty()
                          ? app_indicator_new(icon.id.c_str(), icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                          : app_indicator_new_with_path(icon.id.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
        if (!s.indicator) return Error{"cannot make the tray icon"};
        app_indicator_set_title(s.indicator, icon.tooltip.c_str());
        app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
        if (auto* target = s.find(icon.click_item_id))
            app_indicator_set_secondary_activate_target(s.indicator, target->item);
        app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
        s.on_menu = std::move(on_menu);
        s.on_icon = std::move(on_icon);
        s.ready = true;
        return {};
    });
}

Result<void> AppindicatorTray::set_text(std::string_view id_view, std::string_view text_view) {
    return on_main([this, id = std::string(id_view), text = std::string(text_view)]() -> Result<void> {
        auto* entry = m_state->find(id);
        if (!entry) return Error{"no tray item " + std::string(id)};
        gtk_menu_item_set_label(GTK_MENU_ITEM(entry->item), text.c_str());
        return {};
    });
}

Result<void> AppindicatorTray::set_accelerator(std::string_view id_view, std::optional<std::string> text) {
    return on_main([this, id = std::string(id_view), text = std::move(text)]() -> Result<void> {
        auto* entry = m_state->find(id);
        if (!entry) return Error{"no tray item " + std::string(id)};
        m_state->apply_accelerator(id, *entry, text ? parse_accelerator(*text) : std::nullopt);
        return {};
    });
}

Result<void> AppindicatorTray::set_checked(std::string_view id_view, bool checked) {
    return on_main([this, id = std::string(id_view), checked]() -> Result<void> {
        auto* entry = m_state->find(id);
        if (!entry || !GTK_IS_CHECK_MENU_ITEM(entry->item)) return Error{"no tray check item " + std::string(id)};
        m_state->quiet = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->item), checked);
        m_state->quiet = false;
        return {};
    });
}

Result<void> AppindicatorTray::set_submenu_items(std::string_view id_view, const std::vector<TrayItem>& items) {
    return on_main([this, id = std::string(id_view), items]() -> Result<void> {
        State& s = *m_state;
        auto* entry = s.find(id);
        if (!entry || !entry->submenu) return Error{"no tray submenu " + std::string(id)};
        GtkWidget* submenu = entry->submenu;
        auto& owned = s.rows[id];
        for (const auto& row_id : owned) s.entries.erase(row_id);
        owned.clear();
        GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
        for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
        g_list_free(children);
        for (const auto& item : items)
            if (auto added = s.add(submenu, item, &owned); !added.ok()) return added;
        return {};
    });
}

}  // namespace qf
