// SPDX-License-Identifier: MIT
// The `cli` method: the verbs a second start of the program sends through the
// running shell (`quillfern <verb> ...`). The shell handles deep links and
// its own GNOME verbs itself; everything else arrives here. The answer's
// `out` is printed by the client, `code` becomes its exit status, `copy` is
// a text the shell puts on the clipboard and `view` tells the shell which
// window to open.
#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "protocol/host.h"
#include "settings/settings.h"
#include "transforms/transforms.h"

namespace qf::host {
namespace {

constexpr int kCodeDone = 0;
constexpr int kCodeFailed = 1;
constexpr int kListDefaultCount = 20;
// Also the most clips one `search` prints, and the highest clip number.
constexpr int kListMaxCount = 1000;
// One line per clip: longer previews are cut so the list stays readable.
constexpr size_t kListLineChars = 100;
constexpr size_t kHelpLineChars = 100;
// A recipe runs at most this many transforms: each goes over the whole text
// (sorting 8 MB of lines takes seconds), and the host answers nothing else
// meanwhile.
constexpr size_t kRecipeMaxSteps = 10;
// No text a recipe takes or makes is longer than what the command line sends
// (the client reads at most 8,000,000 bytes of input): Base64 over and over
// would otherwise grow it by a third each step, into gigabytes.
constexpr size_t kRecipeMaxBytes = kMaxTransformBytes;

constexpr const char* kUsage =
    "Usage: quillfern [verb]\n"
    "  (no verb)        open the clipboard drawer\n"
    "  open             open the clipboard drawer\n"
    "  snippets         open the drawer on the snippets\n"
    "  emoji            open the drawer on the emoji\n"
    "  notes            open the Notes window\n"
    "  list [n]         print the n latest clips, newest first (20 unless told), each after its number\n"
    "  search <words>   print the clips that hold all the words, newest first, each after its number\n"
    "  copy <n>         put clip n on the clipboard (n counts from 1 as list shows them)\n"
    "  delete <n>       delete clip n\n"
    "  pin <n>          pin clip n\n"
    "  unpin <n>        unpin clip n\n"
    "  pause [minutes]  stop saving copies, for that many minutes or until resume\n"
    "  resume           save copies again\n"
    "  count            print the number of clips\n"
    "  save             save the text piped in as a clip (echo hi | quillfern save)\n"
    "  format <name>    run one transform on the text piped in (echo hi | quillfern format UPPERCASE)\n"
    "  recipe <names>   run transforms in turn, their names separated by commas\n"
    "                   (echo ' hi ' | quillfern recipe \"Trim whitespace,Base64 encode\")\n"
    "  help             show this list\n"
    "  --version        print the program's version\n";

constexpr const char* kLinks =
    "Links: quillfern://open, quillfern://emoji, quillfern://notes, quillfern://snippets, "
    "quillfern://search?q=<words>";

Json answer(std::string out, int code) { return Json{{"out", std::move(out)}, {"code", code}}; }
Outcome done(std::string out) { return ok(answer(std::move(out), kCodeDone)); }
Outcome failed(std::string out) { return ok(answer(std::move(out), kCodeFailed)); }

Json view_answer(const std::string& view) {
    Json a = answer("", kCodeDone);
    a["view"] = view;
    return a;
}

std::string usage_text() {
    std::string text = kUsage;
    // The transform names, wrapped, so `format` and `recipe` can be used
    // without opening the app.
    text += "Transforms:";
    size_t column = text.size() - text.rfind('\n') - 1;
    const auto& titles = transform_titles();
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::string item = " " + titles[i] + (i + 1 < titles.size() ? "," : "");
        if (column + item.size() > kHelpLineChars) {
            text += "\n ";
            column = 1;
        }
        text += item;
        column += item.size();
    }
    return text + "\n" + kLinks;
}

// `text` on one line: line breaks and tabs become blanks, cut to the line
// length on a character boundary.
std::string one_line(const std::string& text) {
    const size_t kept = first_chars_size(text, kListLineChars);
    std::string out = text.substr(0, kept);
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (kept < text.size()) out += "\u2026";
    return out;
}

// A whole number from 1 to `max` written in digits alone, else nothing.
std::optional<int64_t> count_argument(const std::string& text, int64_t max) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int64_t value = std::stoll(text);
    if (value < 1 || value > max) return std::nullopt;
    return value;
}

// The rows the command line shows: newest first, whatever the drawer's
// order, through the drawer's own search.
Outcome rows_for(Host& host, const std::string& query, int64_t limit) {
    return host.call("page", Json{{"query", query}, {"limit", limit}, {"newestFirst", true}});
}

// The rows, one a line, each after the number that copy, delete, pin and
// unpin take for it: its place in the whole history, newest first. A search
// row past the highest clip number has none ("-").
Outcome print_rows(Host& host, const std::string& query, int64_t limit) {
    Outcome rows = rows_for(host, query, limit);
    if (rows.error) return failed("Could not read the history: " + *rows.error);
    std::vector<std::string> numbers;
    if (query.empty()) {
        for (size_t i = 0; i < rows.result.size(); ++i) numbers.push_back(std::to_string(i + 1));
    } else {
        Outcome history = rows_for(host, "", kListMaxCount);
        if (history.error) return failed("Could not read the history: " + *history.error);
        std::unordered_map<std::string, size_t> place;
        for (size_t i = 0; i < history.result.size(); ++i) place.emplace(history.result.at(i).at("id").dump(), i + 1);
        for (const Json& row : rows.result) {
            const auto found = place.find(row.at("id").dump());
            numbers.push_back(found == place.end() ? "-" : std::to_string(found->second));
        }
    }
    size_t width = 0;
    for (const std::string& n : numbers) width = std::max(width, n.size());
    std::string out;
    for (size_t i = 0; i < rows.result.size(); ++i) {
        if (!out.empty()) out.push_back('\n');
        out += std::string(width - numbers[i].size(), ' ') + numbers[i] + "  ";
        out += one_line(rows.result.at(i).value("preview", std::string()));
    }
    return done(out);
}

Outcome list_clips(Host& host, const std::vector<std::string>& args) {
    int64_t count = kListDefaultCount;
    if (args.size() > 2) return failed("list takes at most one number: quillfern list 50");
    if (args.size() == 2) {
        auto given = count_argument(args[1], kListMaxCount);
        if (!given) return failed("list takes a number from 1 to " + std::to_string(kListMaxCount));
        count = *given;
    }
    return print_rows(host, "", count);
}

// The shell takes the quotes off `app:"Google Chrome"`: an argument that is
// one filter with blanks in its value gets them back, so the words read as
// they would in the drawer's field.
std::string search_argument(const std::string& arg) {
    if (arg.find_first_of(" \t") == std::string::npos || arg.find('"') != std::string::npos) return arg;
    const size_t colon = arg.find(':');
    if (colon == std::string::npos) return arg;
    std::string op = arg.substr(arg[0] == '-' ? 1 : 0, colon - (arg[0] == '-' ? 1 : 0));
    for (char& c : op) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (op != "type" && op != "app" && op != "has" && op != "after" && op != "before") return arg;
    std::string quoted = arg.substr(0, colon + 1);
    quoted += '"';
    quoted.append(arg, colon + 1);
    quoted += '"';
    return quoted;
}

Outcome search_clips(Host& host, const std::vector<std::string>& args) {
    std::string words;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) words += ' ';
        words += search_argument(args[i]);
    }
    if (words.find_first_not_of(" \t\r\n") == std::string::npos)
        return failed("search needs words to look for: quillfern search invoice");
    return print_rows(host, words, kListMaxCount);
}

// The clip that `verb <n>` names, counted as `list` shows them; an answer
// for the user when there is none.
struct Numbered {
    Json row;
    std::optional<Outcome> problem;
};

Numbered numbered_clip(Host& host, const std::vector<std::string>& args) {
    const std::string& verb = args[0];
    const std::string usage = verb + " takes one clip number, counted from 1 as quillfern list shows them: quillfern " +
                              verb + " 2";
    if (args.size() != 2) return {nullptr, failed(usage)};
    auto n = count_argument(args[1], kListMaxCount);
    if (!n) return {nullptr, failed(usage)};
    Outcome rows = rows_for(host, "", *n);
    if (rows.error) return {nullptr, failed("Could not read the history: " + *rows.error)};
    if (static_cast<int64_t>(rows.result.size()) < *n) {
        return {nullptr, failed("There is no clip " + args[1] + ": the history holds " +
                                std::to_string(rows.result.size()) + " (quillfern list shows them)")};
    }
    return {rows.result.at(static_cast<size_t>(*n - 1)), std::nullopt};
}

Outcome copy_clip(Host& host, const std::vector<std::string>& args) {
    Numbered clip = numbered_clip(host, args);
    if (clip.problem) return *clip.problem;
    // The shell writes text only: a picture is copied from the drawer.
    if (clip.row.value("type", "") == "image") return failed("Clip " + args[1] + " is a picture; copy it from the drawer");
    Outcome used = host.call("use", Json{{"id", clip.row.at("id")}});
    if (used.error) return failed("Could not copy: " + *used.error);
    if (!used.result.is_object()) return failed("Clip " + args[1] + " has no text to copy");
    Json a = answer("Copied", kCodeDone);
    a["copy"] = used.result.value("text", "");
    return ok(std::move(a));
}

Outcome delete_clip(Host& host, const std::vector<std::string>& args) {
    Numbered clip = numbered_clip(host, args);
    if (clip.problem) return *clip.problem;
    Outcome removed = host.call("delete", Json{{"ids", {clip.row.at("id")}}, {"byHand", true}});
    if (removed.error) return failed("Could not delete: " + *removed.error);
    return done("Deleted");
}

Outcome pin_clip(Host& host, const std::vector<std::string>& args, bool on) {
    Numbered clip = numbered_clip(host, args);
    if (clip.problem) return *clip.problem;
    Outcome pinned = host.call("pin", Json{{"id", clip.row.at("id")}, {"on", on}});
    if (pinned.error) return failed(std::string(on ? "Could not pin: " : "Could not unpin: ") + *pinned.error);
    return done(on ? "Pinned" : "Unpinned");
}

Outcome pause_capture(Host& host, const std::vector<std::string>& args) {
    if (args.size() > 2) return failed("pause takes at most a number of minutes: quillfern pause 30");
    if (args.size() == 1) {
        Outcome paused = host.call("setSetting", Json{{"key", "capturePaused"}, {"value", true}});
        if (paused.error) return failed("Could not pause: " + *paused.error);
        return done("Capture paused until you resume it (quillfern resume)");
    }
    // The pause itself caps very long ones.
    auto minutes = count_argument(args[1], 999'999'999);
    if (!minutes) return failed("pause takes a number of minutes from 1: quillfern pause 30");
    Outcome paused = host.call("pauseFor", Json{{"minutes", *minutes}});
    if (paused.error) return failed("Could not pause: " + *paused.error);
    return done("Capture paused for " + args[1] + (*minutes == 1 ? " minute" : " minutes"));
}

Outcome resume_capture(Host& host, const std::vector<std::string>& args) {
    if (args.size() > 1) return failed("resume takes nothing more: quillfern resume");
    Outcome resumed = host.call("setSetting", Json{{"key", "capturePaused"}, {"value", false}});
    if (resumed.error) return failed("Could not resume: " + *resumed.error);
    return done("Capture resumed");
}

Outcome count_clips(Host& host, const std::vector<std::string>& args) {
    if (args.size() > 1) return failed("count takes nothing more: quillfern count");
    Outcome count = host.call("count", Json::object());
    if (count.error) return failed("Could not count the clips: " + *count.error);
    return done(count.result.dump());
}

Outcome save_clip(Host& host, const std::vector<std::string>& args, const std::string& input) {
    if (args.size() > 1) return failed("save takes its text from standard input: echo hi | quillfern save");
    if (input.empty()) return failed("Nothing to save: pipe the text in (echo hi | quillfern save)");
    // A paused capture stores nothing; saying "Saved" then would be false.
    if (capture_paused(host)) return failed("Not saved: capture is paused (quillfern resume)");
    Outcome stored = host.call("copied", Json{{"text", input}});
    if (stored.error) return failed("Could not save: " + *stored.error);
    return done("Saved");
}

std::string trimmed_name(const std::string& name) {
    const size_t start = name.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return name.substr(start, name.find_last_not_of(" \t") - start + 1);
}

// `format <name>` is `recipe` with one name.
Outcome run_transforms(const std::vector<std::string>& args, const std::string& input) {
    const bool recipe = args[0] == "recipe";
    const std::string example = recipe ? "echo hi | quillfern recipe \"Trim whitespace,UPPERCASE\""
                                       : "echo hi | quillfern format \"Title Case\"";
    const std::string usage = recipe ? "recipe takes transform names separated by commas, in quotes: " + example
                                     : "format takes one transform name, in quotes when it has blanks: " + example;
    if (args.size() != 2) return failed(usage);
    std::vector<std::string> names;
    if (recipe) {
        for (size_t start = 0;;) {
            const size_t comma = args[1].find(',', start);
            names.push_back(trimmed_name(args[1].substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        names.push_back(trimmed_name(args[1]));
    }
    if (names.size() > kRecipeMaxSteps)
        return failed("A recipe runs at most " + std::to_string(kRecipeMaxSteps) + " transforms; this one names " +
                      std::to_string(names.size()));
    std::vector<std::string> titles;
    for (const std::string& name : names) {
        if (name.empty()) return failed(usage);
        auto title = find_transform(name);
        if (!title) return failed("Unknown transform: " + name + " (quillfern help lists them)");
        titles.push_back(*title);
    }
    if (input.empty()) return failed("Nothing to transform: pipe the text in (" + example + ")");
    static_assert(kRecipeMaxBytes == 8'000'000, "the answers below name the cap");
    if (input.size() > kRecipeMaxBytes)
        return failed("The text is longer than 8,000,000 bytes: nothing was transformed");
    // A transform that changes nothing passes the text on as it is.
    std::string text = input;
    for (size_t step = 0; step < titles.size(); ++step) {
        auto out = apply_transform(titles[step], text);
        if (!out) continue;
        if (out->size() > kRecipeMaxBytes)
            return failed("Step " + std::to_string(step + 1) + ", " + titles[step] +
                          ", would make the text longer than 8,000,000 bytes: nothing was transformed");
        text = std::move(*out);
    }
    return done(text);
}

Outcome handle_cli(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("args") || !params.at("args").is_array())
        return fail("cli needs args, a list of texts");
    std::vector<std::string> args;
    for (const Json& a : params.at("args")) {
        if (!a.is_string()) return fail("cli needs args, a list of texts");
        args.push_back(a.get<std::string>());
    }
    const std::string input = param_string(params, "input").value_or("");

    if (args.empty() || args[0] == "open") return ok(view_answer("all"));
    const std::string& verb = args[0];
    if (verb == "snippets" || verb == "emoji" || verb == "notes") return ok(view_answer(verb));
    if (verb == "help" || verb == "--help" || verb == "-h") return done(usage_text());
    if (verb == "list") return list_clips(host, args);
    if (verb == "search") return search_clips(host, args);
    if (verb == "copy") return copy_clip(host, args);
    if (verb == "delete") return delete_clip(host, args);
    if (verb == "pin" || verb == "unpin") return pin_clip(host, args, verb == "pin");
    if (verb == "pause") return pause_capture(host, args);
    if (verb == "resume") return resume_capture(host, args);
    if (verb == "count") return count_clips(host, args);
    if (verb == "save") return save_clip(host, args, input);
    if (verb == "format" || verb == "recipe") return run_transforms(args, input);
    return failed("Unknown command: " + verb + " (quillfern help lists them)");
}

}  // namespace

std::string cli_help_text() { return usage_text(); }

void register_cli_methods(MethodTable& table) { table.emplace("cli", handle_cli); }

}  // namespace qf::host
