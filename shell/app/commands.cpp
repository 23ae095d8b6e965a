// SPDX-License-Identifier: MIT
#include "app/commands.h"

#include <algorithm>
#include <cmath>

#include "gnome/gnome.h"
#include "clipboard/paste.h"
#include "clipboard/typing.h"
#include "clipboard/writes.h"
#include "common/log.h"
#include "common/utf8.h"
#include "core/l10n.h"
#include "windows/appearance.h"
#include "windows/drawer.h"
#include "windows/glass.h"
#include "windows/notes_window.h"
#include "windows/palette.h"
#include "keys/expansion.h"
#include "keys/hotkeys.h"
#include "keys/slots.h"
#include "services/files.h"
#include "services/hello.h"
#include "services/launch_at_login.h"
#include "services/spelling.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"
#include "pictures/app_icons.h"
#include "pictures/barcodes.h"
#include "pictures/drag_out.h"
#include "pictures/ocr.h"
#include "pictures/qr_code.h"
#include "pictures/redaction.h"
#include "pictures/saving_pictures.h"

namespace qf {
namespace {

// The reader's description of why `v` is not of `kind`, or nothing when it is.
std::optional<std::string> check_kind(ArgKind kind, const Json& v) {
    const auto expected = [&](std::string_view what) { return "expected " + std::string(what) + ", found " + json_kind(v); };
    switch (kind) {
        case ArgKind::String:
            if (v.is_string()) return std::nullopt;
            return expected("a string");
        case ArgKind::Boolean:
            if (v.is_boolean()) return std::nullopt;
            return expected("a boolean");
        case ArgKind::Count:
            if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return std::nullopt;
            return expected("a whole number of at least 0");
        case ArgKind::Number:
            if (v.is_number()) return std::nullopt;
            return expected("a number");
        case ArgKind::OptionalString:
            if (v.is_null() || v.is_string()) return std::nullopt;
            return expected("a string or null");
        case ArgKind::OptionalBoolean:
            if (v.is_null() || v.is_boolean()) return std::nullopt;
            return expected("a boolean or null");
        case ArgKind::OptionalStringList:
            if (v.is_null()) return std::nullopt;
            [[fallthrough]];
        case ArgKind::StringList:
            if (!v.is_array()) return expected("a list of strings");
            for (const Json& item : v)
                if (!item.is_string()) return "expected a list of strings, found an item that is " + json_kind(item);
            return std::nullopt;
        case ArgKind::Table:
            if (!v.is_object()) return expected("an object of strings");
            for (const auto& [key, item] : v.items())
                if (!item.is_string()) return "expected an object of strings, found " + json_kind(item) + " at \"" + key + "\"";
            return std::nullopt;
        case ArgKind::Any:
            return std::nullopt;
        case ArgKind::Areas:
            if (!v.is_array()) return expected("a list of areas");
            for (const Json& area : v) {
                if (area.is_array()) {
                    // An area may also come as its four numbers x, y, w, h.
                    if (area.size() != 4 || !std::all_of(area.begin(), area.end(), [](const Json& n) { return n.is_number(); }))
                        return std::string("expected a list of areas, found a list that is not four numbers");
                    continue;
                }
                if (!area.is_object()) return "expected a list of areas, found an item that is " + json_kind(area);
                for (const char* key : {"x", "y", "w", "h"}) {
                    auto it = area.find(key);
                    if (it == area.end() || !it->is_number())
                        return std::string("expected a list of areas, found an area without a number ") + key;
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptionalString || kind == ArgKind::OptionalBoolean || kind == ArgKind::OptionalStringList;
}

// Platform services: opening files and links, launch at login, spelling and
// the Vault's device key.
Result<Json> answer_null(Result<void> done) {
    if (!done) return Error{done.error()};
    return Json(nullptr);
}

Result<Json> command_open_url(const AppHandle& app, const CommandCaller&, const Json& args) {
    return answer_null(open_url(app, args.at("url").get<std::string>()));
}

Result<Json> command_open_clip_file(const AppHandle& app, const CommandCaller&, const Json& args) {
    return answer_null(open_clip_file(app, args.at("id").get<std::string>(), args.at("path").get<std::string>(),
                                      args.at("reveal").get<bool>()));
}

Result<Json> command_set_launch_at_login(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto state = set_launch_at_login(app, args.at("on").get<bool>());
    if (!state) return Error{state.error()};
    return Json(state.value());
}

Result<Json> command_fix_spelling(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto fixed = fix_spelling(app, args.at("text").get_ref<const std::string&>());
    if (!fixed) return Error{fixed.error()};
    return fixed.value() ? Json(*fixed.value()) : Json(nullptr);
}

Result<Json> answer_text(Result<std::string> text) {
    if (!text) return Error{text.error()};
    return Json(text.value());
}

Result<Json> command_vault_hello_enable(const AppHandle& app, const CommandCaller&, const Json&) {
    return answer_text(vault_hello_enable(app));
}

Result<Json> command_vault_hello_unlock(const AppHandle& app, const CommandCaller&, const Json&) {
    return answer_text(vault_hello_unlock(app));
}

Result<Json> command_vault_hello_disable(const AppHandle& app, const CommandCaller&, const Json&) {
    return answer_null(vault_hello_disable(app));
}

std::vector<CommandSpec> build_table() {
    using K = ArgKind;
    const auto S = [](std::string_view key) { return ArgSpec{key, K::String}; };
    const auto B = [](std::string_view key) { return ArgSpec{key, K::Boolean}; };
    return {
        {"rpc", {S("method"), {"params", K::Any}}, Runs::Pool, command_rpc, command_rpc_text},
        {"app_info", {}, Runs::Main, command_app_info},
        {"set_language", {{"table", K::Table}}, Runs::Main, command_set_language},
        {"copy", {S("text"), {"picture", K::OptionalString}, {"files", K::OptionalStringList}}, Runs::Main, command_copy},
        {"read_clipboard", {}, Runs::Main, command_read_clipboard},
        {"paste",
         {S("text"), B("plain"), {"direct", K::OptionalBoolean}, {"picture", K::OptionalString},
          {"files", K::OptionalStringList}},
         Runs::Main, command_paste},
        {"copy_secret", {S("text"), {"seconds", K::Count}, B("paste"), {"direct", K::OptionalBoolean}}, Runs::Main, command_copy_secret},
        {"type_out", {S("text")}, Runs::Main, command_type_out},
        {"hide_picker", {}, Runs::Main, command_hide_picker},
        {"glass_state", {}, Runs::Main, command_glass_state},
        {"palette_resize", {{"height", K::Number}}, Runs::Main, command_palette_resize},
        {"open_view", {S("view")}, Runs::Main, command_open_view},
        {"open_notes", {}, Runs::Main, command_open_notes},
        {"notes_ready", {}, Runs::Main, command_notes_ready},
        {"notes_saving", {}, Runs::Main, command_notes_saving},
        {"notes_close", {}, Runs::Main, command_notes_close},
        {"drawer_resize", {}, Runs::Main, command_drawer_resize},
        {"drawer_resizable", {}, Runs::Main, command_drawer_resizable},
        {"system_prefs", {}, Runs::Pool, command_system_prefs},
        {"system_accent", {}, Runs::Pool, command_system_accent},
        {"pause_hotkeys", {B("paused")}, Runs::Main,
         [](const AppHandle& app, const CommandCaller&, const Json& args) -> Result<Json> {
             pause_hotkeys(app, args.at("paused").get<bool>());
             return Json(nullptr);
         }},
        {"paste_expansion", {S("text"), {"erase", K::Count}}, Runs::Main, command_paste_expansion},
        {"save_slot", {{"slot", K::Count}}, Runs::Pool, command_save_slot},
        {"scan_picture", {S("id")}, Runs::Pool, command_scan_picture},
        {"scan_codes", {S("id")}, Runs::Pool, command_scan_codes},
        {"redact_picture", {S("id"), {"areas", K::Areas}}, Runs::Pool, command_redact_picture},
        {"qr_code", {S("text")}, Runs::Main, command_qr_code},
        {"save_picture", {S("id")}, Runs::Main, command_save_picture},
        {"show_saved_picture", {S("path")}, Runs::Main, command_show_saved_picture},
        {"drag_out", {S("id"), S("kind"), {"path", K::OptionalString}}, Runs::Main, command_drag_out},
        {"app_icon", {S("name")}, Runs::Pool, command_app_icon},
        {"open_url", {S("url")}, Runs::Main, command_open_url},
        {"open_clip_file", {S("id"), S("path"), B("reveal")}, Runs::Pool, command_open_clip_file},
        {"launch_at_login", {}, Runs::Main,
         [](const AppHandle& app, const CommandCaller&, const Json&) -> Result<Json> { return Json(launch_at_login(app)); }},
        {"set_launch_at_login", {B("on")}, Runs::Main, command_set_launch_at_login},
        {"fix_spelling", {S("text")}, Runs::Pool, command_fix_spelling},
        {"spelling_available", {}, Runs::Pool,
         [](const AppHandle& app, const CommandCaller&, const Json&) -> Result<Json> { return Json(spelling_available(app)); }},
        {"hello_available", {}, Runs::Pool,
         [](const AppHandle& app, const CommandCaller&, const Json&) -> Result<Json> { return Json(hello_available(app)); }},
        {"vault_hello_enable", {}, Runs::Pool, command_vault_hello_enable},
        {"vault_hello_unlock", {}, Runs::Pool, command_vault_hello_unlock},
        {"vault_hello_disable", {}, Runs::Pool, command_vault_hello_disable},
        {"gnome_extension", {}, Runs::Main,
         [](const AppHandle& app, const CommandCaller&, const Json&) -> Result<Json> {
             return gnome_extension_state(*app);
         }},
        {"install_gnome_extension", {}, Runs::Main,
         [](const AppHandle& app, const CommandCaller&, const Json&) -> Result<Json> {
             return install_gnome_extension(*app);
         }},
    };
}

std::string env_text(const AppHandle& app, std::string_view name) {
    if (!app->platform.environment) return "";
    auto value = app->platform.environment->get(name);
    if (!value || !is_valid_utf8(*value)) return "";
    return *value;
}

}  // namespace

std::span<const CommandSpec> command_table() {
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

Result<void> read_command_args(const CommandSpec& spec, const Json& args) {
    for (const ArgSpec& arg : spec.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) value = &*it;
        }
        if (!value) {
            if (is_optional(arg.kind)) continue;
            return Error{"command " + std::string(spec.name) + " missing required key " + std::string(arg.key)};
        }
        if (auto problem = check_kind(arg.kind, *value))
            return Error{"invalid args `" + std::string(arg.key) + "` for command `" + std::string(spec.name) +
                         "`: " + *problem};
    }
    return {};
}

namespace {

// Finds `name`, checks `args`, then runs `run` on the row where the row says
// and hands its outcome to `respond` exactly once.
template <typename Answer, typename Run>
void dispatch(const AppHandle& app, const CommandCaller& caller, std::string_view name, const Json& args, Run run,
              std::function<void(Result<Answer>)> respond) {
    const auto table = command_table();
    auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& s) { return s.name == name; });
    if (it == table.end()) {
        respond(Error{"Command " + std::string(name) + " not found"});
        return;
    }
    const CommandSpec& spec = *it;
    if (auto read = read_command_args(spec, args); !read) {
        respond(Error{read.error()});
        return;
    }
    if (spec.runs == Runs::Main) {
        respond(run(spec, app, caller, args));
        return;
    }
    // The table lives as long as the program, so the row is held by reference.
    auto job = [app, caller, args, &spec, run, respond]() {
        // The page's call must settle even when the work ends abnormally.
        Result<Answer> outcome = Error{"The command ended abnormally"};
        try {
            outcome = run(spec, app, caller, args);
        } catch (const std::exception& e) {
            outcome = Error{std::string("The command ended abnormally: ") + e.what()};
        } catch (...) {
        }
        respond(std::move(outcome));
    };
    Result<void> queued = app->platform.threads ? app->platform.threads->submit(job) : Result<void>(Error{"no worker pool"});
    if (!queued) respond(Error{queued.error()});
}

}  // namespace

void invoke_handler(const AppHandle& app, const CommandCaller& caller, std::string_view name, const Json& args,
                    CommandResponder respond) {
    const auto run = [](const CommandSpec& spec, const AppHandle& a, const CommandCaller& c, const Json& x) {
        return spec.body(a, c, x);
    };
    dispatch<Json>(app, caller, name, args, run, std::move(respond));
}

void invoke_handler_text(const AppHandle& app, const CommandCaller& caller, std::string_view name, const Json& args,
                         CommandTextResponder respond) {
    const auto run = [](const CommandSpec& spec, const AppHandle& a, const CommandCaller& c,
                        const Json& x) -> Result<std::string> {
        if (spec.text_body) return spec.text_body(a, c, x);
        Result<Json> value = spec.body(a, c, x);
        if (!value) return Error{value.error()};
        return json_dump(value.value());
    };
    dispatch<std::string>(app, caller, name, args, run, std::move(respond));
}

CommandHandler page_command_handler(AppHandle app) {
    return [app](const std::string& label, const std::string& name, Json args, CommandReply reply) {
        invoke_handler_text(app, CommandCaller{label}, name, args, [reply](Result<std::string> outcome) {
            if (outcome) {
                reply.resolve_text(std::move(outcome.value()));
            } else {
                reply.reject(outcome.error());
            }
        });
    };
}

Result<Json> command_rpc(const AppHandle& app, const CommandCaller&, const Json& args) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    return app->host->call(args.at("method").get<std::string>(), args.at("params"));
}

Result<std::string> command_rpc_text(const AppHandle& app, const CommandCaller&, const Json& args) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    return app->host->call_text(args.at("method").get<std::string>(), args.at("params"));
}

Result<Json> command_app_info(const AppHandle& app, const CommandCaller&, const Json&) {
    const bool composited = app->platform.screen ? app->platform.screen->is_composited() : false;
    return Json{{"version", QF_APP_VERSION},
                {"os", "linux"},
                {"session", env_text(app, "XDG_SESSION_TYPE")},
                {"desktop", env_text(app, "XDG_CURRENT_DESKTOP")},
                {"composited", composited}};
}

Result<Json> command_set_language(const AppHandle& app, const CommandCaller&, const Json& args) {
    TranslationTable table;
    for (const auto& [key, value] : args.at("table").items()) table.emplace(key, value.get<std::string>());
    replace_translation_table(std::move(table));
    relabel_tray_items(app);
    auto started = start_thread(*app, "tray status", [app] { refresh_tray_status(app); });
    if (!started) log_line("tray", started.error());
    return Json(nullptr);
}

}  // namespace qf
