// SPDX-License-Identifier: MIT
// What the shell puts on the clipboard for `copy` and `read_clipboard`: the
// picture, file and text writes, their failure texts, the own-write stamp
// and the delayed clear of a secret.
#include <filesystem>
#include <fstream>

#include "clipboard/picture_decode.h"
#include "clipboard/writes.h"
#include "config/data_folder.h"
#include "pictures/copied_pictures.h"
#include "paste_rig.h"

namespace qf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the copy and read commands, and the clipboard functions beneath them, against a rig of
// fakes, then checks what the fake clipboard recorded. Each test gets a temporary folder named
// from the process id and the test's name, and XDG_DATA_HOME points the app's data folder into it,
// so a picture id resolves to a file the test put there. Writes are judged by the last one
// recorded and by the stamp kept in the app. Time comes from the rig's fake clock, so stamps and
// the delayed clear can be checked to the millisecond.
struct WritesTest : testing::Test {
    WritesTest() {
        dir = fs::temp_directory_path() / ("qf-writes-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        // Has to come before `app_data_dir`, which works out the data folder from these variables;
        // otherwise `items` would not lie under `dir`.
        rig.env.variables["XDG_DATA_HOME"] = dir.string();
        items = fs::path(*app_data_dir(rig.env)) / "items";
        fs::create_directories(items);
    }
    ~WritesTest() override { fs::remove_all(dir); }

    Result<Json> copy(Json args) { return command_copy(rig.app, {"picker"}, args); }

    // 2x2: red, green / blue, half-transparent white.
    RgbaPicture picture{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
    fs::path dir;
    fs::path items;  // the pictures' folder in the app data folder under `dir`
    PasteRig rig;
};

TEST_F(WritesTest, FailuresAnswerTheirTexts) {
    // Both `broken` and `folder` are acceptable ids with something on disk behind them, so these
    // rows get past the id check and fail only when the picture is read.
    std::ofstream(items / "broken.png") << "not a png";
    fs::create_directories(items / "folder.png");
    const std::string conversion(kConversionFailed);
    // A refused id answers "No such picture", while an accepted id whose file is missing or
    // unusable answers that it could not be read. The id `../items/x` would lead back into the
    // same folder and is refused all the same.
    struct Case {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"dot", {{"text", "t"}, {"picture", "a.b"}}, "No such picture"},
        {"slash", {{"text", "t"}, {"picture", "../items/x"}}, "No such picture"},
        {"backslash", {{"text", "t"}, {"picture", "a\\b"}}, "No such picture"},
        {"empty id", {{"text", "t"}, {"picture", ""}}, "No such picture"},
        {"too long", {{"text", "t"}, {"picture", std::string(65, 'a')}}, "No such picture"},
        {"missing file", {{"text", "t"}, {"picture", "clip-1"}}, "The picture could not be read"},
        {"not a png", {{"text", "t"}, {"picture", "broken"}}, "The picture could not be read"},
        {"a folder", {{"text", "t"}, {"picture", "folder"}}, "The picture could not be read"},
        {"no file exists", {{"text", "t"}, {"files", {(dir / "gone").string(), "/no/such/file"}}}, conversion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = copy(c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The rows all carry the text "t" as well, so this also shows that a failed picture or file
    // copy does not fall back to writing the text.
    EXPECT_FALSE(rig.clipboard.last_write().has_value());

    // Without an items folder every picture is unknown.
    rig.env.variables.clear();
    // The same id answered "could not be read" in the table above; with the variables gone there
    // is no folder to look in, so the answer changes.
    auto r = copy({{"text", "t"}, {"picture", "clip-1"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such picture");

    // The clipboard's own failure reaches the page unchanged.
    rig.clipboard.fail_write = std::string(Clipboard::kHeldByAnotherParty);
    // A plain text copy has no picture or file to check first, so the error can only come from the
    // write.
    r = copy({{"text", "t"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Clipboard::kHeldByAnotherParty);
}

TEST_F(WritesTest, PictureGoesAloneAsPngAndBitmapAndMovesTheStamp) {
    auto png = encode_png(picture);
    ASSERT_TRUE(png.ok());
    std::ofstream(items / "Ab-9.png", std::ios::binary) << png.value();
    // The stamp is taken on the monotonic clock, not the wall clock.
    const auto monotonic_ms = [&] {
        // Reads the clock at each call, so the expected value follows every `advance` below.
        return std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock.now().time_since_epoch()).count();
    };
    // Sets the two clocks far apart, so that a stamp taken from the wall clock could not equal the
    // monotonic reading by chance.
    rig.clock.advance(123ms);
    rig.clock.set_unix_ms(1'765'000'000'000);

    ASSERT_TRUE(copy({{"text", "ignored"}, {"picture", "Ab-9"}}).ok());
    EXPECT_EQ(rig.app->feature<OwnPictureWrites>().last_ms.load(), monotonic_ms());
    auto written = rig.clipboard.last_write();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->kind, "write_picture");
    auto back = decode_png(written->png);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->rgba, picture.rgba);

    // The bitmap: a 124-byte header with a positive height, then BGRA from
    // the bottom row up.
    const std::string& bmp = written->bitmap;
    // Two rows of two pixels at four bytes each make 16 bytes after the header.
    ASSERT_EQ(bmp.size(), 124u + 16u);
    // Reads four bytes lowest first by starting from the highest: 7C 00 00 00 gives 124. The cast
    // to unsigned char keeps bytes above 0x7F from being sign-extended into the result.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bmp[at + b]);
        return v;
    };
    EXPECT_EQ(u32(0), 124u);
    EXPECT_EQ(u32(8), 2u);
    EXPECT_EQ(u32(16), 3u);
    EXPECT_EQ(u32(52), 0xFF000000u);
    EXPECT_EQ(u32(56), 0x73524742u);
    EXPECT_EQ(u32(108), 4u);
    const std::string pixels = bmp.substr(124);
    // Bottom row first: blue as FF 00 00 FF, white with alpha 0x80, then red as 00 00 FF FF and
    // green. The length 16 is spelled out because the literal holds zero bytes, which would
    // otherwise end the string early.
    EXPECT_EQ(pixels, std::string("\xff\x00\x00\xff\xff\xff\xff\x80\x00\x00\xff\xff\x00\xff\x00\xff", 16));
    auto decoded = decode_bitmap(bmp);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->rgba, picture.rgba);

    // A write that then fails has still moved the stamp.
    rig.clock.advance(5s);
    rig.clipboard.fail_write = "refused";
    // Calls the function under the command directly; the clock moved 5 s since the first copy, so
    // an unmoved stamp would show.
    EXPECT_FALSE(set_clipboard_picture(rig.app, picture).ok());
    EXPECT_EQ(rig.app->feature<OwnPictureWrites>().last_ms.load(), monotonic_ms());
}

TEST_F(WritesTest, FilesThatExistGoOutResolvedAndEmptyListsWriteTheText) {
    std::ofstream(dir / "a.txt") << "a";
    fs::create_symlink(dir / "a.txt", dir / "link");
    // Three paths go in and two come out, in the order given: the missing one is dropped without
    // failing the copy, the link becomes its target, and a folder counts as a file.
    ASSERT_TRUE(copy({{"text", "t"}, {"files", {(dir / "gone").string(), (dir / "link").string(), dir.string()}}}).ok());
    auto written = rig.clipboard.last_write();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->kind, "write_files");
    // The expected paths are made canonical too, because the temporary folder may itself be
    // reached through a link.
    EXPECT_EQ(written->files, (std::vector<std::string>{fs::canonical(dir / "a.txt").string(), fs::canonical(dir).string()}));

    // An empty list and a null picture count as not given, so the copy falls through to the text,
    // and an empty text is still written.
    ASSERT_TRUE(copy({{"text", ""}, {"files", Json::array()}, {"picture", nullptr}}).ok());
    written = rig.clipboard.last_write();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->kind, "write_text");
    EXPECT_EQ(written->text, "");
    EXPECT_FALSE(written->exclusions.monitors || written->exclusions.cloud || written->exclusions.history);
}

TEST_F(WritesTest, ReadClipboardAnswersTheTextOrNothing) {
    FakeClipboard::Offer secret;
    secret.text = "pw";
    // This format marks content that clipboard monitors should leave alone; the command still
    // answers the text.
    secret.data["ExcludeClipboardContentFromMonitorProcessing"] = std::string(4, '\0');
    rig.clipboard.set_offer(secret);
    EXPECT_EQ(command_read_clipboard(rig.app, {"picker"}, Json::object()).value(), "pw");

    FakeClipboard::Offer files;
    files.files = std::vector<std::string>{"/tmp/a"};
    rig.clipboard.set_offer(files);
    // An offer without text is no error: the answer is an empty string.
    EXPECT_EQ(command_read_clipboard(rig.app, {"picker"}, Json::object()).value(), "");
}

TEST_F(WritesTest, DelayedClearRemovesOnlyTheSameText) {
    struct Case {
        const char* name;
        std::optional<std::string> later;  // what the user copied meanwhile
        bool cleared;
    } cases[] = {
        {"unchanged", std::nullopt, true},
        {"other case", "Secret", false},
        {"extra space", "secret ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each row keeps the recorded sleeps and the last write of one case out of
        // the next.
        PasteRig local;
        ASSERT_TRUE(set_clipboard_text(local.app, "secret").ok());
        // The user copies while the clear waits.
        local.at_sleep(1, [&] {
            // Without a later copy the clipboard still holds "secret" when the wait ends, the one
            // row in which the clear goes through.
            if (!c.later) return;
            FakeClipboard::Offer offer;
            offer.text = *c.later;
            local.clipboard.set_offer(offer);
        });
        {
            // Lets the sleep move the fake clock itself instead of blocking until someone advances
            // it. The inner block ends this mode before the checks.
            FakeClock::JumpingSleeps jumping;  // as its worker runs it
            clear_clipboard_later(local.app, "secret", 30);
        }
        EXPECT_EQ(local.clock.sleeps(), std::vector<std::chrono::milliseconds>{30s});
        // The user's copy is set as an offer and not recorded as a write, so when nothing is
        // cleared the last write is still the "secret" text from the start of the case.
        EXPECT_EQ(local.clipboard.last_write()->kind, c.cleared ? "clear" : "write_text");
    }
}

}  // namespace
}  // namespace qf
