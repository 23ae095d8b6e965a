// SPDX-License-Identifier: MIT
// A 50,000-clip backup the way the Backup page drives it, one host request
// line at a time: saveBackup (unsealed and sealed), the file sent back in
// backupPiece lines of 4 MiB, openBackup and restoreBackup. Prints each
// request's time; the shell gives every request 10 s.
//   build/bin/backup_bench [clips]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "protocol/host.h"
#include "registry.h"

using qf::host::Host;
using qf::host::open_host;
using qf::host::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Takes whole groups of three bytes first, four letters each, then pads a tail of one or two bytes
// with '='. Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter: where char is signed, a byte such as 0xFF would widen to -1 and set
        // the bits of its neighbours.
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += letters[(v >> s) & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A lone byte 77 gives 77 >> 2 = 19, 'T', then its low two bits shifted up, 16, 'Q', and
        // so "TQ==".
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
        out += letters[(v >> 18) & 63];
        out += letters[(v >> 12) & 63];
        out += rest == 2 ? letters[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Raised by request() on each call, timed lines without a printout included; main turns it into
// the exit code.
double worst = 0;

// One request line through the host, as the shell sends it; answers its result.
Json request(Host& host, const std::string& method, const Json& params, const char* what) {
    // Built before the clock starts, and the reply is parsed after it stops, so the time covers
    // handle_line alone.
    const std::string line = Json{{"id", 1}, {"method", method}, {"params", params}}.dump();
    const auto start = Clock::now();
    const auto out = host.handle_line(line);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worst = std::max(worst, ms);
    const Json reply = Json::parse(out.at(0));
    if (what) std::printf("%-40s %8.0f ms\n", what, ms);
    if (reply.contains("error")) {
        std::fprintf(stderr, "%s failed: %s\n", method.c_str(), reply["error"].dump().c_str());
        std::exit(1);
    }
    return reply.value("result", Json());
}

}  // namespace

int main(int argc, char** argv) {
    const int clips = argc > 1 ? std::atoi(argv[1]) : 50'000;
    const auto dir = std::filesystem::temp_directory_path() / ("qf-backup-bench-" + std::to_string(::getpid()));
    std::string error;
    int64_t now = 1'797'336'000'000;
    // The clock reads `now` by reference, so raising it in the loop below moves the host's time
    // too.
    auto host = open_host({dir.string(), "1.0.2", [&now] { return now; }}, error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // One transaction round the whole loop spares a commit for each clip.
    host->db().exec("BEGIN");
    for (int i = 0; i < clips; ++i) {
        ++now;
        host->call("copied", {{"text", "clip " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog " +
                                           std::to_string(i * 7919)},
                              {"source", i % 3 ? "Editor" : "Terminal"}});
    }
    host->db().exec("COMMIT");
    std::printf("%d clips\n", clips);
    for (const char* passphrase : {"", "bench passphrase"}) {
        std::printf("-- %s\n", *passphrase ? "sealed" : "unsealed");
        const std::string path = request(*host, "saveBackup", {{"passphrase", passphrase}}, "saveBackup")["path"];
        std::ifstream in(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("%-40s %8.1f MB\n", "backup file", file.size() / 1048576.0);
        const std::string text = base64(file);
        // A multiple of 4, so each piece decodes on its own: 5,592,404 / 4 * 3 = 4,194,303 bytes,
        // one short of 4 MiB.
        constexpr size_t kPiece = 5'592'404;
        int pieces = 0;
        const auto start = Clock::now();
        // `pieces` is the index of the piece being sent and, after the loop, the count that
        // openBackup is given.
        for (size_t at = 0; at < text.size(); at += kPiece, ++pieces)
            request(*host, "backupPiece", {{"index", pieces}, {"data", text.substr(at, kPiece)}}, nullptr);
        // This span also holds cutting the text and building and parsing the JSON, so it exceeds
        // the sum of the single request times.
        std::printf("%-40s %8.0f ms (%d pieces)\n", "backupPiece, all pieces",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count(), pieces);
        const Json opened = request(*host, "openBackup", {{"pieces", pieces}, {"passphrase", passphrase}}, "openBackup");
        // The second pass saves the store after the first pass has restored into it, so this also
        // fails if that restore changed the number of clips.
        if (opened.value("clips", 0) != clips) {
            std::fprintf(stderr, "openBackup answered %s\n", opened.dump().c_str());
            return 1;
        }
        request(*host, "restoreBackup", Json::object(), "restoreBackup");
    }
    std::printf("slowest single request: %.0f ms (the limit is 10,000 ms)\n", worst);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Exit code 2 means too slow, with exactly 10,000 ms counting as too slow; 1 is kept for
    // failures.
    return worst < 10'000 ? 0 : 2;
}
