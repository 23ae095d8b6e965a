// SPDX-License-Identifier: MIT
// libFuzzer over the host's request handler. Each input is a batch of lines
// served by one host on a scratch store, as the shell's lines would be. It
// fails when the handler crashes or throws, when an answer is not one line
// of valid JSON, or when the request reader reads a text otherwise than
// nlohmann's parser does (same value for every text both accept; a refusal
// of a text nlohmann accepts only for nesting past the limit, a raw NUL or a
// leading byte order mark).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/host.h"
#include "registry.h"
#include "base/json_reader.h"

namespace {

using qf::host::Host;
using qf::host::open_host;
using qf::host::Json;

// Inputs between two clean-ups of the store, so it never grows without end.
constexpr int kInputsPerStore = 2000;

[[noreturn]] void fault(const char* what, std::string_view input) {
    std::fprintf(stderr, "host_request_fuzz: %s\ninput: %.*s\n", what, static_cast<int>(std::min<size_t>(input.size(), 400)),
                 input.data());
    std::abort();
}

Host& host() {
    static std::unique_ptr<Host> opened = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "qffuzz-XXXXXX").string();
        if (!mkdtemp(dir.data())) fault("no scratch folder", "");
        std::string error;
        // A fixed clock: the same input does the same thing.
        auto made = open_host({dir, "fuzz", [] { return int64_t{1'800'000'000'000}; }}, error);
        if (!made) fault(error.c_str(), "");
        return made;
    }();
    return *opened;
}

void check_reader(std::string_view text) {
    qf::host::JsonRead mine = qf::host::read_json(text, qf::host::kMaxRequestDepth);
    // nlohmann takes a NUL byte for the end of its input; no JSON text holds
    // a raw one.
    if (text.find('\0') != std::string_view::npos) {
        if (mine.problem.empty()) fault("read a text with a raw NUL", text);
        return;
    }
    // nlohmann skips a UTF-8 byte order mark at the start of its input; a
    // request line is a JSON text, which never begins with one (the shell
    // writes none), and the host refuses it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        if (mine.problem.empty()) fault("read a text led by a byte order mark", text);
        return;
    }
    Json theirs = Json::parse(text.begin(), text.end(), nullptr, false);
    if (mine.problem.empty()) {
        if (theirs.is_discarded()) fault("read a text nlohmann refuses", text);
        if (mine.value != theirs || mine.value.dump() != theirs.dump()) fault("read another value", text);
    } else if (!theirs.is_discarded() && mine.problem.find("nested more than") == std::string::npos) {
        fault(("refused a text nlohmann reads: " + mine.problem).c_str(), text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int inputs = 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_reader(input);
    Host& served = host();
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string line(input.substr(start, end - start));
        for (const auto& out : served.handle_line(line)) {
            if (out.find('\n') != std::string::npos || !qf::host::is_json(out)) fault("answered a bad line", out);
        }
        start = end + 1;
    }
    served.take_events();
    if (++inputs % kInputsPerStore == 0) {
        served.db().exec("DELETE FROM clips; DELETE FROM labels; DELETE FROM settings; DELETE FROM apps");
    }
    return 0;
}
