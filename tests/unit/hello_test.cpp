// SPDX-License-Identifier: MIT
// The Vault's device key on a fake key store and a fake host: what is signed
// and sent, how the host's reply becomes the answer, the status words, the
// order of disabling, and the Linux class that has no such key.
#include <gtest/gtest.h>

#include "core/app.h"
#include "fakes/fake_host.h"
#include "fakes/fake_key_credentials.h"
#include "fakes/fake_threads.h"
#include "platform/linux/unavailable/unavailable_key_credentials.h"
#include "services/hello.h"

namespace qf {
namespace {

// The app holds plain pointers to the three fakes, which the fixture owns. SetUp runs afresh for
// each test, so keys made, calls logged and statuses set in one test never reach another.
class HelloTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.key_credentials = &keys;
        app->host = &host;
    }
    FakeKeyCredentials keys;
    FakeHost host;
    FakeThreads threads;
    // Declared after the fakes, so it is destroyed before them and its pointers stay valid for as
    // long as the fixture's own handle lives.
    AppHandle app;
};

TEST_F(HelloTest, EnablingMakesAKeyAndSendsItsSignatureAndTheVerdictComesBack) {
    // A textual "result" is handed on word for word, even when empty. A reply without one,
    // whatever its shape, becomes the value "failed", not an error, which is why the loop can
    // demand ok() for each row.
    struct Row {
        const char* name;
        Json reply;
        std::string answer;
    } rows[] = {
        {"ok", {{"result", "ok"}}, "ok"},
        {"any word", {{"result", "locked"}}, "locked"},
        {"the empty text", {{"result", ""}}, ""},
        {"a number", {{"result", 1}}, "failed"},
        {"no result", Json::object(), "failed"},
        {"a bare text", "ok", "failed"},
        {"null", nullptr, "failed"},
    };
    // Follows the fake's numbering of its keys: the first row expects "sig1:" before the
    // challenge, the seventh "sig7:".
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.answer("vaultQuickEnable", row.reply);
        auto answer = vault_hello_enable(app);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), row.answer);
        // Each enabling makes a new key and sends its own signature.
        const std::string signature = "sig" + std::to_string(++made) + ":" + std::string(kVaultChallenge);
        // Compares the whole params object, so an extra member beside the signature would fail
        // here too.
        EXPECT_EQ(host.calls().back().params, (Json{{"signature", signature_hex(signature)}}));
    }
    EXPECT_EQ(keys.log().front(), "create Quillfern Vault");
    EXPECT_EQ(kVaultChallenge.size(), 40u);
    // The length 4 is passed because the text holds a zero byte, where a plain C string would end.
    // Each byte gives two lower-case digits, so 0x0a keeps its leading zero.
    EXPECT_EQ(signature_hex(std::string("\x0a\xff\x00\x7f", 4)), "0aff007f");

    // Unlocking signs the same challenge with the key made last.
    host.answer("vaultQuickUnlock", {{"result", "ok"}});
    EXPECT_EQ(vault_hello_unlock(app).value(), "ok");
    // After seven enablings made is 7, so "sig7:" is expected: unlocking opens the stored key and
    // makes no new one.
    EXPECT_EQ(host.calls().back().params.at("signature"),
              signature_hex("sig" + std::to_string(made) + ":" + std::string(kVaultChallenge)));
    EXPECT_EQ(keys.log().back(), "open Quillfern Vault");

    host.fail("vaultQuickUnlock", "The host did not answer vaultQuickUnlock");
    // A call the host fails is an error with the host's own text, unlike an unusable reply, which
    // is the value "failed".
    EXPECT_EQ(vault_hello_unlock(app).error(), "The host did not answer vaultQuickUnlock");
}

TEST_F(HelloTest, ASigningThatDoesNotSucceedFailsWithItsWordAndAsksNoHost) {
    EXPECT_EQ(vault_hello_unlock(app).error(), "notFound");  // no key made yet
    // Three statuses have words of their own; the other four share "failed".
    struct Row {
        KeyStatus status;
        const char* word;
    } rows[] = {
        {KeyStatus::UserCanceled, "cancelled"},
        {KeyStatus::UserPrefersPassword, "password"},
        {KeyStatus::NotFound, "notFound"},
        {KeyStatus::UnknownError, "failed"},
        {KeyStatus::CredentialAlreadyExists, "failed"},
        {KeyStatus::SecurityDeviceLocked, "failed"},
        {KeyStatus::Other, "failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        keys.status = row.status;
        EXPECT_EQ(vault_hello_enable(app).error(), row.word);
        EXPECT_EQ(vault_hello_unlock(app).error(), row.word);
    }
    // With the status back at Succeeded, the error can only come from the failure text, which must
    // arrive unchanged.
    keys.status = KeyStatus::Succeeded;
    keys.failure = "The security device is not ready.";
    EXPECT_EQ(vault_hello_enable(app).error(), "The security device is not ready.");
    // Checked once at the end, so it covers each enable and unlock above.
    EXPECT_TRUE(host.calls().empty());
    EXPECT_FALSE(keys.has_key());
}

TEST_F(HelloTest, DisablingTellsTheHostFirstAndKeepsTheKeyWhenItCannot) {
    host.always("vaultQuickEnable", {{"result", "ok"}});
    ASSERT_TRUE(vault_hello_enable(app).ok());
    host.fail("vaultQuickDisable", "The host process stopped");
    EXPECT_EQ(vault_hello_disable(app).error(), "The host process stopped");
    // The key outlives the failed call, so disabling can simply be tried again, as happens next.
    EXPECT_TRUE(keys.has_key());

    host.answer("vaultQuickDisable", nullptr);
    EXPECT_TRUE(vault_hello_disable(app).ok());
    EXPECT_FALSE(keys.has_key());
    EXPECT_EQ(host.calls_of("vaultQuickDisable").back().params, Json::object());
    // A key that is already gone is no failure.
    host.answer("vaultQuickDisable", {{"anything", true}});
    // The key went with the previous disable, so this one finds none. The reply's content does not
    // matter, only that the host answered.
    EXPECT_TRUE(vault_hello_disable(app).ok());
}

TEST_F(HelloTest, AvailabilityFollowsTheKeyStore) {
    EXPECT_TRUE(hello_available(app));
    keys.supported = false;
    EXPECT_FALSE(hello_available(app));
    // With no key store set at all, the answer is a plain no.
    app->platform.key_credentials = nullptr;
    EXPECT_FALSE(hello_available(app));
}

TEST_F(HelloTest, OnLinuxThereIsNoKeySoOnlyThePasswordOpensTheVault) {
    UnavailableKeyCredentials linux_keys;
    app->platform.key_credentials = &linux_keys;
    EXPECT_FALSE(hello_available(app));
    EXPECT_EQ(vault_hello_enable(app).error(), "Windows Hello is not available on Linux");
    EXPECT_EQ(vault_hello_unlock(app).error(), "Windows Hello is not available on Linux");
    EXPECT_TRUE(host.calls().empty());
    host.answer("vaultQuickDisable", nullptr);
    // Disabling works even here: the host is still told, exactly once, and the lack of a key store
    // does not turn its answer into an error.
    EXPECT_TRUE(vault_hello_disable(app).ok());
    EXPECT_EQ(host.calls_of("vaultQuickDisable").size(), 1u);
}

}  // namespace
}  // namespace qf
