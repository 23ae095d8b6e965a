// SPDX-License-Identifier: MIT
// The host, which runs all day, loads libcrypto, libzip and Graphviz only
// when a request first needs one of them: copies, searches and the drawer's
// rows never map them, and the first hash, backup or diagram still works.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

TEST(LazyLibraries, AreLoadedByTheFirstRequestThatNeedsThem) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    const Reply copied = host.call("copied", {{"text", "hello"}});
    ASSERT_FALSE(copied.error) << copied.error.value_or("");
    const std::string id = copied.result.at("id");
    for (const char* method : {"count", "transforms"}) ASSERT_FALSE(host.call(method).error) << method;
    for (const char* library : {"libcrypto", "libzip", "libgvc", "libcgraph"})
        EXPECT_FALSE(maps_library(host.pid(), library)) << "mapped before any request needed it: " << library;

    const Reply hashed = host.call("transform", {{"id", id}, {"title", "MD5 hash"}});
    ASSERT_FALSE(hashed.error) << hashed.error.value_or("");
    EXPECT_EQ(hashed.result, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_TRUE(maps_library(host.pid(), "libcrypto"));
    EXPECT_FALSE(maps_library(host.pid(), "libgvc"));

    const Reply made = host.call("diagramNew", {{"outline", "Plan\n  Buy\n  Cook"}});
    ASSERT_FALSE(made.error) << made.error.value_or("");
    const Reply drawn = host.call("diagramOp", {{"id", made.result.at("id")}, {"op", {{"kind", "layout"}, {"layout", "down"}}}});
    ASSERT_FALSE(drawn.error) << drawn.error.value_or("");
    const Json& view = drawn.result.at("diagram");
    EXPECT_TRUE(view.at("picture").is_string()) << view.dump();
    ASSERT_EQ(view.at("nodes").size(), 3u);
    // Laid out downwards: the two ideas below their plan.
    EXPECT_LT(view.at("nodes")[0].at("y").get<double>(), view.at("nodes")[1].at("y").get<double>());
    EXPECT_TRUE(maps_library(host.pid(), "libgvc"));
    EXPECT_TRUE(maps_library(host.pid(), "libcgraph"));
}

}  // namespace
}  // namespace qf::host::test
