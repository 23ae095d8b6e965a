// SPDX-License-Identifier: MIT
// The `cli` method: the verbs a second start of the program sends through the
// running shell (`quillfern <verb> ...`). The shell handles deep links and
// its own GNOME verbs itself; everything else arrives here. The answer's
// `out` is printed by the client, `code` becomes its exit status, and `view`
// tells the shell which window to open.
#include <string>
#include <vector>

#include "host.h"

namespace qf::host {
namespace {

constexpr int kCodeDone = 0;
constexpr int kCodeFailed = 1;
constexpr int kListDefaultCount = 20;
constexpr int kListMaxCount = 1000;
// One line per clip: longer previews are cut so the list stays readable.
constexpr size_t kListLineChars = 100;

constexpr const char* kHelp =
    "Usage: quillfern [verb]\n"
    "  (no verb)   open the clipboard drawer\n"
    "  open        open the clipboard drawer\n"
    "  snippets    open the drawer on the snippets\n"
    "  emoji       open the drawer on the emoji\n"
    "  notes       open the Notes window\n"
    "  list [n]    print the n latest clips, newest first (20 unless told)\n"
    "  save        save the text piped in as a clip (echo hi | quillfern save)\n"
    "  help        show this list\n"
    "Links: quillfern://open, quillfern://emoji, quillfern://notes, quillfern://snippets, "
    "quillfern://search/<words>";

Json answer(std::string out, int code) { return Json{{"out", std::move(out)}, {"code", code}}; }

Json view_answer(const std::string& view) {
    Json a = answer("", kCodeDone);
    a["view"] = view;
    return a;
}

// `text` on one line: line breaks and tabs become blanks, cut to the line
// length on a character boundary.
std::string one_line(const std::string& text) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            if (chars == kListLineChars) {
                out += "\u2026";
                break;
            }
            ++chars;
        }
        out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : text[i]);
    }
    return out;
}

Outcome list_clips(Host& host, const std::vector<std::string>& args) {
    int count = kListDefaultCount;
    if (args.size() > 2) return ok(answer("list takes at most one number: quillfern list 50", kCodeFailed));
    if (args.size() == 2) {
        const std::string& n = args[1];
        const bool digits = !n.empty() && n.size() <= 4 && n.find_first_not_of("0123456789") == std::string::npos;
        count = digits ? std::stoi(n) : 0;
        if (count < 1 || count > kListMaxCount)
            return ok(answer("list takes a number from 1 to " + std::to_string(kListMaxCount), kCodeFailed));
    }
    Outcome rows = host.call("page", Json{{"query", ""}, {"limit", count}});
    if (rows.error) return ok(answer("Could not read the history: " + *rows.error, kCodeFailed));
    std::string out;
    for (const Json& row : rows.result) {
        if (!out.empty()) out.push_back('\n');
        out += one_line(row.value("preview", std::string()));
    }
    return ok(answer(out, kCodeDone));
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
    if (verb == "help" || verb == "--help" || verb == "-h") return ok(answer(kHelp, kCodeDone));
    if (verb == "list") return list_clips(host, args);
    if (verb == "save") {
        if (args.size() > 1) return ok(answer("save takes its text from standard input: echo hi | quillfern save", kCodeFailed));
        if (input.empty()) return ok(answer("Nothing to save: pipe the text in (echo hi | quillfern save)", kCodeFailed));
        Outcome stored = host.call("copied", Json{{"text", input}});
        if (stored.error) return ok(answer("Could not save: " + *stored.error, kCodeFailed));
        return ok(answer("Saved", kCodeDone));
    }
    return ok(answer("Unknown command: " + verb + " (quillfern help lists them)", kCodeFailed));
}

}  // namespace

void register_cli_methods(MethodTable& table) { table.emplace("cli", handle_cli); }

}  // namespace qf::host
