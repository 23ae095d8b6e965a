// SPDX-License-Identifier: MIT
// Opening links: which links `open_url` lets through to the desktop's
// default program, and that nothing else reaches the file opener.
#include <gtest/gtest.h>

#include "core/app.h"
#include "fakes/fake_file_opener.h"
#include "services/files.h"

namespace qf {
namespace {

TEST(OpenUrl, OnlyWebMailAndCallLinksOfTheirShapeOpen) {
    struct Row {
        std::string url;
        bool opens;
    } rows[] = {
        {"https://quillfernapp.com/a?b=c#d", true},
        {"https://x", true},
        {"http://x", true},
        {"https://", false},  // nothing after the scheme
        {"http://", false},
        {"HTTPS://x", false},  // schemes are lower case only
        {"Http://x", false},
        {"https://a b", false},  // white space or control characters anywhere
        {"https://a\tb", false},
        {"https://a\nb", false},
        {"https://a\xC2\xA0" "b", false},  // no-break space
        {"https://a\x7F" "b", false},
        {"https://a\xC2\x85" "b", false},  // C1 control
        {"https://caf\xC3\xA9", true},
        {"https://a\xFF", false},  // not UTF-8
        {"mailto:ann@example.org", true},
        {"mailto:a@.", true},  // a full stop right after the at
        {"mailto:ann.example.org", false},  // no at
        {"mailto:a@b@c.d", false},  // two
        {"mailto:@example.org", false},  // nothing before it
        {"mailto:ann@example", false},  // no full stop after it
        {"mailto:ann!@example.org", false},
        {"mailto:j\xC3\xB6rg@example.org", false},
        {"mailto:ann@example.org?subject=Hi", false},  // a query only to the feedback address
        {"mailto:ann@example.org?", false},
        {"mailto:support@quillfernapp.com?subject=Quillfern%3A%20Bug%20Report", true},
        {"tel:1234567", true},
        {"tel:+123456789012345", true},  // a plus and 15 digits
        {"tel:123456", false},
        {"tel:12345678901234567", false},
        {"tel:12+34567", false},
        {"tel:123-4567", false},
        {"file:///etc/passwd", false},
        {"ftp://x", false},
        {"quillfern://search?q=a", false},
        {"tel", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(url_may_open(row.url), row.opens);
    }
}

TEST(OpenUrl, RefusedLinksNeverReachTheOpenerAndItsFailureComesBack) {
    FakeFileOpener opener;
    auto app = std::make_shared<App>();
    EXPECT_EQ(open_url(app, "https://x").error(), "Opening files and links is not available");
    app->platform.file_opener = &opener;
    EXPECT_EQ(open_url(app, "file:///etc/passwd").error(), "Only web pages, mail and calls open");
    EXPECT_TRUE(opener.opened().empty());
    ASSERT_TRUE(open_url(app, "https://x").ok());
    opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(open_url(app, "tel:1234567").error(), "No application is registered as handling this file");
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://x", "tel:1234567"}));
    // A path goes to the opener as it is: what may be opened is the caller's check.
    opener.failure.reset();
    ASSERT_TRUE(shell_open(app, "/tmp/a b.txt").ok());
    EXPECT_EQ(opener.opened().back(), "/tmp/a b.txt");
}

}  // namespace
}  // namespace qf
