// SPDX-License-Identifier: MIT
// The inotify folder watch on real folders: a file counts once it is closed
// after writing, not while it is written; a folder missing when the list is
// given, or deleted and made again, is watched once it is made, with the
// files saved in it before its watch came, each once; files moved in with an
// old folder are not new. Where something must not be reported, a file saved
// after it is waited for: the watch reports in order, so it would have come
// first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "integration/support/wait.h"
#include "platform/linux/posix/inotify_folder_watch.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::eventually;
namespace fs = std::filesystem;

struct InotifyFolderWatchTest : testing::Test {
    InotifyFolderWatchTest() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~InotifyFolderWatchTest() override { fs::remove_all(root); }

    static void save(const fs::path& path) { std::ofstream(path, std::ios::binary) << "saved"; }

    // Reads arrivals until `last` has come (or a generous limit has passed).
    void read_until(const fs::path& last) {
        eventually(
            [&] {
                for (auto& path : watch.wait(200ms)) arrived.push_back(std::move(path));
                return std::find(arrived.begin(), arrived.end(), last.string()) != arrived.end();
            },
            30s);
    }
    std::vector<std::string> take() { return std::exchange(arrived, {}); }

    const fs::path root = fs::temp_directory_path() / ("qf-folder-watch-" + std::to_string(::getpid()));
    InotifyFolderWatch watch;
    std::vector<std::string> arrived;
};

TEST_F(InotifyFolderWatchTest, AFileCountsWhenItIsClosedAfterWriting) {
    const fs::path folder = root / "Screencasts";
    fs::create_directories(folder);
    ASSERT_TRUE(watch.watch({folder.string()}).empty());

    std::ofstream recording(folder / "Screencast.webm", std::ios::binary);
    recording << "first part" << std::flush;
    save(folder / "later.txt");
    read_until(folder / "later.txt");
    EXPECT_EQ(take(), (std::vector<std::string>{(folder / "later.txt").string()}));

    recording << "last part";
    recording.close();
    read_until(folder / "Screencast.webm");
    EXPECT_EQ(take(), (std::vector<std::string>{(folder / "Screencast.webm").string()}));
}

TEST_F(InotifyFolderWatchTest, AFolderMadeLaterIsWatchedWithWhatWasSavedInItMeanwhile) {
    const fs::path folder = root / "home" / "Pictures" / "Screenshots";
    const fs::path file = root / "file";
    save(file);
    // A missing folder is awaited, not refused; a file where a folder should be is refused.
    EXPECT_EQ(watch.watch({folder.string(), file.string()}), (std::vector<std::string>{file.string()}));
    EXPECT_TRUE(watch.wait(100ms).empty());

    // Made in one go with its first file, as a screenshot tool does: the file
    // may be saved before the folder's watch is there, and comes once.
    fs::create_directories(folder);
    save(folder / "first.png");
    std::ofstream recording(folder / "still-open.webm", std::ios::binary);
    recording << "part" << std::flush;
    read_until(folder / "first.png");
    save(folder / "second.png");
    read_until(folder / "second.png");
    EXPECT_EQ(take(), (std::vector<std::string>{(folder / "first.png").string(), (folder / "second.png").string()}));

    // A file still open when the folder was looked at comes when it is closed.
    recording.close();
    read_until(folder / "still-open.webm");
    EXPECT_EQ(take(), (std::vector<std::string>{(folder / "still-open.webm").string()}));

    // Deleted and made again: watched again.
    fs::remove_all(root / "home" / "Pictures");
    fs::create_directories(folder);
    save(folder / "third.png");
    read_until(folder / "third.png");
    EXPECT_EQ(take(), (std::vector<std::string>{(folder / "third.png").string()}));
}

TEST_F(InotifyFolderWatchTest, FilesMovedInWithAnOldFolderAreNotNew) {
    const fs::path folder = root / "Screenshots";
    ASSERT_TRUE(watch.watch({folder.string()}).empty());
    const fs::path elsewhere = root / "old";
    fs::create_directories(elsewhere);
    save(elsewhere / "old.png");
    fs::last_write_time(elsewhere / "old.png", fs::file_time_type::clock::now() - 1h);

    fs::rename(elsewhere, folder);
    // The move itself shows no file: wait until the folder is watched, by a file saved in it.
    const fs::path fresh = folder / "new.png";
    ASSERT_TRUE(eventually(
        [&] {
            save(fresh);
            for (auto& path : watch.wait(200ms)) arrived.push_back(std::move(path));
            return !arrived.empty();
        },
        30s));
    for (const auto& path : take()) EXPECT_EQ(path, fresh.string());
}

TEST_F(InotifyFolderWatchTest, AFolderNoLongerListedReportsNothing) {
    const fs::path kept = root / "kept";
    const fs::path dropped = root / "dropped";
    fs::create_directories(kept);
    fs::create_directories(dropped);
    ASSERT_TRUE(watch.watch({kept.string(), dropped.string()}).empty());
    ASSERT_TRUE(watch.watch({kept.string()}).empty());
    save(dropped / "a.png");
    save(kept / "b.png");
    read_until(kept / "b.png");
    EXPECT_EQ(take(), (std::vector<std::string>{(kept / "b.png").string()}));
}

}  // namespace
}  // namespace qf
