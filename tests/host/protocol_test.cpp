// SPDX-License-Identifier: MIT
// The host's start arguments and line framing, driven through its pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "host_process.h"

namespace qf::host::test {
namespace {

TEST(HostStart, BadArgumentsExitTwoWithAMessage) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "--data-dir is missing"},
        {{"--data-dir", dir.path()}, "--app-version is missing"},
        {{"--app-version", "1.0.2"}, "--data-dir is missing"},
        {{"--data-dir"}, "--data-dir needs a value"},
        {{"--data-dir", dir.path(), "--app-version", "1.0.2", "--verbose"}, "unknown argument --verbose"},
        {{"--data-dir", dir.path(), "--data-dir", dir.path(), "--app-version", "1"}, "given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        HostProcess host(c.args);
        EXPECT_EQ(host.close_and_wait(), 2);
        EXPECT_NE(host.stderr_text().find(c.says), std::string::npos);
    }
}

TEST(HostStart, EndsWhenInputCloses) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    EXPECT_TRUE(host.call("count").result.is_number());
    EXPECT_EQ(host.close_and_wait(), 0);
}

// The store holds the user's history: whatever umask the host is started
// with, the folder it makes and every file of the store are the user's alone.
TEST(HostStart, TheStoreIsTheUsersAlone) {
    TempDir dir;
    const std::filesystem::path data = std::filesystem::path(dir.path()) / "data";
    const mode_t started_with = ::umask(022);
    {
        HostProcess host(HostProcess::standard_args(data.string()));
        ASSERT_FALSE(host.call("copied", {{"text", "a private copy"}}).error);
        size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 077, 0u) << entry.path();
            ++files;
        }
        EXPECT_GE(files, 2u);  // the store and its write-ahead log at least
        struct stat folder {};
        ASSERT_EQ(::stat(data.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(host.close_and_wait(), 0);
    }
    ::umask(started_with);
}

TEST(HostFraming, MalformedLinesAreAnsweredOrDroppedAndChangeNothing) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    ASSERT_FALSE(host.call("copied", {{"text", "kept"}}).error);
    host.take_events();

    struct Case {
        const char* line;
        bool answered;  // carries an id, so an error reply is due
    };
    const Case cases[] = {
        {"this is not json", false},
        {"{\"id\": 7, \"method\": ", true},
        {"[1, 2, 3]", false},
        {"42", false},
        {"{\"params\": {}}", false},
        {"{\"id\": 7}", true},
        {"{\"id\": 7, \"method\": 12}", true},
        {"{\"id\": 7, \"method\": \"noSuchMethod\", \"params\": {}}", true},
        {"{\"id\": \"seven\", \"method\": \"copied\", \"params\": [\"text\"]}", true},
        {"{\"id\": 7, \"method\": \"copied\", \"params\": {\"text\": 5}}", true},
        {"{\"id\": 7, \"method\": \"copied\", \"params\": {\"text\": \"x\", \"source\": 3}}", true},
        {"{\"id\": 7, \"method\": \"copied\", \"params\": {\"files\": [1]}}", true},
        {"{\"id\": 7, \"method\": \"copied\", \"params\": {\"text\": \"x\", \"concealed\": \"yes\"}}", true},
        {"{\"id\": 7, \"method\": \"copied\", \"params\": {\"text\": \"\"}}", true},
        {"{\"id\": 7, \"method\": \"delete\", \"params\": {\"ids\": \"1\"}}", true},
        {"{\"id\": 7, \"method\": \"delete\", \"params\": {\"ids\": [\"1\", 2]}}", true},
        {"{\"id\": 7, \"method\": \"pin\", \"params\": {\"id\": \"1\", \"on\": 1}}", true},
        {"{\"id\": 7, \"method\": \"page\", \"params\": {\"query\": 3}}", true},
        {"{\"id\": 7, \"method\": \"page\", \"params\": {\"limit\": -1}}", true},
        {"{\"id\": 7, \"method\": \"setSetting\", \"params\": {\"key\": 3, \"value\": true}}", true},
        {"{\"id\": 7, \"method\": \"pauseFor\", \"params\": {\"minutes\": \"15\"}}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host.send_raw(c.line);
        auto line = host.read_line(c.answered ? 5000 : 300);
        if (c.answered) {
            ASSERT_TRUE(line);
            Json reply = Json::parse(*line);
            EXPECT_TRUE(reply.at("error").is_string());
            EXPECT_FALSE(reply.contains("result"));
        } else {
            EXPECT_FALSE(line) << *line;
        }
    }
    // Still serving, with the one clip it had and no change announced.
    auto rows = host.call("page", {{"query", ""}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("preview"), "kept");
    EXPECT_EQ(rows[0].at("pinned"), false);
    EXPECT_TRUE(host.take_events().empty());
}

TEST(HostFraming, RepliesEchoTheIdAndEventsFollowAsWholeLines) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    host.send_raw(R"({"id":"abc","method":"copied","params":{"text":"one"}})");
    host.send_raw(R"({"id":99,"method":"copied","params":{"text":"two"}})");
    // Generous per line: a host started under a sanitizer on a loaded
    // machine takes seconds to answer its first line.
    std::vector<Json> lines;
    for (int i = 0; i < 4; ++i) {
        auto line = host.read_line(10'000);
        ASSERT_TRUE(line) << "line " << i;
        lines.push_back(Json::parse(*line));
    }
    EXPECT_FALSE(host.read_line(300));
    EXPECT_EQ(lines[0].at("id"), "abc");
    EXPECT_EQ(lines[1].at("event"), "clipsChanged");
    EXPECT_FALSE(lines[1].contains("id"));
    EXPECT_EQ(lines[2].at("id"), 99);
    EXPECT_EQ(lines[3].at("event"), "clipsChanged");
}

}  // namespace
}  // namespace qf::host::test

namespace qf::host::test {
namespace {

// What fuzzing and hostile lines found: each is answered (when its id can be
// read) or dropped, and the host keeps serving.
TEST(HostHardening, HostileLinesGetAnErrorWithTheirIdOrNothing) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const std::string deep = std::string(65000, '[') + std::string(65000, ']');
    struct Case {
        std::string line;
        const char* says;  // null: no reply at all
    };
    const Case cases[] = {
        {R"({"id":1,"method":"count","params":)" + deep + "}", "nested more than 256 levels"},
        {R"({"method":"count","params":)" + deep + R"(,"id":2})", "nested more than 256 levels"},
        {R"({"id":)" + deep + R"(,"method":"count"})", nullptr},
        {R"({"id":3,"method":"count","params":{"n":1e400}})", "out of range"},
        {R"({"id":4,"method":"copied","params":{"text":"\ud800"}})", "lone UTF-16 surrogate"},
        {R"({"method":"copied","params":{"text":"x\udfffy"},"id":5})", "lone UTF-16 surrogate"},
        {"{\"id\":6,\"method\":\"copied\",\"params\":{\"text\":\"\xff\xfe\"}}", "not valid UTF-8"},
        {"{\"method\":\"copied\",\"params\":{\"text\":\"\xc3\"},\"id\":7}", "not valid UTF-8"},
        {R"({"method":"copied","params":{"text":"\ud800"}})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        host.send_raw(c.line);
        auto line = host.read_line(c.says ? 10000 : 300);
        if (!c.says) {
            EXPECT_FALSE(line) << *line;
            continue;
        }
        ASSERT_TRUE(line);
        Json reply = Json::parse(*line);
        EXPECT_NE(reply.at("error").get<std::string>().find(c.says), std::string::npos) << *line;
        EXPECT_FALSE(reply.contains("result"));
    }
    // Still serving, and nothing of those lines was stored.
    EXPECT_EQ(host.call("count").result, 0);
    EXPECT_TRUE(host.take_events().empty());
}

TEST(HostHardening, RepliesEchoTheIdTextExactly) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    for (const char* id : {"18446744073709551617", "1.0", "-0", "1E2", "123456789012345678901234567890",
                           R"("seven")", R"("\u00e9")", R"([1,{"b":2}])"}) {
        SCOPED_TRACE(id);
        host.send_raw(std::string(R"({"id":)") + id + R"(,"method":"count"})");
        auto line = host.read_line(10000);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, std::string(R"({"id":)") + id + R"(,"result":0})");
        host.send_raw(std::string(R"({"id":)") + id + R"(,"method":"noSuchMethod"})");
        line = host.read_line(10000);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, std::string(R"({"error":"Unknown method: noSuchMethod","id":)") + id + "}");
    }
}

// A query of any length answers at once: a long one with a clear error, and
// one just under the cap with its matches, however long its word.
TEST(HostHardening, LongSearchesAnswerAtOnce) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    std::string word;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "w" + std::to_string(...).
    for (int i = 0; word.size() < 3990; ++i) {
        word += 'w';
        word += std::to_string(i * 7919 % 1000);
    }
    word.resize(3990);
    ASSERT_FALSE(host.call("copied", {{"text", "before " + word + " after"}}).error);
    ASSERT_FALSE(host.call("copied", {{"text", "unrelated"}}).error);
    struct Case {
        std::string query;
        bool refused;
        size_t rows;
    };
    const Case cases[] = {
        {std::string(160000, 'x'), true, 0},
        {std::string(4001, 'a'), true, 0},
        {std::string(4000, 'a'), false, 0},
        {word, false, 1},
        {word.substr(0, 1500) + " " + word.substr(1000, 1500) + " " + word.substr(3000), false, 1},
        {word + "x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.size());
        const auto start = std::chrono::steady_clock::now();
        auto reply = host.call("page", {{"query", c.query}, {"limit", 200}});
        // A bound on correctness, far above the milliseconds it takes and far
        // below the shell's 10 s wait: a search that scanned every trigram of
        // the word took 15 s here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(reply.error.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(*reply.error, "The search is too long: at most 4,000 characters");
        } else {
            EXPECT_EQ(reply.result.size(), c.rows);
        }
    }
}

// A NUL inside or at the end of a search word (clips' or notes') is
// answered like any other character, and the host keeps serving.
TEST(HostHardening, SearchWordsWithANulAreAnswered) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const std::string nul(1, '\0');
    ASSERT_FALSE(host.call("copied", {{"text", "a" + nul + "b"}}).error);
    ASSERT_FALSE(host.call("copied", {{"text", "ab plain"}}).error);
    ASSERT_FALSE(host.call("noteSave", {{"id", nullptr}, {"title", "x" + nul + "y"}, {"content", "body"},
                                        {"tags", Json::array()}, {"force", true}})
                     .error);
    struct Case {
        const char* method;
        std::string query;
        size_t found;
    };
    const Case cases[] = {
        {"page", "a" + nul + "b", 1},
        {"page", "ab" + nul, 0},
        {"page", nul, 1},
        {"page", "plain " + nul + "x", 0},
        {"notesList", "x" + nul + "y", 1},
        {"notesList", "xy" + nul, 0},
    };
    int id = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + Json(c.query).dump());
        Json params = {{"query", c.query}};
        if (std::string(c.method) == "notesList") params.update({{"filter", "all"}, {"sort", "modified"}});
        else params["limit"] = 200;
        host.send_raw(Json{{"id", ++id}, {"method", c.method}, {"params", params}}.dump());
        // Far below the test's own time-out: a spinning host never answers.
        std::optional<Json> reply;
        while (auto line = host.read_line(20000)) {
            Json value = Json::parse(*line);
            if (value.contains("event")) continue;
            reply = value;
            break;
        }
        ASSERT_TRUE(reply) << "no answer";
        ASSERT_EQ(reply->at("id"), id);
        ASSERT_FALSE(reply->contains("error")) << reply->dump();
        const Json& rows = std::string(c.method) == "page" ? reply->at("result") : reply->at("result").at("items");
        EXPECT_EQ(rows.size(), c.found);
    }
    EXPECT_EQ(host.call("count").result, 2);
}

}  // namespace
}  // namespace qf::host::test
