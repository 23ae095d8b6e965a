// SPDX-License-Identifier: MIT
// Opening links and a clip's files: which links `open_url` lets through to
// the desktop's default program, which paths `open_clip_file` opens or
// reveals, and that nothing else reaches the file opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/app.h"
#include "fakes/fake_file_opener.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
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
    FakeThreads threads;
    auto app = with_threads(std::make_shared<App>(), threads);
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

class OpenClipFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir + "/folder");
        std::ofstream(dir + "/a.txt") << "a";
        std::ofstream(dir + "/b c.txt") << "b";
        std::ofstream(dir + "/not listed.txt") << "c";
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.file_opener = &opener;
        app->host = &host;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    const std::string dir = std::filesystem::temp_directory_path().string() + "/qf-clip-files-" + std::to_string(::getpid());
    FakeFileOpener opener;
    FakeHost host;
    FakeThreads threads;
    AppHandle app;
};

TEST_F(OpenClipFileTest, OnlyAnAbsolutePathThatIsOneOfTheClipsLinesOpens) {
    const std::string content = dir + "/a.txt\r\n  " + dir + "/b c.txt  \nrelative.txt\n" + dir + "/gone.txt\n" + dir +
                                "/folder\n/x\r";
    host.always("content", content);
    host.always("clipHasFile", true);
    struct Row {
        std::string path;
        bool reveal;
        std::string failure;  // empty: it opens (or is revealed)
    } rows[] = {
        {dir + "/a.txt", false, ""},
        {dir + "/b c.txt", true, ""},  // the line's blanks are not part of it
        {" " + dir + "/b c.txt", false, "Not a file of this clip"},  // the path itself is not trimmed
        {dir + "/A.TXT", false, "Not a file of this clip"},  // letter case counts
        {dir + "/not listed.txt", false, "Not a file of this clip"},
        {"relative.txt", false, "Not a file of this clip"},  // listed, but not absolute
        {dir + "/gone.txt", true, "missing"},
        {dir + "/folder", true, ""},  // a folder passes like a file
        {"/x", false, "missing"},  // the last line, its carriage return trimmed
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const size_t opened = opener.opened().size(), shown = opener.shown().size();
        auto r = open_clip_file(app, "42", row.path, row.reveal);
        EXPECT_EQ(r.ok() ? "" : r.error(), row.failure);
        const bool launched = row.failure.empty();
        EXPECT_EQ(opener.opened().size(), opened + (launched && !row.reveal));
        EXPECT_EQ(opener.shown().size(), shown + (launched && row.reveal));
        if (launched) {
            EXPECT_EQ(row.reveal ? opener.shown().back() : opener.opened().back(), row.path);
        }
    }
    EXPECT_EQ(host.calls().front().method, "content");
    EXPECT_EQ(host.calls().front().params, (Json{{"id", "42"}}));
}

TEST_F(OpenClipFileTest, AContentThatIsNoTextHasNoLinesAndHostFailuresComeBack) {
    const std::string path = dir + "/a.txt";
    for (const Json& content : {Json(nullptr), Json(7), Json{{"text", path}}, Json::array({path})}) {
        SCOPED_TRACE(content.dump());
        host.answer("content", content);
        EXPECT_EQ(open_clip_file(app, "1", path, false).error(), "Not a file of this clip");
    }
    host.fail("content", "The host process stopped");
    EXPECT_EQ(open_clip_file(app, "1", path, false).error(), "The host process stopped");
    EXPECT_TRUE(opener.opened().empty());
    // The opener's own failure is the answer.
    host.answer("content", path);
    host.answer("clipHasFile", true);
    opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(open_clip_file(app, "1", path, false).error(), "No application is registered as handling this file");
}

// A text clip's content reads like a file clip's: a clip holding the text
// "/etc/passwd" once had that file opened. Only the host's word that the
// path is one of a file clip's files lets the opener run.
TEST_F(OpenClipFileTest, NothingOpensUnlessTheHostConfirmsTheClipsFile) {
    const std::string path = dir + "/a.txt";
    host.always("content", path + "\n" + dir + "/gone.txt");
    for (const bool reveal : {false, true}) {
        SCOPED_TRACE(reveal);
        for (const Json& answer : {Json(false), Json(nullptr), Json("true"), Json(1)}) {
            host.answer("clipHasFile", answer);
            EXPECT_EQ(open_clip_file(app, "7", path, reveal).error(), "Not a file of this clip");
        }
        // Refused before the file system is asked.
        host.answer("clipHasFile", false);
        EXPECT_EQ(open_clip_file(app, "7", dir + "/gone.txt", reveal).error(), "Not a file of this clip");
        host.fail("clipHasFile", "The host process stopped");
        EXPECT_EQ(open_clip_file(app, "7", path, reveal).error(), "The host process stopped");
    }
    EXPECT_TRUE(opener.opened().empty());
    EXPECT_TRUE(opener.shown().empty());
    const auto asked = host.calls_of("clipHasFile");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().params, (Json{{"id", "7"}, {"path", path}}));

    host.answer("clipHasFile", true);
    ASSERT_TRUE(open_clip_file(app, "7", path, true).ok());
    EXPECT_EQ(opener.shown(), std::vector<std::string>{path});
}

TEST(RevealInExplorer, WithoutAFileManagerTheFolderHoldingThePathOpens) {
    FakeFileOpener opener;
    FakeThreads threads;
    auto app = with_threads(std::make_shared<App>(), threads);
    EXPECT_EQ(reveal_in_explorer(app, "/a/b.txt").error(), "Opening files and links is not available");
    app->platform.file_opener = &opener;
    ASSERT_TRUE(reveal_in_explorer(app, "/a/b c.txt").ok());
    EXPECT_EQ(opener.shown(), std::vector<std::string>{"/a/b c.txt"});
    EXPECT_TRUE(opener.opened().empty());

    opener.no_file_manager = true;
    for (const char* path : {"/home/ann/b c.txt", "/home/ann/folder/", "/top", "/"})
        ASSERT_TRUE(reveal_in_explorer(app, path).ok());
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"/home/ann", "/home/ann", "/", "/"}));
    opener.failure = "cannot open";
    EXPECT_EQ(reveal_in_explorer(app, "/home/ann/b.txt").error(), "cannot open");
}

}  // namespace
}  // namespace qf
