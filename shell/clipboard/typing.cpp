// SPDX-License-Identifier: MIT
#include "clipboard/typing.h"

#include "gnome/gnome.h"
#include "common/log.h"
#include "common/utf8.h"

namespace qf {
namespace {

using Key = Input::Key;

// Sends the pending run of characters in pieces; answers false when Esc
// stopped it.
bool type_run(Input& input, Clock& clock, std::string& run) {
    // Esc is looked at before each piece, so a stop takes effect within one piece and leaves `run`
    // uncleared. An empty run answers true without looking at Esc.
    size_t start = 0;
    while (start < run.size()) {
        if (input.is_down(Key::Escape)) return false;
        const std::string_view rest = std::string_view(run).substr(start);
        // Pieces are measured in characters, not bytes, so none of several bytes is split between
        // two calls.
        const size_t end = start + first_chars_size(rest, kTypingPieceChars);
        (void)input.type_text(rest.substr(0, end - start));
        clock.sleep_for(kTypingGapMs);
        start = end;
    }
    run.clear();
    return true;
}

// Ordinary characters gather in `run`, which is typed out before each Tab or Return to keep the
// order: "a\tb" types a, clicks Tab, then types b.
void type_keys(Input& input, Clock& clock, const std::string& text) {
    std::string run;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Key special;
        if (c == '\t') {
            special = Key::Tab;
        } else if (c == '\n') {
            special = Key::Return;
        } else if (c == '\r') {
            special = Key::Return;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // one line end
        } else {
            run += c;
            continue;
        }
        if (!type_run(input, clock, run)) return;
        // Needed although type_run looks too: between two line ends in a row the run is empty, and
        // Esc would go unseen.
        if (input.is_down(Key::Escape)) return;
        (void)input.click(special);
        clock.sleep_for(kTypingGapMs);
    }
    (void)type_run(input, clock, run);
}

}  // namespace

// The end pause passes before `synthetic_input` is lowered, and `busy` is cleared last. The other
// way round, a new typing could start and have its flag lowered by this thread. Without an input
// device both are still cleared, so the next command can run.
void type_out_thread(const AppHandle& app, std::string text) {
    Clock& clock = *app->platform.clock;
    clock.sleep_for(kTypingStartMs);
    if (Input* input = app->platform.input) {
        app->synthetic_input.exchange(true);
        type_keys(*input, clock, text);
    }
    clock.sleep_for(kTypingEndMs);
    app->synthetic_input.exchange(false);
    app->feature<TypingOut>().busy.exchange(false);
}

Result<Json> command_type_out(const AppHandle& app, const CommandCaller&, const Json& args) {
    std::string text = args.value("text", std::string());
    if (text.empty()) return Json(nullptr);
    // Checked before `busy` is claimed, so that this refusal leaves nothing to undo.
    if (app->platform.environment && is_wayland(*app->platform.environment))
        return Error{std::string(kWaylandNoTyping)};
    // The exchange tests and claims in one step: of two commands at once, only one sees false.
    // From here on the typing thread has to clear it, or the branch below when no thread starts.
    if (app->feature<TypingOut>().busy.exchange(true)) return Error{std::string(kAlreadyTyping)};
    AppWindows* windows = app->platform.windows;
    if (windows && windows->window_exists("picker")) (void)windows->hide("picker");
    auto started = start_thread(*app, "typing", [app, text = std::move(text)]() mutable { type_out_thread(app, std::move(text)); });
    if (!started) {
        // No thread, no typing: leave the next command free to try.
        app->feature<TypingOut>().busy.exchange(false);
        log_line("paste", "cannot start the typing: " + started.error());
    }
    return Json(nullptr);
}

}  // namespace qf
