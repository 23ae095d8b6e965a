// SPDX-License-Identifier: MIT
#include "registry.h"

#include "backup/backup.h"
#include "cli/cli.h"
#include "clips/clips.h"
#include "clips/labels.h"
#include "clips/marks.h"
#include "clips/palette.h"
#include "clips/slots.h"
#include "clips/stack.h"
#include "clips/stats.h"
#include "clips/storage.h"
#include "drawer/drawer_support.h"
#include "drawer/emoji.h"
#include "drawer/tips.h"
#include "hotkeys/hotkeys.h"
#include "notes/charts.h"
#include "notes/diagrams.h"
#include "notes/markdown.h"
#include "notes/notes.h"
#include "notes/notes_graph.h"
#include "notes/shares.h"
#include "pictures/picture_actions.h"
#include "pictures/pictures.h"
#include "pictures/screenshots.h"
#include "rules/rules.h"
#include "settings/settings.h"
#include "snippets/snippet_files.h"
#include "snippets/snippet_templates.h"
#include "snippets/snippets.h"
#include "transforms/peek.h"
#include "transforms/transforms.h"
#include "updates/updates.h"
#include "vault/vault.h"
#include "vault/vault_quick.h"

namespace qf::host {

// Has the domains write their methods by name into one table, adds the work run at opening and the
// work run on each tick, and hands all three back as the Registry a host is opened with. The table
// is a sorted map, so the order of the register calls does not change how a method is found, while
// the ticks run in the order listed. A domain whose register call is left out still compiles, but
// its methods are then missing from the table.
Registry host_registry() {
    Registry registry;
    MethodTable& table = registry.methods;
    register_clip_methods(table);
    register_settings_methods(table);
    register_cli_methods(table);
    register_hotkey_methods(table);
    register_picture_methods(table);
    register_slot_methods(table);
    register_stack_methods(table);
    register_transform_methods(table);
    register_drawer_methods(table);
    register_emoji_methods(table);
    register_vault_methods(table);
    register_vault_quick_methods(table);
    register_snippet_methods(table);
    register_snippet_file_methods(table);
    register_snippet_template_methods(table);
    register_mark_methods(table);
    register_peek_methods(table);
    register_markdown_methods(table);
    register_chart_methods(table);
    register_note_methods(table);
    register_notes_graph_methods(table);
    register_diagram_methods(table);
    register_label_methods(table);
    register_tip_methods(table);
    register_update_methods(table);
    register_palette_methods(table);
    register_picture_action_methods(table);
    register_storage_methods(table);
    register_backup_methods(table);
    register_rule_methods(table);
    register_stats_methods(table);
    register_share_methods(table);
    register_screenshot_methods(table);
    registry.startups = {settings_startup};
    // rules_tick deletes expired clips by calling the "delete" method, so it relies on that name
    // being in the table filled above.
    registry.ticks = {settings_tick, updates_tick, vault_tick, storage_tick, rules_tick, notes_tick, shares_tick};
    return registry;
}

// Each call builds a registry of its own, so two hosts share no table. The options are moved in,
// and `error` goes on to Host::open as it came.
std::unique_ptr<Host> open_host(HostOptions options, std::string& error) {
    return Host::open(std::move(options), host_registry(), error);
}

}  // namespace qf::host
