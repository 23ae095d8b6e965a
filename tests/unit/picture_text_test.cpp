// SPDX-License-Identifier: MIT
// The picture-text worker on the fake clock, its rounds run on the test's own
// thread, against a host double that lists the pictures waiting for their
// text until it takes a report, and a scripted recogniser: its delays, its
// sleep and wake-up, the pictures it reports (unreadable ones too), its end
// without a recogniser, and that an id the host keeps listing does not stop
// the reading of later pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_text_recognizer.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "common/picture_codec.h"
#include "pictures/picture_text.h"

namespace qf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A host that lists its waiting ids in order and takes an id off the list
// when a report for it is taken; reports for `refused` ids fail.
class ListingHost final : public HostCaller {
public:
    void add(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(id);
    }
    void refuse(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_refused.insert(id);
    }
    std::vector<std::pair<std::string, std::string>> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::vector<int64_t> limits_asked() const {
        std::lock_guard lock(m_mutex);
        return m_limits;
    }

    Result<Json> call(std::string_view method, Json params) override {
        std::lock_guard lock(m_mutex);
        if (method == "picturesToRead") {
            const int64_t limit = params.at("limit").get<int64_t>();
            m_limits.push_back(limit);
            Json ids = Json::array();
            for (size_t i = 0; i < m_waiting.size() && int64_t(i) < limit; ++i) ids.push_back(m_waiting[i]);
            return ids;
        }
        if (method == "pictureText") {
            const std::string id = params.at("id");
            m_reports.emplace_back(id, params.at("text"));
            if (m_refused.contains(id)) return Error{"No picture clip with the id " + id};
            std::erase(m_waiting, id);
            return Json(nullptr);
        }
        return Error{"unexpected " + std::string(method)};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_waiting;
    std::set<std::string> m_refused;
    std::vector<std::pair<std::string, std::string>> m_reports;
    std::vector<int64_t> m_limits;
};

struct PictureTextTest : testing::Test {
    PictureTextTest() {
        fs::remove_all(root);
        fs::create_directories(items);
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.clock = &clock;
        app->platform.text_recognizer = &recognizer;
        app->host = &host;
    }
    ~PictureTextTest() override { fs::remove_all(root); }

    void put_picture(const std::string& id) {
        std::ofstream(items / (id + ".png"), std::ios::binary) << *encode_png_rgba(2, 2, std::vector<uint8_t>(16, 255));
    }
    // The worker's start delay and its rounds, run on the test's own thread:
    // their sleeps move the fake time to their end.
    void start() {
        FakeClock::JumpingSleeps jumping;
        wait_to_read_picture_text(*app);
    }
    bool round() {
        FakeClock::JumpingSleeps jumping;
        return read_waiting_pictures(app, tried);
    }
    // Whether the host has announced pictures: the worker, done with its
    // round, sleeps until it has.
    bool announced() {
        std::lock_guard lock(app->feature<PicturesWaiting>().mutex);
        return app->feature<PicturesWaiting>().waiting;
    }
    // The worker wakes to an announcement: it takes the flag, which goes.
    void wake_up() {
        ASSERT_TRUE(announced());
        ASSERT_TRUE(take_pictures_waiting(app->feature<PicturesWaiting>()));
        EXPECT_FALSE(announced());
    }
    static std::vector<std::pair<std::string, std::string>> reported(std::initializer_list<const char*> ids,
                                                                     const char* text = "") {
        std::vector<std::pair<std::string, std::string>> out;
        for (const char* id : ids) out.emplace_back(id, text);
        return out;
    }

    const fs::path root = fs::temp_directory_path() / ("qf-picture-text-" + std::to_string(::getpid()));
    const fs::path items = root / "com.quillfernapp.desktop" / "items";
    FakeEnvironment env;
    FakeClock clock;
    FakeTextRecognizer recognizer;
    ListingHost host;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
    std::set<std::string> tried;
};

TEST_F(PictureTextTest, ReadsEveryWaitingPictureAfterItsDelayThenSleepsUntilWoken) {
    for (const char* id : {"1", "2", "3"}) {
        put_picture(id);
        host.add(id);
    }
    recognizer.answer({{"Total", {{"Total", 0, 0, 1, 1}}}, {"42 EUR", {{"42", 0, 0, 1, 1}}}});
    start();
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{20000ms});
    EXPECT_TRUE(host.limits_asked().empty());  // nothing is asked before the start delay
    ASSERT_TRUE(round());
    EXPECT_EQ(host.reports(), (std::vector<std::pair<std::string, std::string>>{{"1", "Total\n42 EUR"}, {"2", ""}, {"3", ""}}));
    EXPECT_EQ(host.limits_asked(), (std::vector<int64_t>{1, 1, 1, 1}));
    const std::vector<Clock::Duration> sleeps = {20000ms, 150ms, 150ms, 150ms};
    EXPECT_EQ(clock.sleeps(), sleeps);

    // Asleep now: a new picture is read only once the host announces it.
    put_picture("4");
    host.add("4");
    EXPECT_FALSE(announced());
    wake_picture_text(*app);
    wake_up();
    ASSERT_TRUE(round());
    EXPECT_EQ(host.limits_asked().size(), 6u);
    ASSERT_EQ(host.reports().size(), 4u);
    EXPECT_EQ(host.reports().back().first, "4");
    EXPECT_FALSE(announced());
}

TEST_F(PictureTextTest, AnAnnouncementDuringTheStartDelayIsNotLost) {
    clock.at(clock.now() + 5s, [&] {
        wake_picture_text(*app);
        wake_picture_text(*app);  // several announcements count as one
    });
    start();
    // The first poll finds nothing; the flag set meanwhile makes it ask once
    // more at once, and then it sleeps.
    ASSERT_TRUE(round());
    EXPECT_EQ(host.limits_asked().size(), 1u);
    wake_up();
    ASSERT_TRUE(round());
    EXPECT_EQ(host.limits_asked().size(), 2u);
    EXPECT_FALSE(announced());
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{20000ms});
}

TEST_F(PictureTextTest, UnreadableAndFailedPicturesAreReportedEmpty) {
    LogCapture log;
    std::ofstream(items / "junk.png") << "not a picture";
    put_picture("good");
    for (const char* id : {"junk", "gone", "good"}) host.add(id);
    recognizer.fail("engine broke");
    start();
    ASSERT_TRUE(round());
    EXPECT_EQ(host.reports(), reported({"junk", "gone", "good"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[picture text] engine broke"});
}

TEST_F(PictureTextTest, WithoutARecogniserTheWorkerEndsAtItsFirstPicture) {
    put_picture("1");
    put_picture("2");
    host.add("1");
    host.add("2");
    recognizer.set_missing(true);
    // The whole body, as set-up starts it: it returns after its delay and
    // one question to the host.
    ASSERT_TRUE(threads.start("picture text", [app = app] { read_picture_text(app); }).ok());
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_TRUE(host.reports().empty());
    EXPECT_EQ(host.limits_asked().size(), 1u);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{20000ms});
}

// The host keeps listing a picture whose report it does not take, and an id
// that is no picture id, ahead of later pictures: those are read all the same.
TEST_F(PictureTextTest, AnIdTheHostKeepsListingDoesNotStopLaterPictures) {
    LogCapture log;
    for (const char* id : {"refused", "a.b", "later", "latest"}) {
        put_picture(id);
        host.add(id);
    }
    host.refuse("refused");
    start();
    ASSERT_TRUE(round());
    // Each poll that meets a tried id first asks for one id more than were tried.
    const std::vector<int64_t> polls = {1, 1, 2, 1, 3, 1, 4, 1, 5};
    EXPECT_EQ(host.limits_asked(), polls);
    EXPECT_EQ(host.reports(), reported({"refused", "later", "latest"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[picture text] No picture clip with the id refused"});

    // Both stay listed and tried: on a wake-up the worker asks and sleeps again.
    wake_picture_text(*app);
    wake_up();
    ASSERT_TRUE(round());
    EXPECT_EQ(host.limits_asked().size(), polls.size() + 2);
    EXPECT_EQ(host.reports().size(), 3u);
    EXPECT_FALSE(announced());
}

TEST(NextPictureToRead, AsksForMoreOnlyWhenTheFirstWasTried) {
    ListingHost host;
    EXPECT_EQ(next_picture_to_read(host, {}), std::nullopt);
    for (const char* id : {"a", "b", "c"}) host.add(id);
    EXPECT_EQ(next_picture_to_read(host, {}), "a");
    EXPECT_EQ(next_picture_to_read(host, {"a", "zz"}), "b");
    EXPECT_EQ(next_picture_to_read(host, {"a", "b", "c"}), std::nullopt);
    EXPECT_EQ(host.limits_asked(), (std::vector<int64_t>{1, 1, 1, 3, 1, 4}));
}

}  // namespace
}  // namespace qf
