// SPDX-License-Identifier: MIT
// Keyword expansion: a keyword that the user types in any application is
// erased and replaced by the text of a snippet.
//
// - The keyword table: the shell's copy of the host's keywords
//   (`load_keywords`), loaded at every switch-on and on `keywordsChanged`.
// - The listener: the switch (`start_keyword_listener`) that starts and stops
//   the keyboard hook and the expansion worker; the hook's handler
//   (`keyboard_hook_proc`) turns each key press into a KeyEvent (Char,
//   Boundary or Reset) and sends it down the key-event channel.
// - The worker (`expansion_worker`): keeps the last 48 characters typed,
//   looks for the longest keyword that ends them (`match_keyword_suffix`),
//   asks the host `expandKeyword` and either pastes the text over the keyword
//   or opens the drawer with `expand-snippet` for a snippet with fields, which
//   the page finishes with the command `paste_expansion`.
//
// The hook only watches, but keys typed right after a keyword would land
// inside or before its text, or fall to its Backspaces: from the keyword's
// last key the hook holds the keys that follow (KeyAction::Hold), the ones
// that slipped through first are erased with the keyword, and all of them go
// on, in order, once the application in front has read the pasted text.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/focused_field.h"
#include "keys/expansion_state.h"
#include "platform/keyboard_hook.h"

namespace qf {

// How many characters (Unicode scalar values) the typed buffer keeps.
inline constexpr size_t kTypedBufferChars = 48;
inline constexpr std::string_view kExpandSnippetEvent = "expand-snippet";
inline constexpr std::string_view kCannotListenLog = "cannot listen for keywords: ";
inline constexpr std::string_view kUnsureSlipLog =
    "keys typed right after the keyword changed the text: it was not expanded";
// Thread names, for the system's tools.
inline constexpr std::string_view kExpansionWorkerThreadName = "qf-expansion";

// The key that ended a word.
enum class Delimiter : uint8_t { Space, Tab, Enter };

// One key press as the worker sees it.
struct KeyEvent {
    enum class Kind : uint8_t { Char, Boundary, Reset };
    Kind kind = Kind::Reset;
    // For Char: a Unicode scalar value of the Basic Multilingual Plane that
    // is no control character and no space.
    char32_t character = 0;
    // For Boundary: which key it was.
    Delimiter delimiter = Delimiter::Space;

    static KeyEvent typed(char32_t c) { return {Kind::Char, c, Delimiter::Space}; }
    static KeyEvent boundary(Delimiter d) { return {Kind::Boundary, 0, d}; }
    static KeyEvent reset() { return {Kind::Reset, 0, Delimiter::Space}; }
    bool operator==(const KeyEvent&) const = default;
};

// --- The keyword table -------------------------------------------------------

// Reads the host's `keywords` answer: a JSON array whose elements are each an
// object with exactly-typed keys `id` (string), `keyword` (string) and
// `waitsForDelimiter` (boolean), other keys skipped, or an array of exactly
// those three values in that order. The first bad element fails the whole
// read with a text naming the element and the problem (a missing key by its
// name). Entries come back as they are: none dropped, trimmed or merged.
Result<std::vector<Keyword>> read_keywords(const Json& reply);

// Asks the host `keywords` and puts the answer in place of the table. On a
// failed call or an unreadable answer it writes "[expansion] <reason>" and
// the table stays as it was. Blocks on the host: never on the main thread.
// The host reader runs it on a thread of its own for every
// `keywordsChanged`, whether listening is on or off.
void load_keywords(const AppHandle& app);

// A copy of the table now.
std::vector<Keyword> keyword_table(App& app);

// --- Matching ----------------------------------------------------------------

// The longest keyword of the table whose `waitsForDelimiter` equals
// `waits_for_delimiter` and whose UTF-8 bytes end `buffer` (byte for byte: case
// and normalisation count); of equally long ones the later in the table.
// None when no keyword ends the buffer. Holds the table's read lock only for
// the scan.
std::optional<Keyword> match_keyword_suffix(App& app, std::string_view buffer, bool waits_for_delimiter);

// A keyword recognised in the typed keys, with the number of characters the
// application received for it: its own, plus the space, Tab or Enter that
// ended it when it waits for one. Enter typed nothing in a field of one
// line: the worker takes that one back when the focused field is known to be
// one (`erase_for_field`).
struct KeywordMatch {
    Keyword keyword;
    uint64_t erase = 0;
    bool ended_by_enter = false;
};

// The characters to erase for `match` in a field of the kind `lines`: one
// fewer than counted when Enter ended the keyword in a field of one line,
// otherwise as counted (an unknown field keeps the line break's one).
uint64_t erase_for_field(const KeywordMatch& match, FieldLines lines);

// The worker's typed buffer: the last kTypedBufferChars characters typed
// (held as UTF-8). It only changes with the events fed to it.
class TypedBuffer {
public:
    // Applies one event and answers the keyword it completes, if any:
    // - Char: appended (the oldest character goes past the limit), then the
    //   keywords that do not wait for a delimiter are tried;
    // - Boundary: the keywords that wait for one are tried on the buffer as it
    //   is, then the buffer is emptied;
    // - Reset: the buffer is emptied.
    // After a match the buffer is empty, so a keyword's characters never take
    // part in a later match.
    std::optional<KeywordMatch> feed(App& app, const KeyEvent& event);

    const std::string& text() const { return m_text; }

private:
    void clear();
    std::string m_text;
    size_t m_chars = 0;
};

// --- Listening ---------------------------------------------------------------

// What a key press means for expansion, or nothing for a key that neither
// adds to nor resets the buffer (modifiers alone, function keys, dead keys,
// characters outside the Basic Multilingual Plane). Modifiers are ignored;
// Tab and Enter end a word whatever is held; editing and navigation keys and
// Escape reset; so does any key while Ctrl, Alt or a Windows key is held
// (unless AltGr is); otherwise the character typed decides: a space ends a
// word, a control character resets, anything else is a Char. Whether the
// key was synthesized is not looked at here.
std::optional<KeyEvent> classify_key_down(const KeyDown& key);

// The hook's handler: a synthesized key, and any key while `synthetic_input`
// is set, gives no event; otherwise the classified event is sent (a send to a
// worker that has ended is dropped). Never waits.
void keyboard_hook_proc(const std::atomic<bool>& synthetic_input, const KeyDown& key,
                        ChannelSender<KeyEvent>& events);

// The hook's handler with the hold: keyboard_hook_proc, plus a copy of the
// worker's typed buffer (fed the same events, so it matches the same
// keywords), so that the keyword's last key asks the hook at once to hold
// the keys that follow; and, while a hold is asked for, the count of the
// characters typed by keys that slipped through before it took the keyboard
// (a slipped key that types no single character, such as Enter or Backspace,
// makes the count unsure). Runs on the hook's thread; never waits.
class KeyHoldHandler {
public:
    KeyHoldHandler(App& app, std::shared_ptr<ChannelSender<KeyEvent>> events, std::shared_ptr<KeyHoldState> hold);
    KeyAction operator()(const KeyDown& key);

private:
    App* m_app;
    std::shared_ptr<ChannelSender<KeyEvent>> m_events;
    std::shared_ptr<KeyHoldState> m_hold;
    std::shared_ptr<TypedBuffer> m_predicted;  // shared: the hook copies its handler
};

// Ends `hold` if it is on: the held keys go on (with `resend_slipped`, the
// slipped ones first, once the caller has erased them).
void end_key_hold(KeyHoldState& hold, bool resend_slipped);

// Switches listening: stops the running hook (waiting for its thread to end,
// so two hooks never see the same keys) and, with `on`, reloads the keyword
// table and starts a new hook, key-event channel and worker. A hook the
// system refuses writes "[expansion] cannot listen for keywords: <reason>"
// and leaves listening off. Calls are serialised; each blocks on the host.
// The host reader runs it on a thread of its own for every `expansionChanged`.
void start_keyword_listener(const AppHandle& app, bool on);

// The worker's body: handles each key event in turn, including the expansion
// it leads to, until the channel is closed and empty.
// With `hold`, the hold the hook's handler asked for at an event is handed
// to that event's expansion, or ended when the event expands nothing here.
void expansion_worker(AppHandle app, ChannelReceiver<KeyEvent> events, std::shared_ptr<KeyHoldState> hold = nullptr);

// Acts on one recognised keyword: nothing while the drawer is visible;
// otherwise, for a keyword ended by Enter, asks the platform what kind of
// field has the focus (`erase_for_field`), then asks the host
// `expandKeyword` and pastes its text over the keyword, or shows the drawer
// and sends it `expand-snippet` when the snippet has fields to fill in.
// With `hold` (the keys held since the keyword): the text is pasted through
// it; the hold ends on every way out, before the drawer shows, and without
// expanding when keys that slipped through changed the text in a way that
// cannot be counted.
void expand_keyword(const AppHandle& app, const KeywordMatch& match, KeyHoldState* hold = nullptr);

// --- The page command ----------------------------------------------------------

// `paste_expansion` {text, erase}: hides the drawer and, from a thread of its
// own, pastes `text` over the `erase` characters just typed; answers null at
// once. `erase` may be at most what the expansion waiting for the page typed
// (its keyword and the key that ended it, 0 when none waits); a larger one
// fails before anything happens. A paste ends the wait.
Result<Json> command_paste_expansion(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
