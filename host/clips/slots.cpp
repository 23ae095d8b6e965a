// SPDX-License-Identifier: MIT
// The nine clipboard slots: one text each, kept across runs, saved and read
// by slot number. `slots` also answers the slot keys in force, which only the
// shell's report (`setSlotKeysActive`) tells: the shell registers the keys,
// the host only writes the user's choice (`slotKeys`) down.
#include "clips/slots.h"

#include <vector>

#include "protocol/host.h"
#include "settings/settings.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

constexpr int64_t kFirstSlot = 1;
constexpr int64_t kLastSlot = 9;
// A slot is for a text to paste again and again, not for a whole file.
constexpr size_t kSlotMaxChars = 100'000;
constexpr size_t kSlotPreviewChars = 120;
constexpr const char* kTooLong = "too_long";
constexpr const char* kEmptyText = "empty_clipboard";
// What a masked slot shows in place of its text, wherever a preview is drawn.
constexpr const char* kMaskedPreview = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The shell's last report of its slot keys (setSlotKeysActive); null before
// the first.
struct SlotKeysReport {
    Json report;
};

// The slot named by the params, or the error to answer.
std::optional<int64_t> read_slot(const Json& params, const char* method, std::string& problem) {
    if (!params.is_object() || !params.contains("slot")) {
        problem = std::string(method) + " needs a slot number";
        return std::nullopt;
    }
    auto slot = param_int(params, "slot");
    if (!slot) {
        problem = std::string(method) + " needs the slot as a whole number";
        return std::nullopt;
    }
    if (*slot < kFirstSlot || *slot > kLastSlot) {
        problem = "There is no slot " + std::to_string(*slot) + ": slots are numbered 1 to 9";
        return std::nullopt;
    }
    return slot;
}

std::optional<std::string> slot_text(Host& host, int64_t slot) {
    Stmt stmt(host.db().handle(), "SELECT text FROM slots WHERE slot = ?");
    stmt.bind(1, slot);
    if (!stmt.step()) return std::nullopt;
    return stmt.text_at(0);
}

// The keys in force: only a scheme that registers keys counts; a report of
// any other text means none were registered.
std::string keys_in_force(const Json& report) {
    if (!report.is_object()) return "off";
    const std::string mode = param_string(report, "mode").value_or("off");
    return mode == "ctrlAlt" || mode == "ctrlShift" ? mode : "off";
}

Json slot_view(Host& host) {
    const Json& report = host.state<SlotKeysReport>().report;
    const Json chosen = setting_value(host, "slotKeys");
    Json view = {
        {"keys", keys_in_force(report)},
        {"chosen", chosen.is_string() ? chosen : Json(nullptr)},
        {"altGrClash", report.is_object() && report.value("altGrClash", false)},
        {"taken", report.is_object() ? report.at("taken") : Json::array()},
    };
    // While sensitive content is masked, a slot holding a secret-looking text
    // never hands that text out as its preview: the tray shows the preview.
    const bool mask = setting_value(host, "maskSensitive") == Json(true);
    Json slots = Json::array();
    for (int64_t slot = kFirstSlot; slot <= kLastSlot; ++slot) {
        auto text = slot_text(host, slot);
        const bool masked = mask && text && looks_sensitive(*text);
        Json preview = nullptr;
        if (masked) {
            preview = kMaskedPreview;
        } else if (text) {
            preview = first_chars(*text, kSlotPreviewChars);
        }
        slots.push_back({
            {"slot", slot},
            {"preview", std::move(preview)},
            {"masked", masked},
            {"chars", text ? count_chars(*text) : 0},
        });
    }
    view["slots"] = std::move(slots);
    return view;
}

Outcome handle_slots(Host& host, const Json&) { return ok(slot_view(host)); }

Outcome handle_slot_save(Host& host, const Json& params) {
    std::string problem;
    auto slot = read_slot(params, "slotSave", problem);
    if (!slot) return fail(problem);
    auto text = param_string(params, "text");
    if (!text) return fail("slotSave needs a text");
    if (text->empty()) return fail(kEmptyText);
    if (count_chars(*text) > kSlotMaxChars) return fail(kTooLong);
    Stmt stmt(host.db().handle(),
              "INSERT INTO slots(slot, text, saved_ms) VALUES (?, ?, ?) "
              "ON CONFLICT(slot) DO UPDATE SET text = excluded.text, saved_ms = excluded.saved_ms");
    stmt.bind(1, *slot).bind(2, *text).bind(3, host.now_ms()).step();
    host.emit("slotsChanged");
    return ok(slot_view(host));
}

Outcome handle_slot_text(Host& host, const Json& params) {
    std::string problem;
    auto slot = read_slot(params, "slotText", problem);
    if (!slot) return fail(problem);
    auto text = slot_text(host, *slot);
    return ok(text ? Json(*text) : Json(nullptr));
}

Outcome handle_slot_clear(Host& host, const Json& params) {
    std::string problem;
    auto slot = read_slot(params, "slotClear", problem);
    if (!slot) return fail(problem);
    Stmt stmt(host.db().handle(), "DELETE FROM slots WHERE slot = ?");
    stmt.bind(1, *slot).step();
    if (host.db().changes() > 0) host.emit("slotsChanged");
    return ok(slot_view(host));
}

// The shell's report. It changes what `slots` answers, so a change is
// announced as `slotsChanged` and never as `slotKeysChanged`: that event makes
// the shell register its keys and report again.
Outcome handle_set_slot_keys_active(Host& host, const Json& params) {
    auto mode = param_string(params, "mode");
    if (!mode) return fail("setSlotKeysActive needs the mode as a text");
    auto clash = param_bool(params, "altGrClash");
    if (!clash) return fail("setSlotKeysActive needs altGrClash as true or false");
    if (!params.contains("taken") || !params.at("taken").is_array())
        return fail("setSlotKeysActive needs taken as a list of slot numbers");
    Json taken = Json::array();
    for (const Json& slot : params.at("taken")) {
        if (!slot.is_number_integer() || slot.get<int64_t>() < 0)
            return fail("setSlotKeysActive needs taken as a list of slot numbers");
        taken.push_back(slot.get<int64_t>());
    }
    Json report = {{"mode", *mode}, {"altGrClash", *clash}, {"taken", std::move(taken)}};
    Json& held = host.state<SlotKeysReport>().report;
    const Json before = held;
    held = report;
    const bool changed = !before.is_object() || keys_in_force(before) != keys_in_force(report) ||
                         before.at("altGrClash") != report.at("altGrClash") || before.at("taken") != report.at("taken");
    if (changed) host.emit("slotsChanged");
    return ok();
}

}  // namespace

void register_slot_methods(MethodTable& table) {
    table["slots"] = handle_slots;
    table["slotSave"] = handle_slot_save;
    table["slotText"] = handle_slot_text;
    table["slotClear"] = handle_slot_clear;
    table["setSlotKeysActive"] = handle_set_slot_keys_active;
}

}  // namespace qf::host
