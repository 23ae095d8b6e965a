// SPDX-License-Identifier: MIT
// Speed of the host's busiest methods, in-process through its method table:
// storing a copy, and the first page of 200 rows with no query, with a
// two-word search and with a word and filters, over histories of 10k and
// 100k clips. (Big copies, the
// latency beside them and the store's size: host_store_bench.)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "host.h"
#include "text_maker.h"

namespace {

using qf::host::Host;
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
    h.host = Host::open({h.dir, "bench", nullptr}, error);
    if (!h.host) std::abort();
    h.maker = std::make_unique<TextMaker>(42, kMinWords, kMaxWords);
    h.host->db().exec("BEGIN");
    for (int i = 0; i < clips; ++i) {
        Json params = {{"text", h.maker->text() + " #" + std::to_string(i)}, {"source", "App " + std::to_string(i % 30)},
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

void run_page(benchmark::State& state, const std::string& query) {
    History& h = history(static_cast<int>(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        auto outcome = h.host->call("page", {{"query", query}, {"limit", 200}});
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
        rows = outcome.result.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_PageEmptyQuery(benchmark::State& state) { run_page(state, ""); }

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
BENCHMARK(BM_PageEmptyQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoCommonWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoMiddlingWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoCommonWordsMostCopied)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTwoRareWords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWordTypeApp)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
