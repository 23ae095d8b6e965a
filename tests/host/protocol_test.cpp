// SPDX-License-Identifier: MIT
// The host's start arguments and line framing, driven through its pipes.
#include <gtest/gtest.h>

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
        {"{\"id\": 7, \"method\": ", false},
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
    std::vector<Json> lines;
    while (auto line = host.read_line(1000)) lines.push_back(Json::parse(*line));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].at("id"), "abc");
    EXPECT_EQ(lines[1].at("event"), "clipsChanged");
    EXPECT_FALSE(lines[1].contains("id"));
    EXPECT_EQ(lines[2].at("id"), 99);
    EXPECT_EQ(lines[3].at("event"), "clipsChanged");
}

}  // namespace
}  // namespace qf::host::test
