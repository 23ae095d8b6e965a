// SPDX-License-Identifier: MIT
// Quick unlock on a host without a Vault: a well-formed signature gets the
// verdict "none" and leaves no trace in the store; a malformed one is
// refused; disabling answers nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

TEST(VaultQuick, WithoutAVaultEverySignatureGetsNoneAndNothingIsKept) {
    TempDir dir;
    const std::string signature = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    {
        auto host = open_test_host({dir.path(), "1.0.2", {}});
        for (const char* method : {"vaultQuickEnable", "vaultQuickUnlock"}) {
            SCOPED_TRACE(method);
            const Outcome answer = host->call(method, {{"signature", signature}});
            ASSERT_FALSE(answer.error) << *answer.error;
            EXPECT_EQ(answer.result, (Json{{"result", "none"}}));
            EXPECT_FALSE(host->call(method, {{"signature", ""}}).error);  // an empty signature is well formed
            for (const Json& bad : {Json{{"signature", "0A"}}, Json{{"signature", "abc"}}, Json{{"signature", 12}},
                                    Json::object()}) {
                const Outcome refused = host->call(method, bad);
                ASSERT_TRUE(refused.error) << bad.dump();
                EXPECT_EQ(*refused.error, std::string(method) + " needs the signature as lower-case hexadecimal");
            }
        }
        const Outcome disabled = host->call("vaultQuickDisable", Json::object());
        EXPECT_FALSE(disabled.error);
        EXPECT_TRUE(disabled.result.is_null());
        EXPECT_TRUE(host->take_events().empty());
    }
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find(signature), std::string::npos) << file.path();
    }
}

}  // namespace
}  // namespace qf::host::test
