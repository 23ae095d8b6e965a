// SPDX-License-Identifier: MIT
// Picture ids and paths, and the `qfitem` scheme's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/picture_codec.h"
#include "common/whole_file.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_threads.h"
#include "pictures/picture_store.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixture for the tests below. It builds a data folder tree under the temp directory and points
// the app at it through XDG_DATA_HOME in a fake environment. The app keeps a plain pointer to env,
// so env is declared first and is destroyed last.
struct PictureStoreTest : testing::Test {
    PictureStoreTest() {
        // The root's name varies only by process id, so tests run in one process share it.
        // Clearing it first keeps files from an earlier test or an interrupted run out of this
        // one.
        fs::remove_all(root);
        // dir.png is a folder named like a picture. It serves both as a request that cannot be
        // read and as a target that a rename cannot replace.
        fs::create_directories(data / "items" / "dir.png");
        fs::create_directories(data / "backup-kept" / "NoteImages");
        env.variables["XDG_DATA_HOME"] = root.string();
        app.platform.environment = &env;
    }
    ~PictureStoreTest() override { fs::remove_all(root); }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read on the next line. The parent folder must already exist.
    void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // The second field is a path that fits none of the requests, so a right answer shows that the
    // picture is chosen from the uri alone.
    SchemeResponse ask(const std::string& uri) { return build_item_response(app, SchemeRequest{uri, "/ignored"}); }

    // Members are initialised in the order they are declared, and data is built from root, so root
    // must stay above it.
    const fs::path root = fs::temp_directory_path() / ("qf-store-" + std::to_string(::getpid()));
    const fs::path data = root / "com.quillfernapp.desktop";
    FakeEnvironment env;
    App app;
};

TEST_F(PictureStoreTest, SchemeServesStoredAndNotePicturesByExactRules) {
    const fs::path items = data / "items", notes = data / "backup-kept" / "NoteImages";
    // The two limits count differently. A stored id may have 64 characters without its extension,
    // so id65 fails. A note picture's name may have 200 characters with it: 196 + 4 for ".png"
    // passes, 197 + 4 = 201 does not.
    const std::string id64(64, 'a'), id65(65, 'b'), note200(196, 'n'), note201(197, 'n');
    put(items / "abc-123.png", "stored bytes");
    put(items / (id64 + ".png"), "64");
    put(items / (id65 + ".png"), "65");
    put(items / "a_b.png", "underscore");
    // This file really exists among the stored pictures, so a 404 for it shows that the notepic-
    // prefix sends the request to the notes folder with no second try here.
    put(items / "notepic-x.png", "not a note");
    put(notes / "photo.JPG", "jpeg bytes");
    put(notes / "photo.tiff", "tiff");
    put(notes / "gif", "no dot");
    put(notes / "shot.webp", "webp");
    // This name and the one with a space are on disk too, so their 404s come from the rule on
    // names and not from a missing file.
    put(notes / ".hidden.png", "hidden");
    put(notes / "a b.png", "space");
    put(notes / (note200 + ".png"), "long");
    put(notes / (note201 + ".png"), "too long");

    // Stored pictures carry a long-lived cache header, while note pictures get only their type.
    // Headers are compared as an ordered list, so their order counts as well.
    const Headers stored = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=31536000, immutable"}};
    struct Case {
        std::string uri;
        int status;
        std::string body;
        Headers headers;
    } cases[] = {
        {"qfitem://localhost/abc-123.png", 200, "stored bytes", stored},
        {"qfitem://localhost/missing.png", 404, "", {}},
        {"qfitem://localhost//abc-123.png", 200, "stored bytes", stored},   // every leading slash goes
        {"qfitem://localhost/abc-123.png?size=2", 200, "stored bytes", stored},  // the query plays no part
        {"qfitem://localhost/abc-123.PNG", 404, "", {}},
        {"qfitem://localhost/" + id64 + ".png", 200, "64", stored},
        {"qfitem://localhost/" + id65 + ".png", 404, "", {}},
        {"qfitem://localhost/a_b.png", 404, "", {}},
        {"qfitem://localhost/.png", 404, "", {}},
        {"qfitem://localhost/abc%2D123.png", 404, "", {}},  // no percent-decoding
        {"qfitem://localhost/dir.png", 404, "", {}},        // a folder does not read
        {"qfitem://localhost/items/abc-123.png", 404, "", {}},
        {"qfitem://localhost/abc-123", 404, "", {}},
        {"qfitem://localhost/", 404, "", {}},
        {"qfitem://localhost/notepic-photo.JPG", 200, "jpeg bytes", {{"Content-Type", "image/jpeg"}}},
        {"qfitem://localhost/notepic-photo.tiff", 200, "tiff", {{"Content-Type", "image/png"}}},
        {"qfitem://localhost/notepic-gif", 200, "no dot", {{"Content-Type", "image/gif"}}},
        {"qfitem://localhost/notepic-shot.webp", 200, "webp", {{"Content-Type", "image/webp"}}},
        {"qfitem://localhost/notepic-" + note200 + ".png", 200, "long", {{"Content-Type", "image/png"}}},
        {"qfitem://localhost/notepic-" + note201 + ".png", 404, "", {}},
        {"qfitem://localhost/notepic-.hidden.png", 404, "", {}},
        {"qfitem://localhost/notepic-", 404, "", {}},
        {"qfitem://localhost/notepic-a%20b.png", 404, "", {}},
        {"qfitem://localhost/notepic-..%2F..%2Fitems%2Fabc-123.png", 404, "", {}},
        {"qfitem://localhost/notepic-x.png", 404, "", {}},  // never tried as a stored picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const SchemeResponse got = ask(c.uri);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.headers, c.headers);
    }

    // Without an app data directory nothing is found.
    env.variables.clear();
    // The files are still on disk. The 404 comes from the lookup of the data directory, which has
    // to see the changed environment at the time of the request.
    EXPECT_EQ(ask("qfitem://localhost/abc-123.png").status, 404);
    EXPECT_EQ(ask("qfitem://localhost/notepic-photo.JPG").status, 404);
}

TEST_F(PictureStoreTest, HandlerAnswersThroughTheResponder) {
    put(data / "items" / "7.png", "seven");
    std::optional<SchemeResponse> answered;
    handle_item_request(app, SchemeRequest{"qfitem://localhost/7.png", "/7.png"},
                        SchemeResponder([&](SchemeResponse r) { answered = std::move(r); }));
    // No thread pool is set up here, so the answer must have arrived before the handler returned.
    // Stopping here also avoids reading an empty optional below.
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, "seven");
}

// Makes an opaque test picture whose pixels vary with both coordinates, so a shifted or swapped
// row or column would show. At width 300 and height 200, the pixel x = 150, y = 1 gets red 150 *
// 255 / 300 = 127, green 1 and blue 150 ^ 1 = 151.
RgbaPicture gradient(uint32_t w, uint32_t h) {
    // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits.
    RgbaPicture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const size_t x = (i / 4) % w, y = (i / 4) / w;
        p.rgba[i] = uint8_t(x * 255 / w);
        p.rgba[i + 1] = uint8_t(y * 255 / h);
        // Only the low eight bits are kept, so blue repeats across a wide picture while red climbs
        // slowly.
        p.rgba[i + 2] = uint8_t(x ^ y);
        p.rgba[i + 3] = 255;
    }
    return p;
}

TEST_F(PictureStoreTest, PreviewsComeShrunkOnlyFromPicturesLargerThanACardNeeds) {
    const fs::path items = data / "items";
    const RgbaPicture wide = gradient(5000, 40), normal = gradient(300, 200);
    const std::string wide_png = *encode_png_rgba(wide.width, wide.height, wide.rgba);
    const std::string normal_png = *encode_png_rgba(normal.width, normal.height, normal.rgba);
    const std::string claim = test::png_claiming(9000, 10);  // a header, and no picture behind it
    put(items / "wide.png", wide_png);
    put(items / "normal.png", normal_png);
    put(items / "claim.png", claim);
    // The expected pixels come from the shrinking function itself, so the two asserts below pin
    // its size independently: 5000 becomes 4096, and 40 * 4096 / 5000 = 32.77 comes to 33.
    const RgbaPicture shrunk = shrink_rgba(wide.width, wide.height, wide.rgba, kPreviewLongestSide);
    ASSERT_EQ(shrunk.width, 4096u);
    ASSERT_EQ(shrunk.height, 33u);

    const Headers stored = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=31536000, immutable"}};
    // The rows pin how the query is read: "previews" does not count as "preview", but "preview=1"
    // does, even after another parameter and before a fragment. The claim picture is served
    // untouched when asked for plainly; its preview needs a decode, which fails and gives 404.
    struct Case {
        std::string uri;
        int status;
        std::optional<std::string> body;  // none: the shrunk picture
    } cases[] = {
        {"qfitem://localhost/normal.png?preview", 200, normal_png},  // served as stored
        {"qfitem://localhost/wide.png", 200, wide_png},
        {"qfitem://localhost/wide.png?size=2", 200, wide_png},
        {"qfitem://localhost/wide.png?previews", 200, wide_png},
        {"qfitem://localhost/wide.png?preview", 200, std::nullopt},
        {"qfitem://localhost/wide.png?size=2&preview=1#top", 200, std::nullopt},
        {"qfitem://localhost/claim.png", 200, claim},
        {"qfitem://localhost/claim.png?preview", 404, ""},
        {"qfitem://localhost/missing.png?preview", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const SchemeResponse got = ask(c.uri);
        EXPECT_EQ(got.status, c.status);
        // A shrunk preview carries the same type and cache headers as the stored file, and a
        // refusal carries none.
        EXPECT_EQ(got.headers, c.status == 200 ? stored : Headers{});
        if (c.body) {
            EXPECT_EQ(got.body, *c.body);
            continue;
        }
        // Pixels are compared after decoding, so the test does not depend on how the encoder
        // happens to compress them.
        auto decoded = decode_png(got.body);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->width, shrunk.width);
        EXPECT_EQ(decoded->height, shrunk.height);
        EXPECT_EQ(decoded->rgba, shrunk.rgba);
    }
}

TEST_F(PictureStoreTest, APreviewToShrinkIsMadeOffTheRequestsThread) {
    const RgbaPicture wide = gradient(5000, 40), normal = gradient(30, 20);
    put(data / "items" / "wide.png", *encode_png_rgba(wide.width, wide.height, wide.rgba));
    put(data / "items" / "normal.png", *encode_png_rgba(normal.width, normal.height, normal.rgba));
    FakeThreads threads;
    app.platform.threads = &threads;
    for (const char* name : {"wide", "normal"}) {
        SCOPED_TRACE(name);
        // The wide picture is over the 4096 limit and needs work in the pool; the 30 by 20 one can
        // be answered at once from its stored bytes.
        const bool shrinks = std::string(name) == "wide";
        std::optional<SchemeResponse> answer;
        const std::string uri = std::string("qfitem://localhost/") + name + ".png?preview";
        handle_item_request(app, SchemeRequest{uri, "/"}, SchemeResponder([&](SchemeResponse r) { answer = std::move(r); }));
        // Only the picture to shrink waits for the pool.
        EXPECT_EQ(answer.has_value(), !shrinks);
        // Queued work runs only here, and the count shows that the small picture queued none. It
        // must run within this pass of the loop, because the responder writes into the local
        // answer by reference.
        EXPECT_EQ(threads.run_all(), shrinks ? 1u : 0u);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(decode_png(answer->body)->width, shrinks ? 4096u : 30u);
    }
}

TEST_F(PictureStoreTest, PicturePathChecksTheIdAndTheFolder) {
    const std::string id65(65, 'z');
    auto ok = picture_path(app, id65);  // no length bound here
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), (data / "items" / (id65 + ".png")).string());
    // Each id breaks the allowed characters in its own way: empty, a dot, a slash, bytes outside
    // ASCII, a space. A slash let through would reach into another folder.
    for (const std::string id : {"", "abc.def", "a/b", "caf\xC3\xA9", "a b"}) {
        SCOPED_TRACE(id);
        auto bad = picture_path(app, id);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), "No such picture");
    }
    EXPECT_EQ(items_dir(app), (data / "items").string());
    EXPECT_EQ(incoming_dir(app), (data / "incoming").string());
    env.variables.clear();
    EXPECT_FALSE(items_dir(app));
    // A valid id without a data directory fails with the same words as a bad id, so callers cannot
    // tell the two apart by the message.
    EXPECT_EQ(picture_path(app, "abc").error(), "No such picture");
}

TEST_F(PictureStoreTest, WholeFileWritesLeaveNoPartBehind) {
    const fs::path target = data / "items" / "9.png";
    ASSERT_TRUE(write_file_whole(target.string(), "first").ok());
    ASSERT_TRUE(write_file_whole(target.string(), "second").ok());
    std::ifstream in(target, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. It must
    // hold the second text alone, with nothing left of the first.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");

    // Renaming over a folder fails: the temporary file goes too.
    auto failed = write_file_whole((data / "items" / "dir.png").string(), "x");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().empty());
    auto missing = write_file_whole((data / "nowhere" / "1.png").string(), "x");
    // The parent folder does not exist, and the write reports failure instead of creating it.
    EXPECT_FALSE(missing.ok());
    std::vector<std::string> names;
    // The listing includes names starting with a dot, so a leftover temporary file would appear.
    // Directory order is unspecified, hence the sort before comparing.
    for (const auto& entry : fs::directory_iterator(data / "items")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"9.png", "dir.png"}));
}

TEST_F(PictureStoreTest, WholeFileWritesNeverGoThroughAPlantedLink) {
    const fs::path items = data / "items";
    const fs::path outside = root / "outside.txt";
    const fs::path missing = root / "no-folder" / "made.txt";
    // A temporary name already taken by a link is passed over for the next number: with .0 and .1
    // taken, the write has to go on to a later one. A link at the final name is itself replaced by
    // the rename, and its target is not written.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, fs::path>> links;  // name in items -> what it points at
    } cases[] = {
        {"at the first temporary name, to a file", {{".9.png.0.part", outside}}},
        {"at the first temporary name, dangling into a missing folder", {{".9.png.0.part", missing}}},
        {"at several temporary names", {{".9.png.0.part", outside}, {".9.png.1.part", missing}}},
        {"at the file's own name", {{"9.png", outside}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case, so links from the case before do not take up names
        // in this one.
        fs::remove_all(items);
        fs::create_directories(items);
        put(outside, "keep");
        for (const auto& [name, to] : c.links) fs::create_symlink(to, items / name);

        const auto written = write_file_whole((items / "9.png").string(), "picture");
        ASSERT_TRUE(written.ok()) << written.error();
        // The links' targets untouched, the file itself written whole.
        std::ifstream kept(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        // The dangling link's folder must not have been made along the way.
        EXPECT_FALSE(fs::exists(missing.parent_path()));
        EXPECT_FALSE(fs::is_symlink(items / "9.png"));
        std::ifstream in(items / "9.png", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "picture");
    }
    // Every temporary name taken: refused, nothing written anywhere.
    fs::remove_all(items);
    fs::create_directories(items);
    // Links fill the numbers from 0 to kMaxTemporaryNames - 1 while 9.png itself stays free, so
    // the refusal can only come from running out of temporary names.
    for (int k = 0; k < kMaxTemporaryNames; ++k) fs::create_symlink(outside, items / (".9.png." + std::to_string(k) + ".part"));
    EXPECT_FALSE(write_file_whole((items / "9.png").string(), "picture").ok());
    EXPECT_FALSE(fs::exists(items / "9.png"));
    std::ifstream kept(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

}  // namespace
}  // namespace qf
