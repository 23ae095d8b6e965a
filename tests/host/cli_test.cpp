// SPDX-License-Identifier: MIT
// The verbs a second start of the program sends to the host.
#include <gtest/gtest.h>

#include "host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

class CliVerbs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_host = Host::open({m_dir.path(), "1.0.2", [] { return int64_t(1'800'000'000'000); }}, error);
        ASSERT_TRUE(m_host) << error;
    }
    Outcome cli(Json args, std::string input = "") { return m_host->call("cli", {{"args", args}, {"input", input}}); }
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
};

TEST_F(CliVerbs, ViewVerbsAnswerTheirView) {
    struct Row {
        Json args;
        std::string view;
    } rows[] = {{Json::array(), "all"}, {{"open"}, "all"}, {{"open", "more"}, "all"},
                {{"snippets"}, "snippets"}, {{"emoji"}, "emoji"}, {{"notes"}, "notes"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.dump());
        Outcome o = cli(row.args);
        ASSERT_FALSE(o.error);
        EXPECT_EQ(o.result.at("view"), row.view);
        EXPECT_EQ(o.result.at("code"), 0);
    }
}

TEST_F(CliVerbs, SaveStoresThePipedTextAsAClip) {
    Outcome saved = cli({"save"}, "from a pipe");
    ASSERT_FALSE(saved.error);
    EXPECT_EQ(saved.result.at("code"), 0);
    Json rows = m_host->call("page", {{"query", ""}, {"limit", 10}}).result;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("preview"), "from a pipe");

    EXPECT_EQ(cli({"save"}).result.at("code"), 1);  // nothing piped in
    EXPECT_EQ(cli({"save", "x"}, "text").result.at("code"), 1);
    EXPECT_EQ(m_host->call("count", {}).result, 1);
}

TEST_F(CliVerbs, ListPrintsTheLatestClipsOneLineEach) {
    for (const char* text : {"first", "second\nline", "third"}) m_host->call("copied", {{"text", text}});
    m_host->call("copied", {{"text", std::string(150, 'x')}});
    Outcome all = cli({"list"});
    EXPECT_EQ(all.result.at("code"), 0);
    EXPECT_EQ(all.result.at("out"), std::string(100, 'x') + "\u2026\nthird\nsecond line\nfirst");
    EXPECT_EQ(cli({"list", "2"}).result.at("out"), std::string(100, 'x') + "\u2026\nthird");
    for (const char* bad : {"0", "-1", "x", "1001", "99999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cli({"list", bad}).result.at("code"), 1);
    }
    EXPECT_EQ(cli({"list", "1", "2"}).result.at("code"), 1);
}

TEST_F(CliVerbs, HelpListsVerbsAndUnknownVerbsFail) {
    Outcome help = cli({"help"});
    EXPECT_EQ(help.result.at("code"), 0);
    EXPECT_NE(help.result.at("out").get<std::string>().find("save"), std::string::npos);
    Outcome unknown = cli({"Save"});
    EXPECT_EQ(unknown.result.at("code"), 1);
    EXPECT_EQ(unknown.result.at("out"), "Unknown command: Save (quillfern help lists them)");
    EXPECT_TRUE(m_host->call("cli", {{"args", {1}}}).error);
    EXPECT_TRUE(m_host->call("cli", Json::object()).error);
}

}  // namespace
}  // namespace qf::host::test
