// SPDX-License-Identifier: MIT
// Pictures leaving the app: `save_picture`'s free names and exclusive
// create, `show_saved_picture`'s path rules, and which file `drag_out`
// drags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_environment.h"
#include "fakes/fake_file_drag.h"
#include "fakes/fake_file_opener.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_user_folders.h"
#include "pictures/drag_out.h"
#include "pictures/saving_pictures.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Each test starts from an emptied folder tree with one stored picture. The Pictures folder is
// named in the fake but not created, so the first save has to make it, parents included.
struct SavingTest : testing::Test {
    SavingTest() {
        // Clears what a stopped run with the same process id may have left; an old Clip file would
        // shift the free names the tests expect.
        fs::remove_all(root);
        fs::create_directories(items);
        std::ofstream(items / "pic-7.png", std::ios::binary) << bytes;
        env.variables["XDG_DATA_HOME"] = root.string();
        folders.pictures_folder = pictures.string();
        app->platform.environment = &env;
        app->platform.user_folders = &folders;
        app->platform.file_opener = &opener;
        app->platform.file_drag = &drag;
    }
    ~SavingTest() override { fs::remove_all(root); }

    Result<Json> save(const std::string& id) { return command_save_picture(app, {"drawer"}, Json{{"id", id}}); }
    Result<Json> show(const std::string& path) {
        return command_show_saved_picture(app, {"drawer"}, Json{{"path", path}});
    }
    // Reads in binary mode up to the end of the file, so null bytes in the content are compared
    // too.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The folders below are built from `root` and members are initialised in the order they are
    // declared, so `root` has to stay ahead of them.
    const fs::path root = fs::temp_directory_path() / ("qf-saving-" + std::to_string(::getpid()));
    const fs::path items = root / "com.quillfernapp.desktop" / "items";
    const fs::path pictures = root / "home" / "Bilder";
    // The length is given because the constructor would otherwise stop at the null byte inside the
    // text. The 36 bytes are the 35 spelled out and the literal's own closing null. Since this is
    // no real PNG, a save that tried to decode the picture would fail.
    const std::string bytes = std::string("\x89PNG not decoded, copied as it is\0\xff", 36);
    FakeEnvironment env;
    FakeUserFolders folders;
    FakeFileOpener opener;
    FakeFileDrag drag;
    FakeThreads threads;
    // Declared after the fakes: its initialiser needs `threads`, and being destroyed first it does
    // not outlive the objects that its platform pointers refer to.
    AppHandle app = with_threads(std::make_shared<App>(), threads);
};

// The first candidate carries no number and the next one is " 2", so there is never a " 1". The
// search starts from the beginning on each save instead of going on from the last number used.
TEST_F(SavingTest, EachSaveTakesTheFirstFreeName) {
    // The folder is made when missing.
    auto r = save("pic-7");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (pictures / "Clip-pic-7.png").string());
    EXPECT_EQ(read(pictures / "Clip-pic-7.png"), bytes);
    r = save("pic-7");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (pictures / "Clip-pic-7 2.png").string());
    r = save("pic-7");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (pictures / "Clip-pic-7 3.png").string());
    EXPECT_EQ(read(pictures / "Clip-pic-7 3.png"), bytes);

    // A gap is filled first; a folder under a candidate's name counts as taken.
    fs::remove(pictures / "Clip-pic-7.png");
    r = save("pic-7");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (pictures / "Clip-pic-7.png").string());
    // At this point the plain name, 2 and 3 are files again and 4 is a folder, so the next free
    // number is 5.
    fs::create_directory(pictures / "Clip-pic-7 4.png");
    r = save("pic-7");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (pictures / "Clip-pic-7 5.png").string());
    EXPECT_EQ(saved_picture_name("x", 12), "Clip-x 12.png");
}

// An empty `error` in a row means that the text is left open and only has to be non-empty. The
// last row asks for a folder beneath a regular file, which no system can create. The missing
// picture has to come back with the system's own ENOENT text.
TEST_F(SavingTest, SaveFailuresLeaveNoFile) {
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> folder;
        std::string error;
    } cases[] = {
        {"refused id", "a.b", pictures.string(), "No such picture"},
        {"no Pictures folder", "pic-7", std::nullopt, "unknown path"},
        {"no stored picture", "gone", pictures.string(), std::strerror(ENOENT)},
        {"folder cannot be made", "pic-7", (items / "pic-7.png" / "below").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is changed for each case, and an empty optional stands for a desktop that has
        // no Pictures folder.
        folders.pictures_folder = c.folder;
        auto r = save(c.id);
        ASSERT_FALSE(r.ok());
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_FALSE(r.error().empty());
    }
    // A missing stored picture makes the folder but no file in it.
    EXPECT_TRUE(fs::is_directory(pictures));
    // Looked at after the loop, so it covers every case that used this folder.
    EXPECT_TRUE(fs::is_empty(pictures));
}

// Only the exact "Clip-" prefix and ".png" ending count, so a file named by hand passes while
// other letter case does not. The path may be spelled with extra slashes or "." and still match,
// but one that goes through ".." is refused even though it leads to the same file.
TEST_F(SavingTest, OnlyExistingClipFilesDirectlyInPicturesAreShown) {
    fs::create_directories(pictures / "inner");
    // Most of the names to be refused really exist on disk, so it is the rule that turns them down
    // and not a missing file.
    for (const char* name : {"Clip-pic-7.png", "Clip-by hand.png", "clip-pic-7.png", "Clip-pic-7.PNG", "Photo.png"})
        std::ofstream(pictures / name) << "x";
    std::ofstream(pictures / "inner" / "Clip-pic-7.png") << "x";
    std::ofstream(root / "Clip-pic-7.png") << "x";
    struct Case {
        std::string path;
        bool shown;
    } cases[] = {
        {(pictures / "Clip-pic-7.png").string(), true},
        {(pictures / "Clip-by hand.png").string(), true},
        {pictures.string() + "//./Clip-pic-7.png", true},  // the same folder, spelled otherwise
        {(pictures / "clip-pic-7.png").string(), false},
        {(pictures / "Clip-pic-7.PNG").string(), false},
        {(pictures / "Photo.png").string(), false},
        {(pictures / "Clip-deleted.png").string(), false},
        {(pictures / "inner" / "Clip-pic-7.png").string(), false},
        {(root / "Clip-pic-7.png").string(), false},
        {(pictures / "inner" / ".." / "Clip-pic-7.png").string(), false},
        {(pictures / "Clip-\xff.png").string(), false},
        {"Clip-pic-7.png", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The fake keeps adding to its list, so the part recorded before this call is cut off
        // below and only what this call showed remains.
        const std::vector<std::string> before = opener.shown();
        auto r = show(c.path);
        std::vector<std::string> shown = opener.shown();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before.size()));
        if (c.shown) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), Json(nullptr));
            // The file manager gets the path as the caller spelled it, "//./" included, not a
            // tidied form.
            EXPECT_EQ(shown, std::vector<std::string>{c.path});
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "Not a saved picture");
            EXPECT_TRUE(shown.empty());
        }
    }
    // Opening the folder is only the fallback, so none of the cases above may have used it.
    EXPECT_TRUE(opener.opened().empty());
    // Without a file manager the folder is opened; that failing is the answer.
    opener.no_file_manager = true;
    opener.failure = "no program for folders";
    auto r = show((pictures / "Clip-pic-7.png").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no program for folders");
    // The attempt is recorded although it failed, which shows that the folder, not the picture,
    // was what the fallback tried to open.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{pictures.string()});
    // Without a Pictures folder there is nothing to compare the path with, so the answer differs
    // from "Not a saved picture" even for a file that exists.
    folders.pictures_folder.reset();
    r = show((pictures / "Clip-pic-7.png").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown path");
}

TEST_F(SavingTest, DragOutCarriesTheStoredPictureOrAnAbsoluteFile) {
    fs::create_directories(root / "a folder");
    // For "image" the file is found from the id and any path is ignored; for "file" only the path
    // counts and it must be absolute and exist, though it may be a folder. Each refusal gives the
    // same message, so `dragged` being empty is all a row has to say.
    struct Case {
        const char* name;
        Json args;
        std::optional<std::string> dragged;
    } cases[] = {
        {"image", {{"id", "pic-7"}, {"kind", "image"}, {"path", "/ignored"}}, (items / "pic-7.png").string()},
        {"file", {{"id", "x"}, {"kind", "file"}, {"path", (items / "pic-7.png").string()}}, (items / "pic-7.png").string()},
        {"a folder", {{"id", "x"}, {"kind", "file"}, {"path", (root / "a folder").string()}}, (root / "a folder").string()},
        {"image id of 65", {{"id", std::string(65, 'a')}, {"kind", "image"}}, std::nullopt},
        {"image id with a dot", {{"id", "pic.7"}, {"kind", "image"}}, std::nullopt},
        {"missing image", {{"id", "pic-8"}, {"kind", "image"}}, std::nullopt},
        {"relative file", {{"id", "x"}, {"kind", "file"}, {"path", "items/pic-7.png"}}, std::nullopt},
        {"file without path", {{"id", "x"}, {"kind", "file"}, {"path", nullptr}}, std::nullopt},
        {"missing file", {{"id", "x"}, {"kind", "file"}, {"path", (root / "gone").string()}}, std::nullopt},
        {"other kind", {{"id", "pic-7"}, {"kind", "text"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drags pile up in the fake; clearing them lets each case be compared with exactly one
        // entry or none.
        drag.drags.clear();
        auto r = command_drag_out(app, {"drawer"}, c.args);
        if (c.dragged) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), Json(nullptr));
            // The recorded pair is the label of the calling window and the path it drags.
            EXPECT_EQ(drag.drags, (std::vector<std::pair<std::string, std::string>>{{"drawer", *c.dragged}}));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "Nothing to drag");
            EXPECT_TRUE(drag.drags.empty());
        }
    }
    // The window layer's failure comes back as it is.
    drag.failure = "No window labelled drawer";
    // The same request succeeded in the table above, so the failure can only come from the drag
    // layer.
    auto r = command_drag_out(app, {"drawer"}, Json{{"id", "pic-7"}, {"kind", "image"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No window labelled drawer");
}

}  // namespace
}  // namespace qf
