// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <algorithm>

#include "client/terminal_text.h"
#include "common/utf8.h"

namespace qf {
namespace {

constexpr std::string_view kNotRunning =
    "Quillfern is not running. Start it, then run the command again (quillfern help lists them).\n";
constexpr size_t kReadChunkBytes = 65536;
constexpr std::string_view kVersionLine = "Quillfern " QF_APP_VERSION;
// Only when the host program beside this one cannot tell the verbs.
constexpr std::string_view kOfflineHelpFallback =
    "Usage: quillfern [verb]\n"
    "The verbs could not be listed: quillfern-host was not found beside this program.\n";
// What the running app answers for a verb it does not know, with its code.
constexpr int kExitUnknownVerb = 1;
// The verbs known without asking the host program: the shell's own and the
// host's as they stand. A verb not among them is looked up in the host's
// usage, which stays the authority, so a verb the host learns is never
// called unknown; only the rare mistyped verb costs starting the host.
constexpr std::string_view kKnownVerbs[] = {"search-view", "gnome-picture", "gnome-copied", "gnome-hello", "open",
                                            "snippets",    "emoji",         "notes",        "list",        "search",
                                            "copy",        "delete",        "pin",          "unpin",       "pause",
                                            "resume",      "count",         "save",         "format",      "recipe"};
constexpr std::string_view kCannotStart = "Quillfern cannot start: ";
constexpr std::string_view kStartingAppSilent =
    "Quillfern is starting in another process but does not answer yet. Run it again in a moment.\n";

// The start that would become the app. Ends at once, saying why, when its
// data folder cannot be used. Becomes the app when the store's lock is
// free; while another process holds it, hands `handover` and `input` to that
// app as soon as it answers (its code, or 0 for a bare start), and gives up
// after kStartingAppWait. The lock is tried again each round: the holder may
// end before it ever answers.
int become_app(const EntryDeps& deps, std::optional<std::vector<std::string>> start_action,
               const std::vector<std::string>& handover, const std::string& input) {
    if (deps.data_folder_problem) {
        if (auto problem = deps.data_folder_problem()) {
            deps.console->write_stderr(std::string(kCannotStart) + *problem + "\n");
            return kExitAppFailed;
        }
    }
    Clock& clock = *deps.clock;
    const Clock::Instant deadline = clock.now() + kStartingAppWait;
    for (;;) {
        Result<InstanceLock> lock = deps.lock_instance ? deps.lock_instance() : Result<InstanceLock>(InstanceLock::Taken);
        if (!lock) {
            deps.console->write_stderr("cannot lock the app's data folder (" + lock.error() + "); starting without it\n");
            return deps.run_app(std::move(start_action));
        }
        if (lock.value() == InstanceLock::Taken) return deps.run_app(std::move(start_action));
        if (clock.now() >= deadline) {
            deps.console->write_stderr(kStartingAppSilent);
            return kExitAppFailed;
        }
        clock.sleep_for(kStartingAppPoll);
        if (auto code = deps.cli_request(handover, input)) return start_action ? *code : 0;
    }
}

// Whether `verb` is one the running app would take: a known one, or one the
// host's usage lists (a line indented by two blanks that starts with it).
// Without the usage nothing can be told, and every verb counts as known.
bool verb_known(const std::string& verb, const std::function<std::optional<std::string>()>& read_usage) {
    if (verb.find("://") != std::string::npos) return true;  // links are the app's to judge
    for (std::string_view known : kKnownVerbs)
        if (verb == known) return true;
    const std::optional<std::string> usage = read_usage ? read_usage() : std::nullopt;
    if (!usage) return true;
    for (size_t at = 0; at < usage->size();) {
        const size_t end = std::min(usage->find('\n', at), usage->size());
        std::string_view line(usage->data() + at, end - at);
        const size_t start = line.find_first_not_of(' ');
        if (start == 2) {
            line.remove_prefix(start);
            if (line.starts_with(verb) && (line.size() == verb.size() || line[verb.size()] == ' ')) return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

bool takes_client_input(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    if (args[0] == "save") return args.size() == 1;
    if (args[0] == "format" || args[0] == "recipe") return args.size() <= 2;
    return false;
}

std::string read_client_input(Console& console, size_t cap) {
    if (console.stdin_is_terminal()) return "";
    std::string text;
    while (text.size() < cap) {
        const size_t want = std::min(kReadChunkBytes, cap - text.size());
        const size_t before = text.size();
        text.resize(before + want);
        auto got = console.read_stdin(text.data() + before, want);
        text.resize(before + (got ? got.value() : 0));
        if (!got || got.value() == 0) break;
    }
    if (!is_valid_utf8(text)) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool starts_app_when_alone(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    const std::string& first = args[0];
    return first.starts_with("quillfern://") || first == "open" || first == "snippets" || first == "emoji" ||
           first == "notes";
}

bool asks_version(const std::vector<std::string>& args) {
    return args.size() == 1 && (args[0] == "--version" || args[0] == "-v" || args[0] == "version");
}

bool asks_help(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h");
}

int shell_main(std::vector<std::string> args, const EntryDeps& deps) {
    std::erase_if(args, [](const std::string& a) { return a.empty(); });
    // The version is this program's own, whether an app runs or not.
    if (asks_version(args)) {
        deps.console->write_stdout(std::string(kVersionLine) + "\n");
        return 0;
    }
    if (args.empty()) {
        // A running instance takes the start.
        if (deps.cli_request({"open"}, "")) return 0;
        return become_app(deps, std::nullopt, {"open"}, "");
    }
    const std::string input = takes_client_input(args) ? read_client_input(*deps.console) : std::string();
    if (auto code = deps.cli_request(args, input)) return *code;
    if (starts_app_when_alone(args)) return become_app(deps, args, args, input);
    if (asks_help(args)) {
        const auto help = deps.offline_help ? deps.offline_help() : std::nullopt;
        const std::string text = help ? *help : std::string(kOfflineHelpFallback);
        deps.console->write_stdout(deps.console->stdout_is_terminal() ? terminal_text(text) : text);
        return 0;
    }
    // A mistyped verb is named as such, as the running app would: starting
    // the app would not make it work.
    if (!verb_known(args[0], deps.offline_help)) {
        deps.console->write_stderr("Unknown command: " + args[0] + " (quillfern help lists them)\n");
        return kExitUnknownVerb;
    }
    deps.console->write_stderr(kNotRunning);
    return kExitNotRunning;
}

}  // namespace qf
