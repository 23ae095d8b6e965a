// SPDX-License-Identifier: MIT
#include "host.h"

#include <filesystem>
#include <iostream>

#include "search.h"

namespace qf::host {

namespace {

void log_host(const std::string& text) { std::cerr << "[host] " << text << std::endl; }

std::string error_line(const Json& id, const std::string& text) {
    return dump_line(Json{{"id", id}, {"error", text}});
}

}  // namespace

std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> param_string(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> param_bool(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<int64_t> param_int(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<uint64_t> param_uint(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

bool has_param(const Json& params, const char* key) {
    return params.is_object() && params.contains(key) && !params.at(key).is_null();
}

std::unique_ptr<Host> Host::open(HostOptions options, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(options.data_dir, ec);
    if (ec) {
        error = "cannot create the data folder " + options.data_dir + ": " + ec.message();
        return nullptr;
    }
    auto db = Db::open((std::filesystem::path(options.data_dir) / "quillfern.db").string(), error);
    if (!db) return nullptr;
    if (!options.now_ms) {
        options.now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    std::unique_ptr<Host> host(new Host(std::move(options), std::move(*db)));
    try {
        register_search_functions(host->db());
        settings_startup(*host);
    } catch (const DbError& e) {
        error = e.text;
        return nullptr;
    }
    return host;
}

Host::Host(HostOptions options, Db db) : m_options(std::move(options)), m_db(std::move(db)) {
    register_clip_methods(m_methods);
    register_settings_methods(m_methods);
    register_cli_methods(m_methods);
    register_hotkey_methods(m_methods);
    register_picture_methods(m_methods);
    register_slot_methods(m_methods);
    register_stack_methods(m_methods);
    register_transform_methods(m_methods);
    register_vault_quick_methods(m_methods);
    register_snippet_methods(m_methods);
}

void Host::emit(std::string name, Json fields) {
    fields["event"] = std::move(name);
    m_events.push_back(std::move(fields));
}

std::vector<Json> Host::take_events() {
    std::vector<Json> events;
    events.swap(m_events);
    return events;
}

Outcome Host::call(const std::string& method, const Json& params) {
    auto it = m_methods.find(method);
    if (it == m_methods.end()) return fail("Unknown method: " + method);
    try {
        return it->second(*this, params);
    } catch (const DbError& e) {
        // The savepoint of the failed method has rolled its writes back, so
        // nothing it announced happened.
        m_events.clear();
        log_host(method + " failed: " + e.text);
        return fail("The store failed: " + e.text);
    } catch (const Json::exception& e) {
        m_events.clear();
        return fail(std::string("Bad parameters: ") + e.what());
    } catch (const std::exception& e) {
        // Nothing may stop the host: the shell never starts it again.
        m_events.clear();
        log_host(method + " failed: " + e.what());
        return fail(std::string("The host failed: ") + e.what());
    }
}

std::vector<std::string> Host::handle_line(const std::string& line) {
    std::vector<std::string> out;
    if (line.find_first_not_of(" \t\r") == std::string::npos) return out;
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded()) {
        log_host("dropped a line that is not JSON");
        return out;
    }
    if (!request.is_object()) {
        log_host("dropped a line that is not a JSON object");
        return out;
    }
    auto id_it = request.find("id");
    bool has_id = id_it != request.end() && !id_it->is_null();
    Json id = has_id ? *id_it : Json(nullptr);
    auto method_it = request.find("method");
    if (method_it == request.end() || !method_it->is_string()) {
        if (has_id) {
            out.push_back(error_line(id, "The request has no method"));
        } else {
            log_host("dropped a request without id or method");
        }
        return out;
    }
    Json params = request.contains("params") ? request.at("params") : Json(nullptr);
    Outcome outcome = call(method_it->get<std::string>(), params);
    if (has_id) {
        out.push_back(outcome.error ? error_line(id, *outcome.error)
                                    : dump_line(Json{{"id", id}, {"result", outcome.result}}));
    } else if (outcome.error) {
        log_host(method_it->get<std::string>() + " without id failed: " + *outcome.error);
    }
    for (auto& event : take_events()) out.push_back(dump_line(event));
    return out;
}

std::vector<std::string> Host::tick() {
    std::vector<std::string> out;
    try {
        settings_tick(*this);
    } catch (const DbError& e) {
        m_events.clear();
        log_host("timed work failed: " + e.text);
    }
    for (auto& event : take_events()) out.push_back(dump_line(event));
    return out;
}

}  // namespace qf::host
