// SPDX-License-Identifier: MIT
#include "tray/tray_actions.h"

#include <limits>

#include "common/log.h"
#include "core/l10n.h"
#include "keys/hotkeys.h"
#include "keys/slots.h"
#include "windows/hud.h"

namespace qf {

namespace {

// Turns the id of a chosen status row into requests to the host, followed by a notice on the rows
// that have one. `handle_tray_action` matches the fixed ids and the two prefixes, and the requests
// built here go through `ask`, which answers an error when there is no host. The order and collect
// rows first ask for the stack's state and then send its opposite, so the change follows the host
// and not the label the user saw. No state is kept here between calls.
constexpr std::string_view kPausePrefix = "pause:";
// The colon keeps "slots:clear" out of this prefix, since its fifth character is "s".
constexpr std::string_view kSlotPrefix = "slot:";
constexpr uint64_t kFirstSlot = 1;
constexpr uint64_t kLastSlot = 9;

Result<Json> ask(const AppHandle& app, const char* method, Json params) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    return app->host->call(method, std::move(params));
}

// A field of the host's answer; null when the request failed or the answer
// is not an object.
Json field(const Result<Json>& reply, const char* key) {
    // A key that is not there gives null too, so callers can compare or type-check the result
    // without handling an error of their own.
    if (!reply || !reply.value().is_object()) return Json();
    auto it = reply.value().find(key);
    return it == reply.value().end() ? Json() : *it;
}

void log_failure(const std::string& id, std::string_view error) { log_line("tray", id + ": " + std::string(error)); }

std::string stack_shortcut_or_default(const AppHandle& app) {
    const std::optional<std::string> text = stack_next_shortcut_text(app);
    return text ? *text : localize("its shortcut");
}

// Only success matters; a failure is logged with the row's id.
bool request(const AppHandle& app, const std::string& id, const char* method, Json params) {
    auto reply = ask(app, method, std::move(params));
    if (!reply) log_failure(id, reply.error());
    return reply.ok();
}

}  // namespace

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
    // Drops one sign only: "++5" still fails at its second "+", and "+" alone is caught as empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because an unsigned overflow would wrap silently. With
        // `value` at 1844674407370955161, digit 5 gives the limit 1844674407370955161 and passes
        // as the largest 64-bit number; digit 6 gives 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Result<void> clear_slot(const AppHandle& app, uint64_t slot) {
    auto reply = ask(app, "slotClear", Json{{"slot", slot}});
    if (!reply) return Error{reply.error()};
    return {};
}

// Nothing is undone on an error, so the slots before the failing one stay cleared. A `first` above
// `last` sends no request and succeeds.
Result<void> clear_slots_in_range(const AppHandle& app, uint64_t first, uint64_t last) {
    for (uint64_t slot = first; slot <= last; ++slot) {
        if (auto cleared = clear_slot(app, slot); !cleared) return cleared;
        // Leaves before `++slot` can wrap to 0, which would keep the loop running forever when
        // `last` is the largest value.
        if (slot == std::numeric_limits<uint64_t>::max()) break;
    }
    return {};
}

void notify_localized(const AppHandle& app, std::string_view text) { spawn_hud_notice(app, localize(text)); }

void handle_tray_action(const AppHandle& app, const std::string& id) {
    // The two whole ids come before the prefix test: "pause:on" would otherwise be parsed as
    // minutes and dropped.
    if (id == "pause:resume") {
        request(app, id, "setSetting", Json{{"key", "capturePaused"}, {"value", false}});
    } else if (id == "pause:on") {
        request(app, id, "setSetting", Json{{"key", "capturePaused"}, {"value", true}});
    } else if (id.starts_with(kPausePrefix)) {
        // "pause:" alone, or letters after it, is no row of ours: dropped.
        if (auto minutes = parse_unsigned_decimal(std::string_view(id).substr(kPausePrefix.size())))
            request(app, id, "pauseFor", Json{{"minutes", *minutes}});
    } else if (id.starts_with(kSlotPrefix) && id.size() > kSlotPrefix.size()) {
        auto slot = parse_unsigned_decimal(std::string_view(id).substr(kSlotPrefix.size()));
        if (!slot) return;
        // The notices name the keys in force; without an answer, none.
        const Json keys = field(ask(app, "slots", Json::object()), "keys");
        save_to_slot(app, *slot, keys.is_string() ? keys.get<std::string>() : std::string("off"));
    } else if (id == "slots:clear") {
        if (auto cleared = clear_slots_in_range(app, kFirstSlot, kLastSlot); !cleared)
            log_failure(id, cleared.error());
        else
            notify_localized(app, "Cleared all slots");
    } else if (id == "stack:clear") {
        if (request(app, id, "stackClear", Json::object())) notify_localized(app, "Paste Stack cleared");
    } else if (id == "stack:order") {
        // Null, from a failed question, does not equal "fifo", so the row then asks for "fifo".
        const bool fifo = field(ask(app, "stack", Json::object()), "order") == Json("fifo");
        const char* next = fifo ? "lifo" : "fifo";
        // `fifo` is the order before the change, so its true branch names the new, newest-first
        // order.
        if (request(app, id, "setSetting", Json{{"key", "pasteStackOrder"}, {"value", next}}))
            notify_localized(app, fifo ? "Paste Stack: Stack (newest pastes first)"
                                       : "Paste Stack: Queue (oldest pastes first)");
    } else if (id == "stack:collect") {
        // Only a real boolean true counts as collecting; null leads to a request to start.
        const bool collecting = field(ask(app, "stack", Json::object()), "collecting") == Json(true);
        if (!request(app, id, "stackCollect", Json{{"on", !collecting}})) return;
        if (collecting)
            notify_localized(app, "Stopped collecting");
        else
            spawn_hud_notice(app, format_localized("Collecting: copy a few things, then %@ to paste them newest-first",
                                                   {stack_shortcut_or_default(app)}));
    }
}

}  // namespace qf
