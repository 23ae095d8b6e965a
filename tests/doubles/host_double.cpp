// SPDX-License-Identifier: MIT
// host_double: a stand-in host for the host link's tests. It reads request
// lines on standard input and does what each request's method says, so a
// test scripts it call by call through the link itself:
//
//   echo   answers {"line": <the request line exactly as read>}
//   reply  writes params.reply (an object) with this request's "id" set, as
//          one line ended by params.ending ("\n" unless given), e.g.
//          {"reply": {"error": null}} or {"reply": {}, "ending": "\r\n"}
//   write  writes each string of params.lines as a line, then the bytes of
//          params.raw (hex) as they are, then answers null
//   hold   keeps the request unanswered; once params.until requests are kept
//          it exits at once when params.then is "exit", else answers every
//          kept request, newest first, with {"line": ...}
//   exit   writes the bytes of params.raw (hex) and exits without answering
//
// Anything else is answered with an error text. It exits when its standard
// input ends. It is not the host: it keeps no data and knows no real method.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

void put(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void answer(const qf::Json& id, qf::Json result) {
    put(qf::json_dump(qf::Json{{"id", id}, {"result", std::move(result)}}) + "\n");
}

struct Kept {
    qf::Json id;
    std::string line;
};

}  // namespace

int main() {
    std::vector<Kept> kept;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::optional<qf::Json> request = qf::json_parse(line);
        if (!request || !request->is_object()) continue;
        const qf::Json id = request->value("id", qf::Json());
        const std::string method = qf::json_string(*request, "method").value_or("");
        const qf::Json params = request->value("params", qf::Json::object());

        if (method == "echo") {
            answer(id, qf::Json{{"line", line}});
        } else if (method == "reply") {
            qf::Json reply = params.value("reply", qf::Json::object());
            reply["id"] = id;
            put(qf::json_dump(reply) + params.value("ending", std::string("\n")));
        } else if (method == "write") {
            for (const auto& text : params.value("lines", qf::Json::array())) put(text.get<std::string>() + "\n");
            put(from_hex(params.value("raw", std::string())));
            answer(id, nullptr);
        } else if (method == "hold") {
            kept.push_back({id, line});
            if (params.contains("until") && kept.size() >= params["until"].get<size_t>()) {
                if (params.value("then", std::string()) == "exit") std::_Exit(0);
                for (auto it = kept.rbegin(); it != kept.rend(); ++it) answer(it->id, qf::Json{{"line", it->line}});
                kept.clear();
            }
        } else if (method == "exit") {
            put(from_hex(params.value("raw", std::string())));
            std::_Exit(0);
        } else {
            put(qf::json_dump(qf::Json{{"id", id}, {"error", "host_double does not know " + method}}) + "\n");
        }
    }
    return 0;
}
