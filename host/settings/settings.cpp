// SPDX-License-Identifier: MIT
#include "settings/settings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/iso_time.h"
#include "common/utf8.h"
#include "store/search.h"
#include "net/webdav.h"
#include "net/update_fetch.h"
#include "text/secret_shapes.h"

namespace qf::host {

namespace {

constexpr int64_t kMsPerMinute = 60'000;
// Pauses longer than this are capped so the end stays a readable date.
constexpr int64_t kLongestPauseMs = 100LL * 365 * 24 * 60 * kMsPerMinute;
constexpr size_t kMergeSeparatorMaxUnits = 64;

enum class Kind { Bool, OptionalBool, String, OptionalString, Number, Columns, List, Object };

enum class Raises { None, Glass, ScreenShare, QuickPalette, Expansion, SlotKeys, Language, Pause, Stack, Look, Clips, Screenshots };

struct SettingSpec {
    std::string key;
    Kind kind;
    Json fallback;
    std::vector<std::string> choices;  // empty: any value of the kind
    Raises raises;
};

const std::vector<SettingSpec>& specs() {
    static const std::vector<SettingSpec> table = [] {
        std::vector<SettingSpec> t = {
            {"appTheme", Kind::String, "superBlack", {}, Raises::Look},
            {"appearance", Kind::String, "system", {"system", "light", "dark"}, Raises::Look},
            {"drawerBackgroundEffect", Kind::String, "plain", {}, Raises::Look},
            {"drawerBackgroundTint", Kind::String, "theme", {}, Raises::Look},
            {"useSystemAccent", Kind::Bool, false, {}, Raises::Look},
            {"systemLook", Kind::Bool, false, {}, Raises::Look},
            {"glassMode", Kind::OptionalBool, nullptr, {}, Raises::Glass},
            {"imageFit", Kind::String, "fit", {}, Raises::Look},
            // The hover styles' defaults depend on systemLook (hover_default).
            {"hoverEffectStyle", Kind::String, nullptr, {}, Raises::Look},
            {"hoverEffectIntensity", Kind::String, nullptr, {}, Raises::Look},
            {"hoverEffectTone", Kind::String, nullptr, {}, Raises::Look},
            {"hoverEffectSpeed", Kind::String, "quick", {}, Raises::Look},
            {"hoverAreaSurface", Kind::OptionalBool, nullptr, {}, Raises::Look},
            {"hoverAreaControl", Kind::OptionalBool, nullptr, {}, Raises::Look},
            {"hoverAreaMenu", Kind::OptionalBool, nullptr, {}, Raises::Look},
            {"layoutMode", Kind::String, "cards", {"cards", "rows"}, Raises::Look},
            {"drawerColumns", Kind::Columns, "auto", {}, Raises::None},
            {"density", Kind::String, "relaxed", {}, Raises::None},
            {"cardCorners", Kind::Number, 14, {}, Raises::None},
            {"textSize", Kind::String, "regular", {}, Raises::None},
            {"showToolbar", Kind::Bool, true, {}, Raises::None},
            {"numberBadges", Kind::Bool, false, {}, Raises::None},
            {"alwaysShowCardActions", Kind::Bool, false, {}, Raises::None},
            {"pinToTop", Kind::Bool, false, {}, Raises::Clips},
            {"pickerRestoreLastFilters", Kind::Bool, false, {}, Raises::None},
            {"searchAutoSuggest", Kind::Bool, true, {}, Raises::None},
            {"searchSort", Kind::String, "newest", {"newest", "oldest", "mostCopied", "recentlyUsed"}, Raises::Clips},
            {"searchBody", Kind::Bool, true, {}, Raises::Clips},
            {"pasteToFrontApp", Kind::Bool, true, {}, Raises::None},
            {"hiddenTabs", Kind::List, Json::array(), {}, Raises::None},
            {"chipOrder", Kind::List, Json::array(), {}, Raises::None},
            {"collectionIcons", Kind::Object, Json::object(), {}, Raises::None},
            {"labelHotkeys", Kind::Object, Json::object(), {}, Raises::None},
            {"qaOrder", Kind::List, Json::array(), {}, Raises::None},
            {"onboardingShown", Kind::Bool, false, {}, Raises::None},
            {"headerTipsEnabled", Kind::Bool, true, {}, Raises::None},
            {"appLanguage", Kind::String, "", {}, Raises::Language},
            {"soundEffectsEnabled", Kind::Bool, true, {}, Raises::None},
            // The WebDAV folder share links are uploaded to (shares.cpp); empty: none.
            {"shareServer", Kind::String, "", {}, Raises::None},
            // Where the daily update check reads the newest version number.
            {kUpdateAddressSetting, Kind::String, kUpdateAddress, {}, Raises::None},
            {"mergeSeparator", Kind::String, "newline", {"newline", "comma", "space", "tab", "custom"}, Raises::None},
            {"mergeCustomSeparator", Kind::String, " \u2022 ", {}, Raises::None},
            {"autoExpandEnabled", Kind::Bool, false, {}, Raises::Expansion},
            {"quickPalette", Kind::Bool, false, {}, Raises::QuickPalette},
            {"routineSnippetNudge", Kind::Bool, true, {}, Raises::None},
            {"routineRuleNudge", Kind::Bool, true, {}, Raises::None},
            {"routineOtpBurn", Kind::Bool, false, {}, Raises::None},
            {"capturePaused", Kind::Bool, false, {}, Raises::Pause},
            {"pasteStackOrder", Kind::String, "lifo", {"lifo", "fifo"}, Raises::Stack},
            {"checkUpdates", Kind::Bool, true, {}, Raises::None},
            {"maskSensitive", Kind::Bool, false, {}, Raises::Clips},
            {"cleanTrackingURLs", Kind::Bool, false, {}, Raises::None},
            {"hideWhileScreenSharing", Kind::Bool, false, {}, Raises::ScreenShare},
            {"vaultDetection", Kind::Bool, false, {}, Raises::None},
            {"screenshotCaptureEnabled", Kind::Bool, false, {}, Raises::Screenshots},
            {"captureRulesEnabled", Kind::Bool, true, {}, Raises::None},
            {"slotKeys", Kind::OptionalString, nullptr, {}, Raises::SlotKeys},
            {"drawerHeightFraction", Kind::Number, 0.62, {}, Raises::None},
        };
        for (const char* qa : {"qaRevealFinder", "qaSmart", "qaFixSpelling", "qaQRCode", "qaTransform", "qaEdit",
                               "qaMarkdown", "qaRegexTester", "qaCSVViewer", "qaChart", "qaTypeOut", "qaOpenLink",
                               "qaExtractText", "qaDecodeQR", "qaRedact", "qaSaveImage"}) {
            t.push_back({qa, Kind::Bool, true, {}, Raises::None});
        }
        // One switch per kind of secret the Vault detects.
        for (const auto& id : vault_rule_ids()) t.push_back({"vaultRule." + id, Kind::Bool, true, {}, Raises::None});
        return t;
    }();
    return table;
}

const SettingSpec* find_spec(const std::string& key) {
    for (const auto& spec : specs()) {
        if (spec.key == key) return &spec;
    }
    return nullptr;
}

// Keys the host writes itself: they are answered but not written by setSetting.
constexpr const char* kPausedUntil = "pausedUntil";
constexpr const char* kPausedUntilMs = "pausedUntilMs";
// Where the Quick Palette was last moved; kept beside the settings, but not one.
constexpr const char* kPalettePosition = "palette.position";
// The programs whose copies are not saved; kept beside the settings, but not one.
constexpr const char* kExcludedApps = "capture.excludedApps";
// Names longer than a source name is ever stored are no program's.
constexpr size_t kExcludedNameBytes = 1024;
constexpr size_t kExcludedMax = 500;

std::optional<Json> stored(Host& host, const std::string& key) {
    Stmt stmt(host.db().handle(), "SELECT value FROM settings WHERE key = ?");
    stmt.bind(1, key);
    if (!stmt.step()) return std::nullopt;
    Json value = Json::parse(stmt.text_at(0), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void store(Host& host, const std::string& key, const Json& value) {
    if (value.is_null()) {
        Stmt stmt(host.db().handle(), "DELETE FROM settings WHERE key = ?");
        stmt.bind(1, key).step();
        return;
    }
    Stmt stmt(host.db().handle(),
              "INSERT INTO settings(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    stmt.bind(1, key).bind(2, dump_line(value)).step();
}

Json hover_default(Host& host, const std::string& key) {
    bool system_look = setting_value(host, "systemLook") == Json(true);
    if (key == "hoverEffectStyle") return system_look ? "plain" : "grain";
    if (key == "hoverEffectIntensity") return system_look ? "subtle" : "balanced";
    if (key == "hoverEffectTone") return system_look ? "neutral" : "accent";
    return nullptr;
}

std::optional<std::string> check_value(const SettingSpec& spec, const Json& value) {
    if (value.is_null()) return std::nullopt;  // null unsets the key
    auto wrong = [&](const char* what) { return "The setting " + spec.key + " takes " + what; };
    switch (spec.kind) {
        case Kind::Bool:
        case Kind::OptionalBool:
            if (!value.is_boolean()) return wrong("true or false");
            break;
        case Kind::String:
        case Kind::OptionalString:
            if (!value.is_string()) return wrong("a text");
            break;
        case Kind::Number:
            if (!value.is_number()) return wrong("a number");
            break;
        case Kind::Columns:
            if (!(value == Json("auto") || (value.is_number_integer() && value.get<int64_t>() >= 1 &&
                                             value.get<int64_t>() <= 6))) {
                return wrong("\"auto\" or a number of columns from 1 to 6");
            }
            break;
        case Kind::List:
            if (!value.is_array()) return wrong("a list");
            break;
        case Kind::Object:
            if (!value.is_object()) return wrong("an object");
            break;
    }
    if (!spec.choices.empty() &&
        std::find(spec.choices.begin(), spec.choices.end(), value.get<std::string>()) == spec.choices.end()) {
        std::string list;
        for (const auto& choice : spec.choices) list += (list.empty() ? "" : ", ") + choice;
        return "The setting " + spec.key + " takes one of: " + list;
    }
    if (spec.key == kUpdateAddressSetting && !is_update_address(value.get<std::string>())) {
        return "The update address must be an https address";
    }
    if (spec.key == "mergeCustomSeparator" && utf16_units(value.get<std::string>()) > kMergeSeparatorMaxUnits) {
        return "The custom separator is too long (at most 64 characters)";
    }
    // The sharing server is where notes are sent: only a folder at an http
    // or https address, or none.
    if (spec.key == "shareServer" && !value.get<std::string>().empty() && !share_server(value.get<std::string>())) {
        return "The setting shareServer takes an http or https address of a folder, or nothing";
    }
    return std::nullopt;
}

void end_pause(Host& host) {
    store(host, "capturePaused", false);
    store(host, kPausedUntil, nullptr);
    store(host, kPausedUntilMs, nullptr);
}

void raise_for(Host& host, const SettingSpec& spec, const Json& value) {
    bool on = value == Json(true);
    switch (spec.raises) {
        case Raises::None: break;
        case Raises::Glass: host.emit("glassChanged", {{"on", on}}); break;
        case Raises::ScreenShare: host.emit("screenShareChanged", {{"on", on}}); break;
        case Raises::QuickPalette: host.emit("quickPaletteChanged", {{"on", on}}); break;
        case Raises::Expansion: host.emit("expansionChanged", {{"on", on}}); break;
        case Raises::SlotKeys: host.emit("slotKeysChanged", {{"mode", value.is_string() ? value : Json(nullptr)}}); break;
        case Raises::Language:
            host.emit("languageChanged", {{"language", value.is_string() ? value : Json("")}});
            break;
        case Raises::Pause: host.emit("pauseChanged"); break;
        case Raises::Stack: host.emit("stackChanged"); break;
        case Raises::Look: host.emit("lookChanged"); break;
        case Raises::Clips: host.emit("clipsChanged"); break;
        case Raises::Screenshots: host.emit("screenshotsChanged"); break;
    }
    // Slot previews are masked by the same setting.
    if (spec.key == "maskSensitive") host.emit("slotsChanged");
}

Outcome handle_settings(Host& host, const Json&) { return ok(settings_record(host)); }

Outcome handle_set_setting(Host& host, const Json& params) {
    auto key = param_string(params, "key");
    if (!key) return fail("setSetting needs a text key");
    if (!params.contains("value")) return fail("setSetting needs a value");
    if (*key == kPausedUntil || *key == kPausedUntilMs) return fail("The pause end is set by pauseFor");
    const SettingSpec* spec = find_spec(*key);
    if (!spec) return fail("Unknown setting: " + *key);
    const Json& value = params.at("value");
    if (auto problem = check_value(*spec, value)) return fail(*problem);
    Savepoint sp(host.db());
    store(host, *key, value);
    // Writing the switch by hand makes any pause open-ended (or ends it).
    if (*key == "capturePaused") {
        store(host, kPausedUntil, nullptr);
        store(host, kPausedUntilMs, nullptr);
    }
    sp.release();
    raise_for(host, *spec, value);
    return ok();
}

// Forgets every hover choice, so each reads its default for the look in force.
Outcome handle_reset_hover(Host& host, const Json&) {
    Savepoint sp(host.db());
    for (const char* key : {"hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed",
                            "hoverAreaSurface", "hoverAreaControl", "hoverAreaMenu"})
        store(host, key, nullptr);
    sp.release();
    host.emit("lookChanged");
    return ok();
}

Outcome handle_pause_for(Host& host, const Json& params) {
    auto minutes = param_uint(params, "minutes");
    if (!minutes) return fail("pauseFor needs minutes as a whole number");
    if (*minutes == 0) return fail("pauseFor needs at least one minute");
    int64_t now = host.now_ms();
    int64_t length = *minutes > static_cast<uint64_t>(kLongestPauseMs / kMsPerMinute)
                         ? kLongestPauseMs
                         : static_cast<int64_t>(*minutes) * kMsPerMinute;
    int64_t until = now + length;
    Savepoint sp(host.db());
    store(host, "capturePaused", true);
    store(host, kPausedUntil, iso_time(until));
    store(host, kPausedUntilMs, until);
    sp.release();
    host.emit("pauseChanged");
    return ok();
}

// The position is the outer top-left corner in the desktop's pixels, so it
// may lie left of or above the primary monitor (negative).
Outcome handle_palette_position(Host& host, const Json&) {
    auto position = stored(host, kPalettePosition);
    return ok(position && position->is_object() ? *position : Json(nullptr));
}

Outcome handle_set_palette_position(Host& host, const Json& params) {
    auto x = param_int(params, "x");
    auto y = param_int(params, "y");
    if (!x || !y || *x < INT32_MIN || *x > INT32_MAX || *y < INT32_MIN || *y > INT32_MAX)
        return fail("setPalettePosition needs x and y as whole numbers of pixels");
    store(host, kPalettePosition, Json{{"x", *x}, {"y", *y}});
    return ok();
}

}  // namespace

std::optional<std::string> check_kept_settings(sqlite3* db) {
    Stmt rows(db, "SELECT key, value FROM settings");
    while (rows.step()) {
        const std::string key = rows.text_at(0);
        const SettingSpec* spec = find_spec(key);
        if (!spec) continue;
        const Json value = Json::parse(rows.text_at(1), nullptr, false);
        if (value.is_discarded()) return "its setting " + key + " is not readable";
        if (auto problem = check_value(*spec, value)) return "its setting is not valid: " + *problem;
    }
    return std::nullopt;
}

Json setting_value(Host& host, const std::string& key) {
    if (auto value = stored(host, key)) return *value;
    if (key.rfind("hoverEffect", 0) == 0 && key != "hoverEffectSpeed") return hover_default(host, key);
    if (const SettingSpec* spec = find_spec(key)) return spec->fallback;
    return nullptr;
}

std::optional<Json> kept_value(Host& host, const std::string& key) { return stored(host, key); }

void keep_value(Host& host, const std::string& key, const Json& value) { store(host, key, value); }

Json settings_record(Host& host) {
    capture_paused(host);
    Json record = Json::object();
    for (const auto& spec : specs()) record[spec.key] = setting_value(host, spec.key);
    record[kPausedUntil] = setting_value(host, kPausedUntil);
    if (auto until = stored(host, kPausedUntilMs)) record[kPausedUntilMs] = *until;
    Json limits = Json::object();
    for (const char* limit : {"retentionDays", "maxItems", "storageCapMB"}) {
        auto value = stored(host, std::string("limits.") + limit);
        limits[limit] = value ? *value : Json(0);
    }
    record["limits"] = limits;
    return record;
}

bool capture_paused(Host& host) {
    if (setting_value(host, "capturePaused") != Json(true)) return false;
    auto until = stored(host, kPausedUntilMs);
    if (until && until->is_number() && until->get<double>() <= static_cast<double>(host.now_ms())) {
        end_pause(host);
        host.emit("pauseChanged");
        return false;
    }
    return true;
}

void settings_startup(Host& host) {
    // A timed pause that ran out while the host was not running ends now,
    // quietly: nobody is listening yet.
    capture_paused(host);
    host.take_events();
}

void settings_tick(Host& host) { capture_paused(host); }

namespace {

Json excluded_list(Host& host) {
    auto list = stored(host, kExcludedApps);
    Json out = Json::array();
    if (!list || !list->is_array()) return out;
    for (const Json& name : *list) {
        if (name.is_string()) out.push_back(name);
    }
    return out;
}

Outcome handle_excluded_apps(Host& host, const Json&) { return ok(excluded_list(host)); }

// Keeps each name once, compared without regard to case (the first spelling stays).
Outcome handle_set_excluded_apps(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("names") || !params.at("names").is_array()) {
        return fail("setExcludedApps needs names, a list of program names");
    }
    Json kept = Json::array();
    std::vector<std::string> folded;
    for (const Json& name : params.at("names")) {
        if (!name.is_string()) return fail("setExcludedApps needs names, a list of program names");
        const std::string& text = name.get_ref<const std::string&>();
        if (text.empty() || text.size() > kExcludedNameBytes) continue;
        std::string key = fold_case(text);
        if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
        if (kept.size() >= kExcludedMax) return fail("At most 500 programs can be left out of the history");
        folded.push_back(std::move(key));
        kept.push_back(text);
    }
    store(host, kExcludedApps, kept);
    return ok();
}

// The known tokens of `order`, each once, become the setting qaOrder.
Outcome handle_set_quick_action_order(Host& host, const Json& params) {
    static const std::vector<std::string> known = {
        "openFile", "revealInFinder", "smart",    "fixSpelling", "qrCode",    "transform", "editClip",
        "markdownPreview", "regexTest", "csvTable", "chart",    "typeOut",   "openLink",  "extractText",
        "scanImage", "decodeQR", "redact", "saveImageAs", "burn"};
    if (!params.is_object() || !params.contains("order") || !params.at("order").is_array()) {
        return fail("setQuickActionOrder needs order, a list of quick actions");
    }
    Json kept = Json::array();
    for (const Json& token : params.at("order")) {
        if (!token.is_string()) continue;
        const std::string& name = token.get_ref<const std::string&>();
        if (std::find(known.begin(), known.end(), name) == known.end()) continue;
        if (std::find(kept.begin(), kept.end(), token) != kept.end()) continue;
        kept.push_back(token);
    }
    store(host, "qaOrder", kept);
    return ok(kept);
}

}  // namespace

bool app_excluded(Host& host, const std::string& source) {
    if (source.empty()) return false;
    const std::string key = fold_case(source);
    for (const Json& name : excluded_list(host)) {
        if (fold_case(name.get<std::string>()) == key) return true;
    }
    return false;
}

void register_settings_methods(MethodTable& table) {
    table["excludedApps"] = handle_excluded_apps;
    table["setExcludedApps"] = handle_set_excluded_apps;
    table["setQuickActionOrder"] = handle_set_quick_action_order;
    table["settings"] = handle_settings;
    table["setSetting"] = handle_set_setting;
    table["resetHover"] = handle_reset_hover;
    table["pauseFor"] = handle_pause_for;
    table["palettePosition"] = handle_palette_position;
    table["setPalettePosition"] = handle_set_palette_position;
}

}  // namespace qf::host
