// SPDX-License-Identifier: MIT
// Quick unlock on a host without a Vault: a well-formed signature gets the
// verdict "none" and leaves no trace in the store; a malformed one is
// refused; disabling answers nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

TEST(VaultQuick, WithoutAVaultEverySignatureGetsNoneAndNothingIsKept) {
    TempDir dir;
    const std::string signature = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    {
        std::string error;
        auto host = Host::open({dir.path(), "1.0.2", {}}, error);
        ASSERT_TRUE(host) << error;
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

// With no store, no item can be used: every id gets a failure sentence the
// page shows, never a text or a lock that would ask for a password.
TEST(VaultUse, WithoutAStoreEveryItemFailsWithASentence) {
    TempDir dir;
    std::string error;
    auto host = Host::open({dir.path(), "1.0.2", {}}, error);
    ASSERT_TRUE(host) << error;
    for (const Json& params : {Json{{"id", "v1"}}, Json{{"id", "c2"}, {"field", "cvv"}}}) {
        SCOPED_TRACE(params.dump());
        const Outcome answer = host->call("vaultUse", params);
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.result, (Json{{"failure", "That item is not in the Vault on this computer."}}));
    }
    for (const Json& bad : {Json::object(), Json{{"id", 3}}, Json{{"id", "c2"}, {"field", "pin"}}}) {
        const Outcome refused = host->call("vaultUse", bad);
        ASSERT_TRUE(refused.error) << bad.dump();
        EXPECT_EQ(*refused.error, "vaultUse needs {id: text, field?: number, cvv, expiry or name}");
    }
}

}  // namespace
}  // namespace qf::host::test
