// SPDX-License-Identifier: MIT
#include "windows/glass.h"

#include <vector>

#include "common/log.h"
#include "windows/drawer.h"

namespace qf {
namespace {

// Gives the drawer its see-through backdrop and keeps a record of what took effect. A request hops
// to the main thread, where the old effects are cleared, acrylic and then blur is tried, the
// outcome is stored in GlassState under its lock, and the page is sent the same outcome. The page
// command reads that stored record, so it can be answered at any time between attempts. Apart from
// this, the start default is worked out from two system values, one of them parsed from UTF-16
// text, without touching the shared record.
constexpr std::string_view kTag = "glass";
constexpr std::string_view kNoBackdrop = "Backdrop effects are not available";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<char32_t> decode_utf16(std::u16string_view units) {
    std::vector<char32_t> out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            // Only this one unit is consumed, so the unit after a lone surrogate is still decoded
            // on its own.
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace

Json glass_json(const Glass& glass) { return Json{{"on", glass.on}, {"rounded", glass.rounded}}; }

void post_apply_glass(const AppHandle& app, bool on) {
    MainThread* main_thread = app->platform.main_thread;
    if (!main_thread) return;
    // The closure holds its own copy of the handle because it may run after this call has
    // returned.
    main_thread->post([app, on] { apply_glass(app, on); });
}

void apply_glass(const AppHandle& app, bool on) {
    AppWindows* windows = app->platform.windows;
    if (!windows || !windows->window_exists(kPickerLabel)) return;
    WindowBackdrop* backdrop = app->platform.window_backdrop;
    // The record does not say which effect was applied last, so both are cleared, and a refusal is
    // ignored.
    if (backdrop) {
        auto ignored = backdrop->clear_acrylic(kPickerLabel);
        ignored = backdrop->clear_blur(kPickerLabel);
        (void)ignored;
    }

    // Starts with both flags false, so switching off and failing to apply report the same outcome.
    Glass outcome;
    if (!on) {
        if (backdrop) {
            auto ignored = backdrop->set_corner_preference(kPickerLabel, CornerPreference::Default);
            (void)ignored;
        }
    } else {
        Tint tint = kDarkGlassTint;  // also when the theme cannot be had
        if (backdrop) {
            if (auto theme = backdrop->theme(kPickerLabel); theme.ok() && theme.value() == WindowTheme::Light)
                tint = kLightGlassTint;
        }
        // Without a backdrop this is an error, so success below implies a non-null `backdrop`,
        // which the corner call relies on.
        Result<void> took = backdrop ? backdrop->apply_acrylic(kPickerLabel, tint) : Result<void>(Error{std::string(kNoBackdrop)});
        // The acrylic error is dropped: only blur's failure is told.
        if (!took && backdrop) took = backdrop->apply_blur(kPickerLabel, tint);
        if (!took) {
            log_line(kTag, took.error());
        } else {
            outcome.on = true;
            // Refused corners leave the glass on; only this flag stays false.
            outcome.rounded = backdrop->set_corner_preference(kPickerLabel, CornerPreference::Round).ok();
        }
    }

    {
        // Stored before the event goes out, so a page that asks on receiving it reads the new
        // outcome; the lock is released before the emit.
        std::lock_guard lock(app->feature<GlassState>().mutex);
        app->feature<GlassState>().glass = outcome;
    }
    if (PageBridge* pages = app->platform.pages) {
        auto ignored = pages->emit_to(kPickerLabel, kGlassEvent, glass_json(outcome));
        (void)ignored;
    }
}

Glass glass_state(App& app) {
    // The returned copy is made before the lock is released.
    std::lock_guard lock(app.feature<GlassState>().mutex);
    return app.feature<GlassState>().glass;
}

Result<Json> command_glass_state(const AppHandle& app, const CommandCaller&, const Json&) {
    return glass_json(glass_state(*app));
}

std::optional<uint32_t> parse_build_number(std::u16string_view units) {
    // The read's last code unit is its terminating NUL.
    if (units.empty()) return std::nullopt;
    std::vector<char32_t> text = decode_utf16(units.substr(0, units.size() - 1));
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    if (begin < end && text[begin] == U'+') ++begin;
    // Catches blank text and a lone "+".
    if (begin == end) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < U'0' || text[i] > U'9') return std::nullopt;
        value = value * 10 + (text[i] - U'0');
        // Checking after every digit keeps the 64-bit value from overflowing on long input:
        // 4294967295 passes, 4294967296 is refused.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool default_on(SystemTransparency* source) {
    if (!source) return false;
    auto units = source->build_number();
    // A failed read and unparsable text both end as no build number, which leaves the default off.
    const std::optional<uint32_t> build = units.ok() ? parse_build_number(units.value()) : std::nullopt;
    const bool build_passes = build && *build >= kGlassDefaultMinBuild;
    // Read even when the build already failed: both values are read on every run.
    auto transparency = source->enable_transparency();
    const bool switched_off = transparency.ok() && transparency.value() == 0;
    return build_passes && !switched_off;
}

}  // namespace qf
