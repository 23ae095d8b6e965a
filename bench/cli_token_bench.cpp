// SPDX-License-Identifier: MIT
// The control token's comparison: a wrong first byte, a wrong last byte and
// the right token should take the same time, so a local client cannot learn
// the token byte by byte from how fast it is refused.
#include <benchmark/benchmark.h>

#include <string>

#include "control/server.h"

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

void compare(benchmark::State& state, std::string given) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(given);
        benchmark::DoNotOptimize(qf::tokens_match(given, kToken));
    }
}

void BM_TokenRight(benchmark::State& state) { compare(state, kToken); }
void BM_TokenWrongFirstByte(benchmark::State& state) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "x" + std::string.
    std::string given = "x";
    given += kToken.substr(1);
    compare(state, std::move(given));
}
void BM_TokenWrongLastByte(benchmark::State& state) { compare(state, kToken.substr(0, 31) + "x"); }
void BM_TokenWrongLength(benchmark::State& state) { compare(state, "x"); }

BENCHMARK(BM_TokenRight);
BENCHMARK(BM_TokenWrongFirstByte);
BENCHMARK(BM_TokenWrongLastByte);
BENCHMARK(BM_TokenWrongLength);

}  // namespace

BENCHMARK_MAIN();
