// SPDX-License-Identifier: MIT
// Speed of the host's busiest methods, in-process through its method table:
// storing a copy, and the first page of 200 rows with no query, with
// searches of each kind (words, short words, every filter), over histories
// of 10k and 100k clips. Each page benchmark reports the median and the worst
// call and the load average beside them. (Big copies, the latency beside them
// and the store's size: host_store_bench.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

#include "protocol/host.h"
#include "registry.h"
#include "text_maker.h"

namespace {

using qf::host::Host;
using qf::host::open_host;
using qf::host::Json;

constexpr int kMinWords = 4;
constexpr int kMaxWords = 40;

using qf::bench::TextMaker;

struct History {
    std::string dir;
    std::unique_ptr<Host> host;
    std::unique_ptr<TextMaker> maker;
    History() = default;
    History(History&&) = default;
    ~History() {
        host.reset();
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

// One history per size, built once (in one transaction) and kept for the run.
History& history(int clips) {
    static std::map<int, History> built;
    auto found = built.find(clips);
    if (found != built.end()) return found->second;
    History h;
    std::string pattern = (std::filesystem::temp_directory_path() / "qfbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    h.dir = pattern;
    std::string error;
    h.host = open_host({h.dir, "bench", nullptr}, error);
    if (!h.host) std::abort();
    h.maker = std::make_unique<TextMaker>(42, kMinWords, kMaxWords);
    h.host->db().exec("BEGIN");
    for (int i = 0; i < clips; ++i) {
        // One clip in 4,000 holds "cc", a short word found in few clips ("c"
        // is in no generated word).
        std::string text = h.maker->text() + " #" + std::to_string(i) + (i % 4000 == 0 ? " cc" : "");
        Json params = {{"text", std::move(text)}, {"source", "App " + std::to_string(i % 30)},
                       {"origin", "/usr/bin/app" + std::to_string(i % 30)}};
        h.host->call("copied", params);
    }
    h.host->db().exec("COMMIT");
    h.host->take_events();
    auto& kept = built.emplace(clips, std::move(h)).first->second;
    h.dir.clear();
    return kept;
}

void BM_Copied(benchmark::State& state) {
    History& h = history(static_cast<int>(state.range(0)));
    int serial = 0;
    for (auto _ : state) {
        Json params = {{"text", h.maker->text() + " new " + std::to_string(serial++)}, {"source", "Editor"},
                       {"origin", "/usr/bin/editor"}};
        auto outcome = h.host->call("copied", params);
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
        h.host->take_events();
    }
}

// The Stats page's one request: every clip counted by local day, weekday and
// hour, program and kind.
void BM_Stats(benchmark::State& state) {
    History& h = history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto outcome = h.host->call("stats", Json::object());
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
    }
}

// The one-minute load average, to read each figure beside.
double load_average() {
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

// Pages the connection has read from the file (or its journal) since it was
// opened: the page cache's misses.
int64_t pages_read(Host& host) {
    int current = 0, highest = 0;
    sqlite3_db_status(host.db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

void run_page(benchmark::State& state, const std::string& query) {
    History& h = history(static_cast<int>(state.range(0)));
    size_t rows = 0;
    std::vector<double> ms;
    const int64_t read_before = pages_read(*h.host);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = h.host->call("page", {{"query", query}, {"limit", 200}});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
        rows = outcome.result.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    if (!ms.empty()) {
        state.counters["misses"] = static_cast<double>(pages_read(*h.host) - read_before) / static_cast<double>(ms.size());
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["worst_ms"] = ms.back();
    }
    state.counters["load"] = load_average();
}

void BM_PageEmptyQuery(benchmark::State& state) { run_page(state, ""); }

// The command line's verbs as the host answers them (`cli`), without the
// process start and the pipes around them: `list 1`, `list 1000`, and
// `search` (which prints up to 1,000 clips) with a common word, two middling
// words and a filter.
void run_cli(benchmark::State& state, const std::vector<std::string>& args) {
    History& h = history(static_cast<int>(state.range(0)));
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = h.host->call("cli", {{"args", args}});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
        bytes = outcome.result.dump().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["worst_ms"] = ms.back();
    }
    state.counters["load"] = load_average();
}
void BM_CliListOne(benchmark::State& state) { run_cli(state, {"list", "1"}); }
void BM_CliListAll(benchmark::State& state) { run_cli(state, {"list", "1000"}); }
void BM_CliSearchCommonWord(benchmark::State& state) {
    run_cli(state, {"search", history(static_cast<int>(state.range(0))).maker->word(3)});
}
void BM_CliSearchTwoMiddlingWords(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_cli(state, {"search", maker.word(40), maker.word(90)});
}
void BM_CliSearchLink(benchmark::State& state) { run_cli(state, {"search", "has:link"}); }

// Two common words: each is in thousands of clips, so the search must
// intersect and order many matches, not just a few.
void BM_PageTwoCommonWords(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(3) + " " + maker.word(8));
}

// Two words of middling use: a page needs a longer walk through the index.
void BM_PageTwoMiddlingWords(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(40) + " " + maker.word(90));
}

// Two rarer words: few clips hold both.
void BM_PageTwoRareWords(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(300) + " " + maker.word(700));
}

// A word with a type and a program filter: the index walk checks each
// candidate's kind and program too. "App 7" holds one clip in 30.
void BM_PageWordTypeApp(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(3) + " type:text app:\"App 7\"");
}

// A common word and has:link: the generated texts hold no link, so no clip
// matches and a search that checks each candidate's text reads them all.
void BM_PageLinkCommonWord(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, "has:link " + maker.word(3));
}

// has:code and has:email with a common word, and has:phone alone: no
// generated text holds any.
void BM_PageCodeCommonWord(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(3) + " has:code");
}
void BM_PageEmailCommonWord(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(3) + " has:email");
}
void BM_PagePhone(benchmark::State& state) { run_page(state, "has:phone"); }

// Every clip holds a number ("#123"): -has:number matches none.
void BM_PageNotNumber(benchmark::State& state) { run_page(state, "-has:number"); }
// has:number matches every clip: the page fills at once.
void BM_PageNumberCommonWord(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, "has:number " + maker.word(3));
}

// Words of one or two letters the trigram index cannot hold, found in no
// clip ("b" and "c" are in no generated word), and one found in many.
void BM_PageOneLetterNowhere(benchmark::State& state) { run_page(state, "b"); }
void BM_PageTwoLettersNowhere(benchmark::State& state) { run_page(state, "cb"); }
void BM_PageTwoLettersCommon(benchmark::State& state) { run_page(state, "ka"); }
// Short words found in few clips (one in 4,000): alone, and beside a common
// word.
void BM_PageOneLetterRare(benchmark::State& state) { run_page(state, "c"); }
void BM_PageTwoLettersRare(benchmark::State& state) { run_page(state, "cc"); }
void BM_PageTwoLettersRareCommonWord(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, "cc " + maker.word(3));
}

// Type and program filters with no word: one program among 30, a negated
// type that leaves no clip, a type no clip has, a date range.
void BM_PageApp(benchmark::State& state) { run_page(state, "app:\"App 7\""); }
void BM_PageNotApp(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(300) + " -app:\"App 7\"");
}
void BM_PageNotText(benchmark::State& state) { run_page(state, "-type:text"); }
void BM_PageImages(benchmark::State& state) { run_page(state, "type:image"); }
void BM_PageMiddlingWordDates(benchmark::State& state) {
    const TextMaker& maker = *history(static_cast<int>(state.range(0))).maker;
    run_page(state, maker.word(40) + " after:30d before:today");
}

// The same common words in the most-copied order, which the index's own
// order cannot serve: every match is collected, then sorted.
void BM_PageTwoCommonWordsMostCopied(benchmark::State& state) {
    History& h = history(static_cast<int>(state.range(0)));
    h.host->call("setSetting", {{"key", "searchSort"}, {"value", "mostCopied"}});
    run_page(state, h.maker->word(3) + " " + h.maker->word(8));
    h.host->call("setSetting", {{"key", "searchSort"}, {"value", nullptr}});
    h.host->take_events();
}

}  // namespace

BENCHMARK(BM_Copied)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stats)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageEmptyQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliListOne)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliListAll)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliSearchCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliSearchTwoMiddlingWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliSearchLink)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoCommonWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoMiddlingWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoCommonWordsMostCopied)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoRareWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWordTypeApp)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLinkCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageCodeCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageEmailCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePhone)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNotNumber)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNumberCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOneLetterNowhere)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoLettersNowhere)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoLettersCommon)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOneLetterRare)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoLettersRare)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoLettersRareCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageApp)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNotApp)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNotText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageImages)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageMiddlingWordDates)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
