// SPDX-License-Identifier: MIT
#include "services/launch_at_login.h"

#include "common/desktop_entry.h"
#include "common/utf8.h"
#include "config/package_identity.h"

namespace qf {
namespace {

// Keeps start at login as the text of one desktop entry, which is built, written, removed and
// parsed here with no flag stored beside it. Switching checks for a package, then for the
// platform's parts, then reads the executable's path, and only then writes or removes the entry.
// It ends by reading the entry back, so the answer is the state found, not the one asked for.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool packaged(const AppHandle& app) {
    return app->platform.environment && has_package_identity(*app->platform.environment);
}

Result<bool> change_outcome(const AutostartChange& change) {
    switch (change.outcome) {
        case AutostartChange::Outcome::Done: return true;
        case AutostartChange::Outcome::FolderUnusable: return Error{std::string(kRunKeyNotOpenedText)};
        case AutostartChange::Outcome::Refused: return Error{refused_change_text(change.code)};
    }
    // Reached only by an outcome outside the three named ones, which is treated as a refusal.
    return Error{refused_change_text(change.code)};
}

}  // namespace

std::string refused_change_text(int code) {
    // Through unsigned, a negative code prints as a large number: -1 becomes 4294967295 where
    // unsigned has 32 bits.
    return "Windows refused the change (" + std::to_string(static_cast<unsigned>(code)) + ")";
}

Result<std::string> autostart_entry(std::string_view exe_path) {
    if (exe_path.empty() || !is_valid_utf8(exe_path)) return Error{std::string(kUnusableProgramPathText)};
    const std::optional<std::string> exec = desktop_entry_exec(exe_path);
    if (!exec) return Error{std::string(kUnusableProgramPathText)};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillfern\n"
           "Exec=" + *exec + "\n"
           "Terminal=false\n";
}

bool autostart_entry_turned_off(std::string_view entry) {
    bool in_group = false;
    for (size_t start = 0; start < entry.size();) {
        size_t end = entry.find('\n', start);
        // A last line without a line feed is still read; `start` then passes the end and the loop
        // stops.
        if (end == std::string_view::npos) end = entry.size();
        const std::string_view line = trim_blanks(entry.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            // Any other group header ends the match, so a `Hidden` key in a later group does not
            // count.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(line.substr(0, equals));
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        // The first mark found decides, and a later `Hidden=false` does not undo it. The line "
        // Hidden = true\r" counts after trimming, but "Hidden=True" does not, because letter case
        // matters.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

bool launch_at_login(const AppHandle& app) {
    Autostart* autostart = app->platform.autostart;
    if (!autostart || packaged(app)) return false;
    const auto entry = autostart->read_entry();
    return entry && !autostart_entry_turned_off(*entry);
}

Result<bool> set_launch_at_login(const AppHandle& app, bool on) {
    if (packaged(app)) return Error{std::string(kNoStartupTaskText)};
    Autostart* autostart = app->platform.autostart;
    if (!app->platform.environment || !autostart) return Error{std::string(kRunKeyNotOpenedText)};
    auto exe = app->platform.environment->executable_path();
    if (!exe) return Error{exe.error()};
    if (on) {
        auto entry = autostart_entry(replace_invalid_utf8(exe.value()));
        if (!entry) return Error{entry.error()};
        // Written whole, so a turned-off mark the desktop left in it goes too.
        if (auto changed = change_outcome(autostart->write_entry(entry.value())); !changed) return changed;
    } else {
        if (auto changed = change_outcome(autostart->remove_entry()); !changed) return changed;
    }
    // Can be false even after a successful write, when the entry cannot be read back.
    return launch_at_login(app);
}

}  // namespace qf
