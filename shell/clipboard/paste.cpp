// SPDX-License-Identifier: MIT
#include "clipboard/paste.h"

#include <algorithm>

#include "gnome/gnome.h"
#include "clipboard/reading.h"
#include "clipboard/writes.h"
#include "common/log.h"
#include "core/l10n.h"
#include "windows/hud.h"

namespace qf {
namespace {

using Key = Input::Key;

Clock& clock_of(const AppHandle& app) { return *app->platform.clock; }

// The result of the hide is dropped, so a picker that is missing or won't hide never stops the
// paste that follows.
void hide_picker(const AppHandle& app) {
    AppWindows* windows = app->platform.windows;
    if (windows && windows->window_exists("picker")) (void)windows->hide("picker");
}

// When the thread cannot start, `fn` is dropped and only the log tells of it: the caller gets no
// result, so a command that spawned its paste still answers success.
void spawn(const AppHandle& app, std::string_view what, std::function<void()> fn) {
    if (auto started = start_thread(*app, what, std::move(fn)); !started)
        log_line("paste", "cannot start a thread: " + started.error());
}

void notice_thread(const AppHandle& app, std::string_view text) { spawn_hud_notice(app, localize(text)); }

// Ctrl, the key that types "v", Ctrl up; failures of single keys are ignored.
void send_ctrl_v(Input& input) {
    (void)input.press(Key::Control);
    (void)input.click_character(U'v');
    (void)input.release(Key::Control);
}

}  // namespace

// A command that names no `seconds` passes 0 here and so gets kSecretMinSeconds.
uint64_t clamp_secret_seconds(uint64_t seconds) { return std::clamp(seconds, kSecretMinSeconds, kSecretMaxSeconds); }

void paste_keys_thread(const AppHandle& app) {
    clock_of(app).sleep_for(kPasteDelayMs);
    if (Input* input = app->platform.input) send_ctrl_v(*input);
}

void gnome_paste_thread(const AppHandle& app) {
    clock_of(app).sleep_for(kPasteDelayMs);
    // Starts as an error, so a missing process runner ends in the same log line as a call that
    // failed or exited non-zero.
    Result<int> ran = Error{"no process runner"};
    if (Process* process = app->platform.process)
        ran = process->run_quietly({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                    "/com/quillfernapp/Shell", "--method", "com.quillfernapp.Shell1.Paste"});
    if (!ran || ran.value() != 0) log_line("paste", kGnomePasteFailedLog);
}

// Returns at once: the pause before the paste runs on the spawned thread, not on the caller's.
void paste_now(const AppHandle& app) {
    if (gnome_extension_connected(*app)) spawn(app, "gnome paste", [app] { gnome_paste_thread(app); });
    else spawn(app, "paste keys", [app] { paste_keys_thread(app); });
}

// Without an Input this answers false, so the loops that wait for a release end at once instead of
// running to their deadline.
bool hotkey_modifiers_down(const AppHandle& app) {
    Input* input = app->platform.input;
    if (!input) return false;
    for (Key key : {Key::Control, Key::Alt, Key::Shift, Key::LeftMeta, Key::RightMeta})
        if (input->is_down(key)) return true;
    return false;
}

// False only when `held` itself is still down at the deadline; the paste is then given up.
// Modifiers that outlast the wait still give true, because paste_after_keys_up can release them
// itself.
bool wait_for_shortcut_keys(const AppHandle& app, const std::optional<KeyCombo>& held) {
    if (gnome_extension_connected(*app)) return true;
    Input* input = app->platform.input;
    const auto key_down = [&] { return held && input && input->is_down(*held); };
    Clock& clock = clock_of(app);
    const Clock::Instant deadline = clock.now() + kReleaseWaitMs;
    while ((hotkey_modifiers_down(app) || key_down()) && clock.now() < deadline) clock.sleep_for(kReleasePollMs);
    if (key_down()) {
        log_line("paste", kKeyStillHeldLog);
        return false;
    }
    return true;
}

// Blocks its thread. Its deadline is counted afresh, so after wait_for_shortcut_keys the two waits
// can add up to twice kReleaseWaitMs, plus the pauses.
void paste_after_keys_up(const AppHandle& app, const std::optional<KeyCombo>& held) {
    if (gnome_extension_connected(*app)) {
        gnome_paste_thread(app);
        return;
    }
    Input* input = app->platform.input;
    const auto keys_down = [&] { return hotkey_modifiers_down(app) || (held && input && input->is_down(*held)); };
    Clock& clock = clock_of(app);
    const Clock::Instant deadline = clock.now() + kReleaseWaitMs;
    // Looked at before the pause, to tell modifiers that were never let go from a new press. The
    // former skip the loop and are released by force below; the latter are waited out.
    const bool still_down = hotkey_modifiers_down(app);
    clock.sleep_for(kAfterReleaseMs);
    // Keys that went down during the pause are a new press (the next stack
    // press, 50 ms after this one): its grab would swallow the Ctrl+V.
    bool modifiers_held = still_down;
    if (!still_down) {
        while (input && clock.now() < deadline) {
            if (keys_down()) {
                while (keys_down() && clock.now() < deadline) clock.sleep_for(kReleasePollMs);
                // The pause is followed by a fresh look at the keys, since yet another press may
                // have begun during it.
                clock.sleep_for(kAfterReleaseMs);
                continue;
            }
            // The look at the keys and the Ctrl+V go out as one: a press
            // between them would still meet the Ctrl+V.
            auto sent = input->paste_unless_held(held);
            // An error ends the paste for good. A plain false means that nothing was sent because
            // keys were down, and the loop looks again until the deadline.
            if (!sent) {
                log_line("paste", sent.error());
                return;
            }
            if (sent.value()) return;
        }
        // Reached once the deadline has passed without a paste. The modifiers are read again
        // because the earlier look is out of date by now; the Ctrl+V then goes out in any case.
        modifiers_held = hotkey_modifiers_down(app);
    }
    if (!input) return;
    if (modifiers_held) {
        // A held Alt or Meta would turn Ctrl+V into another shortcut.
        for (Key key : {Key::Alt, Key::Shift, Key::LeftMeta}) (void)input->release(key);
    }
    send_ctrl_v(*input);
}

void paste_when_keys_released(const AppHandle& app, std::optional<KeyCombo> held) {
    if (gnome_extension_connected(*app)) {
        paste_now(app);
        return;
    }
    // The lambda holds its own copies of `app` and `held`, since it outlives this call.
    spawn(app, "paste keys", [app, held] {
        if (wait_for_shortcut_keys(app, held)) paste_after_keys_up(app, held);
    });
}

Result<Json> command_paste(const AppHandle& app, const CommandCaller&, const Json& args) {
    hide_picker(app);
    // Written before any paste is started: a failed write returns here, so the old clipboard
    // content is never pasted in its place.
    auto written = write_clipboard(app, args.value("text", std::string()), optional_picture_arg(args),
                                   optional_files_arg(args));
    if (!written) return Error{written.error()};
    // An absent or null `direct` pastes.
    auto direct = args.find("direct");
    // Only a boolean false turns the paste off; a `direct` of 0 or "no" still pastes.
    if (direct == args.end() || !direct->is_boolean() || direct->get<bool>()) paste_now(app);
    else spawn(app, "notice", [app] { notice_thread(app, kCopiedNotice); });
    return Json(nullptr);
}

Result<Json> command_copy_secret(const AppHandle& app, const CommandCaller&, const Json& args) {
    const bool paste = args.value("paste", false);
    if (paste) hide_picker(app);
    std::string text = args.value("text", std::string());
    Clipboard::Exclusions exclusions;
    exclusions.monitors = true;
    auto written = set_clipboard_text_excluded(app, text, exclusions);
    if (!written) return Error{written.error()};
    const uint64_t seconds = clamp_secret_seconds(args.value("seconds", uint64_t{0}));
    // `text` is moved into the thread and must not be used below. The clearing is set going
    // whether or not the secret is also pasted.
    spawn(app, "clipboard clear", [app, text = std::move(text), seconds]() mutable { clear_clipboard_later(app, std::move(text), seconds); });
    if (paste) {
        auto direct = args.find("direct");
        if (direct == args.end() || !direct->is_boolean() || direct->get<bool>()) paste_now(app);
        else spawn(app, "notice", [app] { notice_thread(app, kCopiedSecretNotice); });
    }
    return Json(nullptr);
}

void paste_over_keyword(const AppHandle& app, const std::string& text, uint64_t erase, const HeldKeys* held) {
    Clock& clock = clock_of(app);
    Clipboard* clipboard = app->platform.clipboard;
    Input* input = app->platform.input;
    if (!clipboard || !input) return;

    // The earlier text, and whether it was private: a private text goes back
    // with its marker, and never to the host in clear.
    std::optional<std::string> earlier;
    // Asked before the expansion is written, which replaces the earlier copy and its marker.
    const bool earlier_private = clipboard_is_private(*clipboard);
    if (auto read = clipboard->read_text()) earlier = std::move(read.value());

    // Stays set while keys are sent, so each return before the reset further down has to clear it
    // first.
    app->synthetic_input.exchange(true);
    bool pasted = false;
    bool skipped = false;
    if (held) {
        // Written first, so a failed write leaves the keyword and the held
        // keys as they were typed.
        if (auto written = set_clipboard_text(app, text); !written) {
            app->synthetic_input.exchange(false);
            held->end(false);
            log_line("expansion", written.error());
            return;
        }
        // Counted after the write and before the paste, so a higher count later means that someone
        // read the clipboard since.
        const uint64_t reads = clipboard->reads_served();
        clock.sleep_for(kBeforeExpansionPasteMs);
        // With an `erase` of 5 and 2 slipped, 7 are asked for.
        if (held->paste(erase + held->slipped)) {
            // Typed before the application has the text, the held keys would
            // land ahead of it.
            const Clock::Instant limit = clock.now() + kPasteReadWaitMs;
            while (clipboard->reads_served() == reads && clock.now() < limit) clock.sleep_for(kPasteReadPollMs);
            held->end(true);
            pasted = true;
        } else {
            held->end(false);
            // Erasing from the end now would take the keys typed after the
            // keyword, not the keyword: the text stays as typed.
            if (held->keys_after) {
                log_line("expansion", kHoldGoneLog);
                // Skips the typing but not the restore below, as the expansion already sits on the
                // clipboard.
                skipped = true;
            }
        }
    }
    if (!pasted && !skipped) {
        for (uint64_t i = 0; i < erase; ++i) {
            (void)input->click(Key::Backspace);
            clock.sleep_for(kBackspaceGapMs);
        }
        // With `held` the text was written above, before the hold was tried.
        if (!held) {
            if (auto written = set_clipboard_text(app, text); !written) {
                app->synthetic_input.exchange(false);
                log_line("expansion", written.error());
                return;
            }
        }
        clock.sleep_for(kBeforeExpansionPasteMs);
        send_ctrl_v(*input);
    }
    clock.sleep_for(kAfterExpansionPasteMs);
    app->synthetic_input.exchange(false);
    // The application may read the clipboard well after the Ctrl+V; restoring too early would
    // paste the earlier text instead.
    clock.sleep_for(kBeforeRestoreMs);

    auto now = clipboard->read_text();
    if (!now || now.value() != text) return;  // the user copied meanwhile
    // An earlier read that failed leaves nothing to put back, so the expansion is cleared rather
    // than left behind.
    if (!earlier || earlier->empty()) {
        (void)clear_clipboard(app);
        return;
    }
    Clipboard::Exclusions exclusions;
    if (earlier_private) {
        exclusions.monitors = true;
    } else if (app->host) {
        (void)app->host->call("ownWrite", Json{{"text", *earlier}});
    }
    if (auto restored = set_clipboard_text_excluded(app, *earlier, exclusions); !restored)
        log_line("expansion", restored.error());
}

// Passes no held keys, so the keyword is erased with Backspaces.
void paste_expansion_thread(const AppHandle& app, std::string text, uint64_t erase) {
    clock_of(app).sleep_for(kExpansionStartMs);
    paste_over_keyword(app, text, erase);
}

}  // namespace qf
