// SPDX-License-Identifier: MIT
// `app_icon`: the host's origin for a name, the platform's icon as a PNG data
// URL, and the process-wide answers (a failed host call is the one outcome
// not kept). The cache lives as long as the process, so every test uses
// names of its own.
#include <gtest/gtest.h>

#include "fakes/base64_text.h"
#include "fakes/fake_app_icons.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "pictures/app_icons.h"
#include "common/picture_codec.h"

namespace qf {
namespace {

using qf::test::from_base64;

TEST(AppIcons, DataUrlIsStandardPaddedBase64) {
    struct Case {
        std::string bytes, url;
    } cases[] = {
        {"", "data:image/png;base64,"},
        {"M", "data:image/png;base64,TQ=="},
        {"Ma", "data:image/png;base64,TWE="},
        {"Man", "data:image/png;base64,TWFu"},
        {std::string("\xfb\xff\xbf\x00", 4), "data:image/png;base64,+/+/AA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(png_data_url(c.bytes), c.url);
    for (size_t n = 0; n < 10; ++n) EXPECT_EQ(png_data_url(std::string(n, 'x')).size(), 22 + 4 * ((n + 2) / 3));
}

struct AppIconTest : testing::Test {
    AppIconTest() {
        app->host = &host;
        app->platform.app_icons = &icons;
    }
    Json ask(const std::string& name) {
        auto r = command_app_icon(app, {"drawer"}, Json{{"name", name}});
        EXPECT_TRUE(r.ok());
        return r ? r.value() : Json("failed");
    }
    size_t host_calls() const { return host.calls_of("appOrigin").size(); }

    FakeHost host;
    FakeAppIcons icons;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
};

TEST_F(AppIconTest, IconOfTheOriginBecomesAPngDataUrlAndIsKept) {
    const RgbaPicture icon{2, 1, {255, 0, 0, 128, 0, 0, 255, 255}};
    icons.set("/usr/bin/editor", icon);
    host.answer("appOrigin", "/usr/bin/editor");
    const Json url = ask("Editor (kept)");
    ASSERT_TRUE(url.is_string());
    const std::string text = url.get<std::string>();
    ASSERT_TRUE(text.starts_with("data:image/png;base64,"));
    auto decoded = decode_png(from_base64(text.substr(22)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->rgba, icon.rgba);
    EXPECT_EQ(host.calls_of("appOrigin").at(0).params, (Json{{"name", "Editor (kept)"}}));
    EXPECT_EQ(icons.asked(), (std::vector<std::pair<std::string, uint32_t>>{{"/usr/bin/editor", 48}}));

    // Asked again: the same answer, without the host or the lookup.
    EXPECT_EQ(ask("Editor (kept)"), url);
    EXPECT_EQ(host_calls(), 1u);
    EXPECT_EQ(icons.asked().size(), 1u);

    // Another name for the same program is an entry and a lookup of its own.
    host.answer("appOrigin", "/usr/bin/editor");
    EXPECT_EQ(ask("editor (kept)"), url);
    EXPECT_EQ(icons.asked().size(), 2u);
}

TEST_F(AppIconTest, MissingIconsAreKeptButHostFailuresAreNot) {
    // The host unreachable: null, and asked again next time.
    host.fail("appOrigin", "The host is not running");
    EXPECT_EQ(ask("Viewer (failing host)"), Json(nullptr));
    icons.set("org.example.Viewer", RgbaPicture{1, 1, {1, 2, 3, 4}});
    host.answer("appOrigin", "org.example.Viewer");
    EXPECT_TRUE(ask("Viewer (failing host)").is_string());
    EXPECT_EQ(host_calls(), 2u);

    // No origin known, or an origin without an icon: null, kept.
    host.answer("appOrigin", nullptr);
    host.answer("appOrigin", "/opt/no-icon");
    host.answer("appOrigin", 42);
    for (const char* name : {"No origin (kept)", "No icon (kept)", "Odd answer (kept)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ask(name), Json(nullptr));
        EXPECT_EQ(ask(name), Json(nullptr));
    }
    EXPECT_EQ(host_calls(), 5u);
    // Only the origin that is a text was looked up.
    EXPECT_EQ(icons.asked().back(), (std::pair<std::string, uint32_t>{"/opt/no-icon", 48}));
    EXPECT_EQ(icons.asked().size(), 2u);
}

}  // namespace
}  // namespace qf
