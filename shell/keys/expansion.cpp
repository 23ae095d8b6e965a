// SPDX-License-Identifier: MIT
// The keyword table, matching, the expansion worker and the paste-expansion
// command. The listening side (the switch and the hook's handler) is in
// expansion_listener.cpp.
#include "keys/expansion.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "clipboard/paste.h"
#include "clipboard/reading.h"
#include "common/log.h"
#include "common/threads.h"
#include "common/utf8.h"
#include "windows/drawer.h"

namespace qf {
namespace {

constexpr std::array<const char*, 3> kKeywordFields = {"id", "keyword", "waitsForDelimiter"};

// Field `index` of a keyword entry from `v`, or why it cannot be.
Result<void> read_field(Keyword& into, size_t index, const Json& v, const std::string& where) {
    const bool is_text = index < 2;
    if (is_text ? !v.is_string() : !v.is_boolean()) {
        return Error{where + ": `" + kKeywordFields[index] + "` is " + json_kind(v) + ", not " +
                     (is_text ? "a string" : "a boolean")};
    }
    if (index == 0) into.id = v.get<std::string>();
    else if (index == 1) into.keyword = v.get<std::string>();
    else into.waitsForDelimiter = v.get<bool>();
    return {};
}

// The clipboard's text for `expandKeyword`: empty when it holds none, cannot
// be read, or holds a copy marked private (a password must not reach the
// host in clear just because a keyword was typed).
std::string clipboard_text_for_host(App& app) {
    Clipboard* clipboard = app.platform.clipboard;
    if (!clipboard || clipboard_is_private(*clipboard)) return "";
    auto text = clipboard->read_text();
    return text ? std::move(text.value()) : std::string();
}

}  // namespace

// --- The keyword table ---------------------------------------------------------

Result<std::vector<Keyword>> read_keywords(const Json& reply) {
    if (!reply.is_array()) return Error{"the keyword list is " + json_kind(reply) + ", not a list"};
    std::vector<Keyword> entries;
    entries.reserve(reply.size());
    for (size_t i = 0; i < reply.size(); ++i) {
        const Json& element = reply[i];
        const std::string where = "keyword entry " + std::to_string(i + 1);
        Keyword entry;
        if (element.is_array()) {
            if (element.size() != kKeywordFields.size())
                return Error{where + " is a list of " + std::to_string(element.size()) + " values, not 3"};
            for (size_t f = 0; f < kKeywordFields.size(); ++f)
                if (auto read = read_field(entry, f, element[f], where); !read) return Error{read.error()};
        } else if (element.is_object()) {
            for (size_t f = 0; f < kKeywordFields.size(); ++f) {
                auto it = element.find(kKeywordFields[f]);
                if (it == element.end()) return Error{where + " has no `" + kKeywordFields[f] + "`"};
                if (auto read = read_field(entry, f, *it, where); !read) return Error{read.error()};
            }
        } else {
            return Error{where + " is " + json_kind(element) + ", not an object"};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void load_keywords(const AppHandle& app) {
    if (!app->host) {
        log_line("expansion", "The host process is not running: no host link");
        return;
    }
    auto reply = app->host->call("keywords", Json::object());
    if (!reply) {
        log_line("expansion", reply.error());
        return;
    }
    auto read = read_keywords(reply.value());
    if (!read) {
        log_line("expansion", read.error());
        return;
    }
    std::unique_lock lock(app->feature<ExpansionState>().table_mutex);
    app->feature<ExpansionState>().table = std::move(read.value());
}

std::vector<Keyword> keyword_table(App& app) {
    std::shared_lock lock(app.feature<ExpansionState>().table_mutex);
    return app.feature<ExpansionState>().table;
}

// --- Matching --------------------------------------------------------------------

std::optional<Keyword> match_keyword_suffix(App& app, std::string_view buffer, bool waits_for_delimiter) {
    std::shared_lock lock(app.feature<ExpansionState>().table_mutex);
    const Keyword* winner = nullptr;
    size_t winner_chars = 0;
    for (const Keyword& entry : app.feature<ExpansionState>().table) {
        if (entry.waitsForDelimiter != waits_for_delimiter || !buffer.ends_with(entry.keyword)) continue;
        // Characters are counted only for candidates; `>=` lets the later of
        // two equal keywords win.
        const size_t chars = count_chars(entry.keyword);
        if (!winner || chars >= winner_chars) {
            winner = &entry;
            winner_chars = chars;
        }
    }
    if (!winner) return std::nullopt;
    return *winner;
}

void TypedBuffer::clear() {
    m_text.clear();
    m_chars = 0;
}

std::optional<KeywordMatch> TypedBuffer::feed(App& app, const KeyEvent& event) {
    std::optional<Keyword> found;
    bool at_boundary = false;
    bool at_enter = false;
    switch (event.kind) {
        case KeyEvent::Kind::Char:
            append_utf8(m_text, event.character);
            if (++m_chars > kTypedBufferChars) {
                m_text.erase(0, first_chars_size(m_text, 1));
                --m_chars;
            }
            found = match_keyword_suffix(app, m_text, false);
            break;
        case KeyEvent::Kind::Boundary:
            found = match_keyword_suffix(app, m_text, true);
            at_boundary = true;
            at_enter = event.delimiter == Delimiter::Enter;
            clear();
            break;
        case KeyEvent::Kind::Reset:
            clear();
            break;
    }
    if (!found) return std::nullopt;
    clear();
    const uint64_t erase = count_chars(found->keyword) + (at_boundary ? 1 : 0);
    return KeywordMatch{std::move(*found), erase, at_enter};
}

uint64_t erase_for_field(const KeywordMatch& match, FieldLines lines) {
    if (match.ended_by_enter && lines == FieldLines::Single && match.erase > 0) return match.erase - 1;
    return match.erase;
}

// --- The worker ------------------------------------------------------------------

void expand_keyword(const AppHandle& app, const KeywordMatch& match, KeyHoldState* hold) {
    // The held keys go on whatever becomes of the expansion.
    struct EndsHold {
        KeyHoldState* hold;
        ~EndsHold() {
            if (hold) end_key_hold(*hold, false);
        }
    } ends{hold};
    AppWindows* windows = app->platform.windows;
    PageBridge* pages = app->platform.pages;
    // A drawer that cannot say whether it shows counts as hidden.
    if (windows) {
        if (auto visible = windows->is_visible(kPickerLabel); visible && visible.value()) return;
    }
    // Asked at once: the field the Enter went to is still the focused one
    // (the host's answer may take a while). Only Enter needs the answer.
    FocusedField* field = app->platform.focused_field;
    const uint64_t erase =
        erase_for_field(match, match.ended_by_enter && field ? field->focused_field_lines() : FieldLines::Unknown);
    const std::string& id = match.keyword.id;
    const std::string clipboard = clipboard_text_for_host(*app);
    if (!app->host) return;
    auto reply = app->host->call("expandKeyword", Json{{"id", id}, {"clipboard", clipboard}});
    if (!reply) {
        log_line("expansion", reply.error());
        return;
    }
    const Json& answer = reply.value();
    if (auto text = json_string(answer, "text"); text && !text->empty()) {
        if (!hold) {
            paste_over_keyword(app, *text, erase);
            return;
        }
        HeldKeys held;
        {
            std::lock_guard lock(hold->mutex);
            if (hold->unsure) {
                // Erasing as many characters as were typed would not take
                // back what such a key did: the text stays as typed.
                log_line("expansion", kUnsureSlipLog);
                return;
            }
            held.slipped = hold->slipped;
            held.keys_after = hold->after > 0;
        }
        held.paste = [hold](uint64_t backspaces) -> Result<void> {
            std::lock_guard use(hold->use_mutex);
            if (!hold->listening) return Error{"the keyboard listener has stopped"};
            return hold->listening->paste_in_hold(backspaces);
        };
        held.end = [hold](bool resend_slipped) { end_key_hold(*hold, resend_slipped); };
        paste_over_keyword(app, *text, erase, &held);
        return;
    }
    if (json_bool(answer, "fields").value_or(false)) {
        // The drawer takes the keys from here: the held ones go on first.
        if (hold) end_key_hold(*hold, false);
        show_picker(app, std::nullopt);
        if (!pages) return;
        // Soon after the start the drawer's page may still be loading, and
        // an event it does not listen to yet is lost with the typed keyword.
        bool timed_out = false;
        (void)wait_for_picker_listening(app, kExpandSnippetEvent, kPageListenWait, [] { return true; }, &timed_out);
        if (timed_out) {
            log_line("expansion", "the drawer's page did not listen for the snippet in time");
            return;
        }
        {
            ExpansionState& state = app->feature<ExpansionState>();
            std::lock_guard lock(state.pending_mutex);
            state.pending_erase = erase;
        }
        (void)pages->emit_to(kPickerLabel, kExpandSnippetEvent, Json{{"id", id}, {"erase", erase}});
    }
}

void expansion_worker(AppHandle app, ChannelReceiver<KeyEvent> events, std::shared_ptr<KeyHoldState> hold) {
    name_this_thread(kExpansionWorkerThreadName);
    TypedBuffer buffer;
    uint64_t received = 0;
    while (std::optional<KeyEvent> event = events.receive()) {
        ++received;
        bool held_here = false;
        if (hold) {
            std::lock_guard lock(hold->mutex);
            held_here = hold->on && hold->began_at == received;
        }
        if (auto match = buffer.feed(*app, *event)) expand_keyword(app, *match, held_here ? hold.get() : nullptr);
        else if (held_here) end_key_hold(*hold, false);  // the table changed in between
    }
}

// --- The page command --------------------------------------------------------------

Result<Json> command_paste_expansion(const AppHandle& app, const CommandCaller&, const Json& args) {
    std::string text = args.at("text").get<std::string>();
    const uint64_t erase = json_uint(args, "erase").value_or(0);
    {
        // A page sends Backspaces into whatever application is in front: no
        // more than the expansion it finishes typed there, and only once.
        ExpansionState& state = app->feature<ExpansionState>();
        std::lock_guard lock(state.pending_mutex);
        const uint64_t typed = state.pending_erase.value_or(0);
        if (erase > typed)
            return Error{"The erase count " + std::to_string(erase) + " is more than the expansion typed (" +
                         std::to_string(typed) + ")"};
        state.pending_erase.reset();
    }
    hide_picker(app);
    if (auto started = start_thread(*app, "expansion paste", [app, text = std::move(text), erase]() mutable {
            paste_expansion_thread(app, std::move(text), erase);
        });
        !started) {
        log_line("expansion", started.error());
    }
    return Json(nullptr);
}

}  // namespace qf
