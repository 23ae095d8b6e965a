// SPDX-License-Identifier: MIT
// The copy record sent to the host, the picture and thumbnail hand-offs, and
// the naming of the program in front.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "gnome/gnome.h"
#include "clipboard/capture.h"
#include "common/picture_codec.h"
#include "config/data_folder.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_foreground_app.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_thumbnailer.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The constructor body runs after the members are built, so it can hand out the address of threads
// although that is declared below app. App keeps plain pointers to both fakes, and a test may
// point app->host elsewhere before it captures.
struct CaptureTest : testing::Test {
    CaptureTest() {
        app->host = &host;
        app->platform.threads = &threads;
        host.always("copied", Json{{"id", "clip-1"}});
    }
    FakeHost host;
    AppHandle app = std::make_shared<App>();
    FakeThreads threads;
};

// The name comes out as "source" in a record and the path as "origin".
const SourceApp kEditor{"Text Editor", "/usr/bin/gedit"};

// The comparison is on the dumped text, so key order, escapes and absent keys all count.
// Whitespace around copied text must survive, a file copy's text is its paths joined by newlines,
// and a private copy drops its source even when one is given. The \n in the raw strings is a
// backslash and an n, as JSON writes it.
TEST_F(CaptureTest, RecordsHaveTheirShapesByteForByte) {
    struct Case {
        const char* name;
        CapturedContent content;
        std::optional<SourceApp> source;
        std::string expected;
    } cases[] = {
        {"text with source", {CapturedContent::Text{" hi \n"}}, kEditor,
         R"({"origin":"/usr/bin/gedit","source":"Text Editor","text":" hi \n"})"},
        {"text without source", {CapturedContent::Text{"héllo"}}, std::nullopt, R"({"text":"héllo"})"},
        {"private hides the source", {CapturedContent::Private{}}, kEditor, R"({"concealed":true,"text":""})"},
        {"three files", {CapturedContent::Files{{"/a/1.txt", "/b/2 x.png", "/c"}}}, kEditor,
         R"({"files":["/a/1.txt","/b/2 x.png","/c"],"origin":"/usr/bin/gedit","source":"Text Editor",)"
         R"("text":"/a/1.txt\n/b/2 x.png\n/c"})"},
        {"one file without source", {CapturedContent::Files{{"/only"}}}, std::nullopt,
         R"({"files":["/only"],"text":"/only"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case keeps the call count at one and call 0 the record under test.
        FakeHost fresh;
        fresh.always("copied", Json::object());
        app->host = &fresh;
        capture_clipboard(app, c.content, c.source);
        ASSERT_EQ(fresh.calls().size(), 1u);
        EXPECT_EQ(fresh.calls()[0].method, "copied");
        EXPECT_EQ(json_dump(fresh.calls()[0].params), c.expected);
    }
}

// An empty clipboard is tried before the GNOME hello is recorded, and the private, text and
// picture copies after it. So the first is silent by its content alone, the others because of the
// connection.
TEST_F(CaptureTest, NothingAndGnomeConnectedReportNothing) {
    capture_clipboard(app, {CapturedContent::Nothing{}}, kEditor);
    FakeEnvironment env;
    env.variables["XDG_SESSION_TYPE"] = "wayland";
    FakeClock clock;
    app->platform.environment = &env;
    app->platform.clock = &clock;
    record_gnome_hello(*app);
    capture_clipboard(app, {CapturedContent::Private{}}, std::nullopt);
    capture_clipboard(app, {CapturedContent::Text{"t"}}, kEditor);
    capture_clipboard(app, {CapturedContent::Picture{RgbaPicture{1, 1, {1, 2, 3, 4}}, {}}}, kEditor);
    EXPECT_TRUE(threads.started().empty());  // no picture thread
    EXPECT_TRUE(host.calls().empty());  // neither a record nor a picture plan
}

// The host's own refusal is logged once and done with; a copy that reached
// no host is handed back, unlogged, to be sent again.
TEST_F(CaptureTest, HostRefusalIsLoggedOnceAndAMissingHostHandsTheCopyBack) {
    // A failed call has two meanings, told apart by its message. Done means the host answered and
    // sending again would not help; HostAway asks the caller to keep the copy and retry.
    struct Row {
        const char* failure;
        CaptureOutcome outcome;
        bool logged;
    } rows[] = {
        {"The text is too large", CaptureOutcome::Done, true},
        {"host error", CaptureOutcome::Done, true},
        {"The host did not answer copied", CaptureOutcome::HostAway, false},
        {"The host process stopped", CaptureOutcome::HostAway, false},
        {"The host process is not running: Broken pipe", CaptureOutcome::HostAway, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        // The capture must exist before the call it listens to, and a new one per row keeps
        // earlier rows' lines out of the comparison.
        LogCapture log;
        host.fail("copied", row.failure);
        EXPECT_EQ(capture_clipboard(app, {CapturedContent::Text{"t"}}, std::nullopt), row.outcome);
        EXPECT_EQ(log.lines(), row.logged ? std::vector<std::string>{std::string("[clipboard] ") + row.failure}
                                          : std::vector<std::string>{});
    }
    // The fixture's host serves all five rows, so five calls in total show that capture_clipboard
    // makes one attempt per copy and leaves the retry to its caller.
    EXPECT_EQ(host.calls().size(), std::size(rows));
}

// Reads each hand-off file as the host would when told of it.
class HandOffReader final : public HostCaller {
public:
    // Holds a reference, so the wrapped host must outlive the reader.
    explicit HandOffReader(FakeHost& inner) : m_inner(inner) {}

    // The file is loaded while the call is still running, so the test does not depend on it
    // staying on disk afterwards. A file that cannot be loaded is stored as an empty optional,
    // which separates "told of a bad file" from "not told". The lock ends before the call is
    // passed on, so the inner host never runs under it.
    Result<Json> call(std::string_view method, Json params) override {
        if (method == "copiedPicture") {
            std::lock_guard lock(m_mutex);
            m_pictures.push_back(load_picture_rgba(params.at("path").get<std::string>()));
        }
        return m_inner.call(method, std::move(params));
    }

    // Returns a copy taken under the lock, so the caller's list cannot change while it is read.
    std::vector<std::optional<RgbaPicture>> pictures() {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }

private:
    FakeHost& m_inner;
    std::mutex m_mutex;
    std::vector<std::optional<RgbaPicture>> m_pictures;
};

// A scratch data folder for the items and the hand-off files.
struct DataFolder {
    DataFolder() {
        // The process id and the test's name keep test processes running side by side out of each
        // other's folders.
        root = fs::temp_directory_path() / ("qf-capture-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder of the same name, and its files would
        // upset the checks.
        fs::remove_all(root);
        // Must be set before app_data_dir is asked, since items is derived from the answer. Asking
        // the real function keeps the test on the same folder as the code it tests.
        env.variables["XDG_DATA_HOME"] = root.string();
        items = fs::path(*app_data_dir(env)) / "items";
        fs::create_directories(items);
    }
    ~DataFolder() { fs::remove_all(root); }

    FakeEnvironment env;
    fs::path root;
    fs::path items;
};

// A picture takes another road than text: capture_clipboard starts a thread, the host is asked for
// a plan by source name, and is then told the path of a file holding the pixels. The picture is 2
// by 1 at four bytes a pixel, so eight distinct bytes show any swap or loss.
TEST_F(CaptureTest, PictureGoesToThePlanWithItsSourceAndNoRecord) {
    DataFolder data;
    app->platform.environment = &data.env;
    HandOffReader reader(host);
    app->host = &reader;
    host.always("picturePlan", Json::object());
    host.always("copiedPicture", nullptr);
    capture_clipboard(app, {CapturedContent::Picture{RgbaPicture{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {}}}, kEditor);
    EXPECT_EQ(threads.started(), std::vector<std::string>{"copied picture"});
    // The fake threads hold their work until this call, so the hand-off can be checked only after
    // it.
    threads.run_all();
    ASSERT_EQ(reader.pictures().size(), 1u);
    ASSERT_TRUE(reader.pictures()[0].has_value());
    EXPECT_EQ(reader.pictures()[0]->rgba, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(json_dump(host.calls_of("picturePlan").at(0).params), R"({"source":"Text Editor"})");
    // The path in this message varies from run to run, so the fields are checked one by one, not
    // as a whole dump.
    const Json told = host.calls_of("copiedPicture").at(0).params;
    EXPECT_EQ(told.at("origin"), "/usr/bin/gedit");
    EXPECT_EQ(told.at("source"), "Text Editor");
    EXPECT_TRUE(host.calls_of("copied").empty());
}

// A thumbnail needs a usable id in the host's reply, an existing regular file with a picture
// extension in any case, and no thumbnail yet under that id. Each refused row breaks one of these
// conditions and meets the rest.
TEST_F(CaptureTest, ThumbnailRuleForFileCopies) {
    DataFolder data;
    const fs::path& root = data.root;
    app->platform.environment = &data.env;
    FakeThumbnailer thumbnailer;
    app->platform.thumbnailer = &thumbnailer;
    // A folder with a picture's extension, so it can be refused only for being a folder.
    fs::create_directories(root / "album.jpg");
    for (const char* name : {"photo.JPG", "clip.MoV", "film.mp4", "noext", ".hidden", "seen.png"})
        std::ofstream(root / name) << "x";
    std::ofstream(data.items / "done-1.png") << "x";
    // Each file's thumbnail has a width of its own, so a written one tells
    // which file it was made from.
    const std::map<std::string, uint32_t> widths = {{"photo.JPG", 1}, {"clip.MoV", 2}, {"film.mp4", 3},
                                                    {"album.jpg", 4}, {"noext", 5},    {".hidden", 6},
                                                    {"seen.png", 7},  {"gone.png", 8}};
    // Even the files that must be refused have a thumbnail ready, so a missing one is due to the
    // rule and not to the thumbnailer having nothing to give. A width of 3 takes 3 * 1 * 4 = 12
    // bytes.
    for (const auto& [name, width] : widths)
        thumbnailer.set((root / name).string(), RgbaPicture{width, 1, std::vector<uint8_t>(width * 4, 200)});

    struct Case {
        std::string id;
        std::string file;  // in root
        bool thumbnail;
    } cases[] = {
        {"id-photo", "photo.JPG", true},
        {"id-seen", "seen.png", true},
        {"id-mov", "clip.MoV", false},
        {"id-mp4", "film.mp4", false},
        {"id-folder", "album.jpg", false},
        {"id-noext", "noext", false},
        {"id-hidden", ".hidden", false},
        {"id-missing", "gone.png", false},
        {"done-1", "photo.JPG", false},  // its thumbnail exists already
        {std::string(65, 'a'), "photo.JPG", false},
        {"a_b", "photo.JPG", false},
        {"a.b", "photo.JPG", false},
        {"", "photo.JPG", false},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.file);
        host.answer("copied", Json{{"id", c.id}});
        // The second path is there to show that the thumbnail comes from the first file of a copy.
        capture_clipboard(app, {CapturedContent::Files{{(root / c.file).string(), "/second"}}}, std::nullopt);
        if (c.thumbnail) expected.insert(c.id + " " + c.file);
    }
    // A text copy never asks, whatever the reply.
    host.answer("copied", Json{{"id", "id-text"}});
    // The text is the path of a file that would qualify if it were copied as a file.
    capture_clipboard(app, {CapturedContent::Text{(root / "photo.JPG").string()}}, std::nullopt);

    EXPECT_EQ(threads.started().size(), expected.size());  // one thread per thumbnail
    threads.run_all();
    // Each thumbnail the host was told of lies in the items folder under its
    // clip's id, made from that clip's file.
    std::set<std::string> made;
    for (const auto& call : host.calls_of("fileThumbnail")) {
        const std::string id = call.params.at("id").get<std::string>();
        const auto written = load_picture_rgba((data.items / (id + ".png")).string());
        ASSERT_TRUE(written.has_value()) << id;
        // Turns the width back into a file name: a width of 1 under id-photo gives "id-photo
        // photo.JPG", the same form as in expected.
        for (const auto& [name, width] : widths)
            if (width == written->width) made.insert(id + " " + name);
    }
    EXPECT_EQ(made, expected);
    // A set hides repeats, so this count shows that the thumbnailer was not asked twice, nor asked
    // about a refused file.
    EXPECT_EQ(thumbnailer.asked().size(), expected.size());
}

TEST(ForegroundAppInfo, NamesTheProgramInFront) {
    const std::string long_name(70, 'n');
    // Each é is two bytes in UTF-8, so 70 of them make 140 bytes. The cut at 64 characters leaves
    // 128 bytes, where a cut by bytes would leave 32 characters.
    const std::string accents = [] { std::string s; for (int i = 0; i < 70; ++i) s += "\xC3\xA9"; return s; }();
    // The trimmed name is built with its length, 15, because a plain literal would end at the
    // first NUL and the trailing ones would never be tested. A desktop name wins over the file
    // name unless it is blank once trimmed.
    struct Case {
        const char* name;
        std::optional<int64_t> pid;
        std::string path;            // empty: cannot be read
        std::optional<std::string> desktop;
        std::optional<std::string> expected;  // the display name; nothing: no source
    } cases[] = {
        {"no window in front", std::nullopt, "/usr/bin/x", std::nullopt, std::nullopt},
        {"our own window", 4242, "/opt/quillfern/quillfern", std::nullopt, std::nullopt},
        {"unreadable process", 10, "", std::nullopt, std::nullopt},
        {"desktop name trimmed", 10, "/usr/bin/gedit", std::string(" Text Editor \0\0", 15), "Text Editor"},
        {"blank desktop name", 10, "/usr/bin/foo", "  ", "foo"},
        {"no desktop name: file name", 10, "/usr/bin/gimp-2.10", std::nullopt, "gimp-2.10"},
        {".EXE dropped", 10, "/wine/NOTEPAD.EXE", std::nullopt, "NOTEPAD"},
        {".exe dropped", 10, "/wine/tool.exe", std::nullopt, "tool"},
        {".Exe kept", 10, "/wine/tool.Exe", std::nullopt, "tool.Exe"},
        {"long desktop name cut", 10, "/usr/bin/long", long_name, long_name.substr(0, 64)},
        {"cut counts characters", 10, "/usr/bin/accents", accents, accents.substr(0, 128)},
        {"long file name cut", 10, "/usr/bin/" + long_name, std::nullopt, long_name.substr(0, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeForegroundApp fg;
        fg.front_pid = c.pid;
        if (c.pid && !c.path.empty()) fg.paths[*c.pid] = c.path;
        if (c.desktop) fg.display_names[c.path] = *c.desktop;
        // A cache shared between rows could answer with a name found for an earlier one.
        SourceCache cache;
        auto got = foreground_app_info(fg, cache);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->name, *c.expected);
        // The path stays whole even where the name was cut or lost its extension.
        EXPECT_EQ(got->path, c.path);
    }
}

// Names are cached by program path and not by process id: process 11 has the same path as process
// 10, so it gets the first name with no second lookup. A later rename therefore goes unseen for as
// long as the cache lives.
TEST(ForegroundAppInfo, KeepsTheFirstNameOfEachProgram) {
    FakeForegroundApp fg;
    fg.front_pid = 10;
    fg.paths[10] = "/usr/bin/gedit";
    fg.display_names["/usr/bin/gedit"] = "Text Editor";
    SourceCache cache;
    ASSERT_EQ(foreground_app_info(fg, cache)->name, "Text Editor");
    fg.display_names["/usr/bin/gedit"] = "Renamed";
    fg.front_pid = 11;  // another process of the same program
    fg.paths[11] = "/usr/bin/gedit";
    EXPECT_EQ(foreground_app_info(fg, cache)->name, "Text Editor");
    EXPECT_EQ(fg.name_lookups, 1);
}

}  // namespace
}  // namespace qf
