// SPDX-License-Identifier: MIT
// Speed of the notes methods the Notes window waits on, in-process through
// the method table, over a store of 10,000 notes (tags, tasks and [[links]]
// among them): the whole list, a search, a tag, opening a note (cut into
// blocks with its links and back-links), opening a note of 100,000
// characters, and an autosave. Each answer is written out as its JSON line
// too, as the protocol does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "protocol/host.h"
#include "registry.h"
#include "text_maker.h"

namespace {

using qf::host::Host;
using qf::host::open_host;
using qf::host::Json;

// Must stay above 4242, or no note is kept as the typical one. It is also the modulus of the
// links: since 7 and 10,000 share no factor, each numbered note is linked from exactly one other
// or itself.
constexpr int kNotes = 10'000;

// The host is destroyed before its data folder is removed, so it no longer works on files that are
// being deleted.
struct Store {
    std::string dir;
    std::unique_ptr<Host> host;
    std::string typical;  // a note with links to it and from it
    std::string big;      // a note of about 100,000 characters
    ~Store() {
        host.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Stores a note under a null id and returns the id the host answers with. A failed save ends the
// program, since figures from a half-filled store would mean nothing.
std::string save(Host& host, const std::string& title, const std::string& content, Json tags) {
    auto out = host.call("noteSave", {{"id", nullptr}, {"title", title}, {"content", content}, {"tags", tags}, {"force", true}});
    if (out.error) std::abort();
    return out.result.at("id");
}

// Filled on the first call and shared by all the benchmarks after it, so what one of them writes
// is there for the next.
Store& store() {
    static Store made;
    if (!made.host) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qfnotes-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        made.dir = pattern;
        std::string error;
        made.host = open_host({made.dir, "bench", nullptr}, error);
        if (!made.host) std::abort();
        qf::bench::TextMaker maker(7, 20, 200);
        Host& host = *made.host;
        // One transaction spans the 10,001 saves up to the COMMIT below.
        host.db().exec("BEGIN");
        for (int i = 0; i < kNotes; ++i) {
            // Note 4242 links to Note 9694 (4242 * 7 = 29694, modulo 10,000) and is linked from
            // Note 606 (606 * 7 = 4242).
            std::string content = "# Heading " + std::to_string(i) + "\n\n" + maker.text() + "\n\n- [ ] " + maker.text() +
                                  "\n- [x] done\n\nSee [[Note " + std::to_string((i * 7) % kNotes) + "]].\n";
            Json tags = Json::array({"tag" + std::to_string(i % 40)});
            const std::string id = save(host, "Note " + std::to_string(i), content, tags);
            if (i == 4242) made.typical = id;
        }
        // Stops at the first line that reaches 100,000 bytes, so the note runs over by less than
        // one line.
        std::string big;
        while (big.size() < 100'000) big += "- [ ] " + maker.text() + " **bold** `code` [[Note 1]]\n";
        made.big = save(host, "Big note", big, Json::array());
        host.db().exec("COMMIT");
        host.take_events();
    }
    return made;
}

// The store is fetched before the loop, which keeps its filling out of the timing. Writing the
// answer as a line is timed with the call, and DoNotOptimize keeps that work from being dropped as
// unused.
void run(benchmark::State& state, const std::string& method, const Json& params) {
    Host& host = *store().host;
    for (auto _ : state) {
        auto out = host.call(method, params);
        if (out.error) state.SkipWithError(out.error->c_str());
        std::string line = qf::host::result_line("1", std::move(out));
        benchmark::DoNotOptimize(line);
    }
}

void BM_NotesListAll(benchmark::State& state) {
    run(state, "notesList", {{"query", ""}, {"filter", "all"}, {"sort", "modified"}});
}
void BM_NotesListByTitle(benchmark::State& state) {
    run(state, "notesList", {{"query", ""}, {"filter", "all"}, {"sort", "title"}});
}
void BM_NotesListSearchCommonWord(benchmark::State& state) {
    run(state, "notesList", {{"query", "heading"}, {"filter", "all"}, {"sort", "modified"}});
}
void BM_NotesListSearchTwoLetters(benchmark::State& state) {
    run(state, "notesList", {{"query", "ka"}, {"filter", "all"}, {"sort", "modified"}});
}
// Matches the notes where i % 40 is 7 (7, 47, up to 9967): 250 of them.
void BM_NotesListTag(benchmark::State& state) {
    run(state, "notesList", {{"query", ""}, {"filter", "tag:tag7"}, {"sort", "modified"}});
}
void BM_NoteGet(benchmark::State& state) { run(state, "noteGet", {{"id", store().typical}, {"colors", Json::object()}}); }
void BM_NoteGet100kChars(benchmark::State& state) {
    run(state, "noteGet", {{"id", store().big}, {"colors", Json::object()}});
}
// The counter gives each save in a run a different text. Only the call is timed here, not the
// writing of its answer.
void BM_NoteAutosave(benchmark::State& state) {
    Host& host = *store().host;
    int n = 0;
    for (auto _ : state) {
        auto out = host.call("noteSave", {{"id", store().typical}, {"title", "Note 4242"},
                                          {"content", "typed " + std::to_string(++n)}, {"force", false}});
        if (out.error) state.SkipWithError(out.error->c_str());
    }
}

}  // namespace

BENCHMARK(BM_NotesListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesListByTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesListSearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesListSearchTwoLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesListTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteGet100kChars)->Unit(benchmark::kMillisecond);
// Stays after BM_NoteGet: benchmarks run in the order they are registered by default, and this one
// replaces the typical note's text, link included.
BENCHMARK(BM_NoteAutosave)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
