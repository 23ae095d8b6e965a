// SPDX-License-Identifier: MIT
// Reading a copy: the privacy markers, the order of reads, file lists from
// URIs, and the picture decoders.
#include <gtest/gtest.h>

#include <cstring>

#include <png.h>

#include "common/file_uris.h"
#include "clipboard/picture_decode.h"
#include "clipboard/reading.h"
#include "fakes/fake_clipboard.h"
#include "fakes/log_capture.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

using Offer = FakeClipboard::Offer;
using Encoding = Clipboard::EncodedPicture::Encoding;

// Encodes in two passes through libpng's simplified API: one to learn the size, one to write.
// `rgba` must hold w * h * 4 bytes with the top row first, because libpng reads that many without
// seeing the vector's length. A 2x1 picture needs 8 bytes.
std::string png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only stores the needed size in `size`. The row stride of 0
    // means the rows are packed without padding.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call sets `size` to the bytes it really wrote. Trimming to that keeps stray zeros
    // off the end, which matters to tests that compare the file byte for byte.
    out.resize(size);
    return out;
}

// A 2x1 picture: opaque red, then half-transparent blue.
const std::vector<uint8_t> kTwoPixels = {255, 0, 0, 255, 0, 0, 255, 128};

// Gives each outcome a label that a table can compare. It goes by the position of the alternatives
// in `value`, so reordering them there means changing this switch. Text carries its content after
// "text:", so that lost or trimmed blanks show up as a mismatch.
std::string kind_of(const CapturedContent& c) {
    switch (c.value.index()) {
        case 0: return "nothing";
        case 1: return "private";
        case 2: return "files";
        case 3: return "text:" + std::get<CapturedContent::Text>(c.value).text;
        default: return "picture";
    }
}

// Each case offers several things at once, and the label shows which one won. The fields of an
// offer are, in order, the named formats with their values, the text, the file list and the
// pictures. The same link text gives "picture" with a decodable PNG beside it, but comes back as
// text, blanks included, when it stands alone.
TEST(ReadingACopy, FollowsTheReadOrder) {
    const std::string png = png_of(2, 1, kTwoPixels);
    // The length is spelled out because a string built from the bare literal would stop at the
    // first NUL and come out empty.
    const std::string zero4("\0\0\0\0", 4);
    struct Case {
        const char* name;
        Offer offer;
        std::string expected;
    } cases[] = {
        {"monitor marker wins over text", {{{"ExcludeClipboardContentFromMonitorProcessing", ""}}, "t", {}, {}}, "private"},
        {"viewer marker", {{{"Clipboard Viewer Ignore", "x"}}, "t", {}, {}}, "private"},
        {"history 0", {{{"CanIncludeInClipboardHistory", zero4}}, "t", {}, {}}, "private"},
        {"cloud 0", {{{"CanUploadToCloudClipboard", zero4}}, "t", {}, {}}, "private"},
        {"history 1 is public", {{{"CanIncludeInClipboardHistory", std::string("\1\0\0\0", 4)}}, "t", {}, {}}, "text:t"},
        {"short value says nothing", {{{"CanUploadToCloudClipboard", std::string("\0\0", 2)}}, "t", {}, {}}, "text:t"},
        {"password hint secret", {{{"x-kde-passwordManagerHint", "secret"}}, "hunter2", {}, {}}, "private"},
        {"password hint other", {{{"x-kde-passwordManagerHint", "public"}}, "hunter2", {}, {}}, "text:hunter2"},
        {"files before text", {{}, "/a", std::vector<std::string>{"/a"}, {}}, "files"},
        {"empty file list falls to text", {{}, "x y", std::vector<std::string>{}, {}}, "text:x y"},
        {"link with a space is text", {{}, "https://a.b/c d", {}, {{Encoding::Png, png}}}, "text:https://a.b/c d"},
        {"bare link with picture is picture", {{}, " https://a.b/c\n", {}, {{Encoding::Png, png}}}, "picture"},
        {"bare link alone keeps its blanks", {{}, " https://a.b/c\n", {}, {}}, "text: https://a.b/c\n"},
        {"capital scheme is text", {{}, "HTTPS://A.B/C", {}, {{Encoding::Png, png}}}, "text:HTTPS://A.B/C"},
        {"short text", {{}, "http", {}, {{Encoding::Png, png}}}, "text:http"},
        {"undecodable png: held link", {{}, "http://x.y", {}, {{Encoding::Png, "junk"}}}, "text:http://x.y"},
        {"undecodable png alone", {{}, {}, {}, {{Encoding::Png, "junk"}}}, "nothing"},
        {"empty text alone", {{}, "", {}, {}}, "nothing"},
        {"blank text is kept", {{}, " \n ", {}, {}}, "text: \n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        clipboard.set_offer(c.offer);
        EXPECT_EQ(kind_of(read_clipboard_content(clipboard)), c.expected);
    }
}

// The result alone would not prove that the text stayed untouched, so the fake's record of reads
// is checked too: listing the formats is the only read it may show.
TEST(ReadingACopy, PrivateCopyIsNeverRead) {
    FakeClipboard clipboard;
    clipboard.set_offer({{{"Clipboard Viewer Ignore", ""}}, "secret text", {}, {}});
    EXPECT_EQ(kind_of(read_clipboard_content(clipboard)), "private");
    EXPECT_EQ(clipboard.reads(), std::vector<std::string>{"formats"});
}

TEST(ReadingACopy, ClipboardThatDoesNotAnswerIsNotReadInClear) {
    // The markers cannot be checked: the copy must not come back as text.
    FakeClipboard held;
    held.set_offer({{}, "maybe a password", {}, {}});
    held.fail_formats = std::string(Clipboard::kHeldByAnotherParty);
    // Here "undecided" is an answer of its own, apart from private. Reading the content turns it
    // into a private copy, as the next line checks.
    EXPECT_EQ(clipboard_privacy(held), Privacy::Undecided);
    EXPECT_EQ(kind_of(read_clipboard_content(held)), "private");

    // Same when only the value of a marker cannot be fetched in time.
    FakeClipboard slow_marker;
    // The marker is listed among the formats, but fetching its value fails. The answer must then
    // be private without the value being known.
    slow_marker.set_offer({{{"CanIncludeInClipboardHistory", std::string(4, '\0')}}, "pw", {}, {}});
    slow_marker.fail_data = std::string(Clipboard::kHeldByAnotherParty);
    EXPECT_TRUE(clipboard_is_private(slow_marker));

    // An empty clipboard (no owner) is simply public and yields nothing.
    FakeClipboard empty;
    // The text of the failure decides. The formats cannot be listed here either, but the reason is
    // not kHeldByAnotherParty, so the answer is Public instead of Undecided.
    empty.fail_formats = "nobody owns the clipboard";
    EXPECT_EQ(clipboard_privacy(empty), Privacy::Public);
}

// Separates what was read from whether the read fell short. A held file list still lets the text
// through, yet `failure` is set, so a caller can tell that a better read may be possible later.
// Text that is simply not on offer leaves `failure` empty.
TEST(ReadingACopy, TellsWhenAReadCouldNotGetAtTheClipboard) {
    const std::string held(Clipboard::kHeldByAnotherParty);
    struct Case {
        const char* name;
        std::string read;  // the read kind that fails
        std::string failure;
        Offer offer;
        std::string expected;
        bool fell_short;
    } cases[] = {
        {"privacy unknown", "formats", held, {{}, "t", {}, {}}, "private", true},
        {"file list held", "files", held, {{}, "t", {}, {}}, "text:t", true},
        {"text held", "text", held, {{}, "t", {}, {}}, "nothing", true},
        {"picture held after a link", "picture", held, {{}, "https://a.example/x", {}, {}},
         "text:https://a.example/x", true},
        {"no text on offer is no failure", "text", "no text", {{}, "t", {}, {}}, "nothing", false},
        {"every read answers", "none", "", {{}, "t", {}, {}}, "text:t", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        clipboard.set_offer(c.offer);
        // Fails only the first read of the named kind. "none" matches no kind used in these tests,
        // so in that case every read answers.
        clipboard.fail_next(c.read, c.failure, 1);
        const ClipboardRead read = read_copy(clipboard);
        EXPECT_EQ(kind_of(read.content), c.expected);
        EXPECT_EQ(read.failure.has_value(), c.fell_short);
        // The check above does not stop the test when it fails, so value_or is used here: it also
        // works on an empty optional.
        if (c.fell_short) {
            EXPECT_EQ(read.failure.value_or(""), held);
        }
    }
}

// The read names what it refused, so the listener can tell the user when
// nothing else of the copy is kept; a damaged picture is no refusal.
TEST(ReadingACopy, AReadRefusedForItsSizeIsSaidOnceNamedAndTheReadGoesOn) {
    const std::string png = png_of(2, 1, kTwoPixels);
    const std::string refused = std::string(Clipboard::kTooLarge) + ": its data runs past 9 bytes";
    // 9000 x 9000 is 81,000,000 pixels, more than the 67,108,864 (8192 x 8192) named in the
    // expected log line.
    const std::string huge = test::png_claiming(9000, 9000);
    struct Case {
        const char* name;
        std::string read;
        Offer offer;
        std::string expected, line;
        std::optional<RefusedCopy> kind;
    } cases[] = {
        {"file list", "files", {{}, "/a", std::vector<std::string>{"/a"}, {}}, "text:/a",
         "[clipboard] a copied file list was not kept: " + refused, RefusedCopy::Files},
        {"text", "text", {{}, "a long text", {}, {{Encoding::Png, png}}}, "picture",
         "[clipboard] a copied text was not kept: " + refused, RefusedCopy::Text},
        {"text alone", "text", {{}, "a long text", {}, {}}, "nothing",
         "[clipboard] a copied text was not kept: " + refused, RefusedCopy::Text},
        {"picture", "picture", {{}, "https://a.example/x", {}, {{Encoding::Png, png}}}, "text:https://a.example/x",
         "[pictures] a copied picture was dropped: " + refused, RefusedCopy::PictureBytes},
        {"picture of too many pixels", "", {{}, {}, {}, {{Encoding::Png, huge}}}, "nothing",
         "[pictures] a copied picture was dropped: not a readable PNG: the picture is too large: 9000 x 9000 pixels, "
         "more than 67108864",
         RefusedCopy::PicturePixels},
        {"damaged picture", "", {{}, {}, {}, {{Encoding::Png, "\x89PNG broken"}}}, "nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the comparison below sees that case's lines alone.
        LogCapture log;
        FakeClipboard clipboard;
        clipboard.set_offer(c.offer);
        // An empty `read` injects no failure: the outcome must then come from the offered picture
        // bytes themselves.
        if (!c.read.empty()) clipboard.fail_next(c.read, refused, 1);
        const ClipboardRead read = read_copy(clipboard);
        EXPECT_EQ(kind_of(read.content), c.expected);
        EXPECT_FALSE(read.failure);  // nothing to read again
        // An empty `line` leaves the log uncompared, as for the damaged picture.
        if (!c.line.empty()) {
            // The whole log is compared, so a refusal logged twice would fail as surely as one not
            // logged.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        }
        EXPECT_EQ(read.refused, c.kind);
    }
}

TEST(ReadingACopy, APngCopyIsCheckedAndKeptAsItsFileWithoutItsPixels) {
    // 1x2 PNG: top row green, bottom row white.
    const std::string offered = png_of(1, 2, {0, 255, 0, 255, 255, 255, 255, 255});
    FakeClipboard clipboard;
    clipboard.set_offer({{}, {}, {}, {{Encoding::Png, offered}}});
    auto got = read_clipboard_content(clipboard);
    // Stops the test here on any other outcome, since std::get would throw on it.
    ASSERT_EQ(got.value.index(), 4u);
    const auto& copy = std::get<CapturedContent::Picture>(got.value);
    EXPECT_EQ(copy.pixels.width, 1u);
    EXPECT_EQ(copy.pixels.height, 2u);
    EXPECT_TRUE(copy.pixels.rgba.empty());  // decoded where a step needs it, at that step's size
    EXPECT_EQ(copy.png, offered);
    // Decoding the kept file shows that the pixels can still be had from it, though the capture
    // holds none.
    auto rows = decode_png(copy.png);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->rgba, (std::vector<uint8_t>{0, 255, 0, 255, 255, 255, 255, 255}));

    // Rows cut short are found here, though no pixel is kept.
    const std::string cut = png_of(40, 40, std::vector<uint8_t>(40 * 40 * 4, 7));
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also removes 8 bytes from the
    // chunk before it. The header stays whole, and only a check that goes through the rows can
    // notice the damage.
    clipboard.set_offer({{}, {}, {}, {{Encoding::Png, cut.substr(0, cut.size() - 20)}}});
    LogCapture log;
    EXPECT_EQ(read_clipboard_content(clipboard).value.index(), 0u);
    // Must hold before the first line is indexed below.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("[pictures] a copied picture was dropped: not a readable PNG")) << log.lines()[0];
}

// A bare bitmap: header of `header_size` bytes, then `extra` (masks or a
// palette), then the rows as given.
std::string bitmap(uint32_t header_size, int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                   const std::vector<uint32_t>& header_masks, const std::string& extra, const std::string& rows) {
    // Starts as zeros, so header fields not set below stay 0. `header_size` must be at least 40
    // plus 4 for each mask, or the writes would run past the string: four masks end at byte 56,
    // well inside a 124-byte header.
    std::string b(header_size, '\0');
    // Copies the number in the machine's own byte order. Bitmap headers are little-endian, so the
    // helper counts on a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    put32(0, header_size);
    put32(4, static_cast<uint32_t>(width));
    // The cast keeps the bits of a negative height: -2 is stored as 0xFFFFFFFE, which reads back
    // as -2 and marks rows stored from the top.
    put32(8, static_cast<uint32_t>(height));
    put16(12, 1);
    put16(14, bpp);
    put32(16, compression);
    for (size_t i = 0; i < header_masks.size(); ++i) put32(40 + 4 * i, header_masks[i]);
    return b + extra + rows;
}

// The same 32-bit rows are decoded under three headers, so the differences come from the header
// alone. The red pixel's fourth byte is 128: the plain 40-byte header yields alpha 255, while a
// header with an alpha mask yields 128. With a negative height the rows come out in the order they
// are stored.
TEST(BitmapDecoding, ReadsDepthsOrientationAndAlphaRule) {
    // Pixels are 2x2; bottom-up unless the height is negative.
    const std::string bgra_rows = std::string("\x00\x00\xff\x80" "\x00\xff\x00\xff"  // bottom: red a=128, green
                                              "\xff\x00\x00\x00" "\xff\xff\xff\xff", 16);  // top: blue a=0, white
    // Rows are padded to a multiple of 4 bytes: a 24-bit row one pixel wide is 3 bytes of colour
    // and 1 of padding. In the 5-5-5 case the pixel is 0x7C00, whose red is 31 of 31 and is
    // widened to 255.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint8_t> expected;  // RGBA, rows from the top
    } cases[] = {
        {"32-bit plain ignores the fourth byte",
         bitmap(40, 2, 2, 32, 0, {}, "", bgra_rows),
         {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}},
        {"32-bit plain with alpha mask keeps alpha",
         bitmap(124, 2, 2, 32, 0, {0, 0, 0, 0xFF000000u}, "", bgra_rows),
         {0, 0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 128, 0, 255, 0, 255}},
        {"32-bit top-down",
         bitmap(124, 2, -2, 32, 3, {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}, "", bgra_rows),
         {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255}},
        {"24-bit rows padded to 4 bytes",
         bitmap(40, 1, 2, 24, 0, {}, "", std::string("\x00\x00\xff\x00" "\xff\x00\x00\x00", 8)),
         {0, 0, 255, 255, 255, 0, 0, 255}},
        {"1-bit palette",
         bitmap(40, 2, 1, 1, 0, {}, std::string("\x00\x00\x00\x00" "\xff\xff\xff\x00", 8),
                std::string("\x40\x00\x00\x00", 4)),
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"16-bit 5-5-5",
         bitmap(40, 1, 1, 16, 0, {}, "", std::string("\x00\x7c\x00\x00", 4)),
         {255, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode_bitmap(c.bytes);
        // Ends the whole test at the first failed decode, because the next line reads through the
        // result.
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->rgba, c.expected);
    }
    // A bitmap file carries a 14-byte header that says where the pixels are.
    std::string dib = bitmap(40, 1, 1, 24, 0, {}, "", std::string("\x00\xff\x00\x00", 4));
    std::string file = "BM" + std::string(12, '\0') + dib;
    // The file header's 14 bytes and the 40-byte bitmap header put the pixels at byte 54. That
    // number is stored at byte 10 of the file.
    const uint32_t offset = 14 + 40;
    std::memcpy(&file[10], &offset, 4);
    auto from_file = decode_bitmap(file);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(from_file->rgba, (std::vector<uint8_t>{0, 255, 0, 255}));
}

// Each input must come back as an error. In "pixels cut short", 4 x 4 pixels of 4 bytes need 64
// bytes and only 60 follow the header. In "too large", 100000 x 100000 is 10,000,000,000 pixels, a
// product that does not fit in 32 bits.
TEST(BitmapDecoding, RefusesMalformedInput) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"unknown header size", bitmap(64, 1, 1, 24, 0, {}, "", std::string(4, '\0'))},
        {"pixels cut short", bitmap(40, 4, 4, 32, 0, {}, "", std::string(60, '\0'))},
        {"run-length", bitmap(40, 1, 1, 8, 1, {}, std::string(1024, '\0'), std::string(4, '\0'))},
        {"jpeg", bitmap(40, 1, 1, 24, 4, {}, "", std::string(4, '\0'))},
        {"too large", bitmap(40, 100000, -100000, 1, 0, {}, std::string(8, '\0'), "")},
        {"zero width", bitmap(40, 0, 1, 24, 0, {}, "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_bitmap(c.bytes).ok());
    }
    // The eight signature bytes are right, but no valid chunk follows, so a matching signature
    // must not be enough.
    EXPECT_FALSE(decode_png("\x89PNG\r\n\x1a\n and then nothing").ok());
}

// A list is taken whole or not at all: one web link among the files fails it instead of being
// skipped. Escapes are decoded, so "a%20b.txt" becomes "a b.txt".
TEST(FileUris, ReadLocalFilesOnly) {
    struct Case {
        const char* name;
        // Picks the parser. The GNOME form needs "copy" or "cut" on its first line, with the URIs
        // on the lines after it.
        bool gnome;
        std::string text;
        std::vector<std::string> expected;  // empty: must fail
    } cases[] = {
        {"uri list with comment and CRLF", false, "# from a file manager\r\nfile:///tmp/a%20b.txt\r\nfile:///c\r\n",
         {"/tmp/a b.txt", "/c"}},
        {"localhost host", false, "file://localhost/etc/hosts", {"/etc/hosts"}},
        {"utf-8 escapes", false, "file:///tmp/%C3%A9t%C3%A9", {"/tmp/\xC3\xA9t\xC3\xA9"}},
        {"web link is not a file", false, "https://example.com/x", {}},
        {"one foreign entry spoils the list", false, "file:///a\nhttp://b/c\n", {}},
        {"other host", false, "file://server/share", {}},
        {"NUL escape", false, "file:///a%00b", {}},
        {"cut escape", false, "file:///a%4", {}},
        {"only comments", false, "# nothing\n", {}},
        {"gnome copy", true, "copy\nfile:///x\nfile:///y", {"/x", "/y"}},
        {"gnome cut", true, "cut\nfile:///x\n", {"/x"}},
        {"gnome without verb", true, "file:///x\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.gnome ? paths_from_gnome_copied_files(c.text) : paths_from_uri_list(c.text);
        // An empty expectation stands for an error, so a list holding nothing but comments must
        // fail and not succeed with no paths.
        if (c.expected.empty()) {
            EXPECT_FALSE(got.ok());
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value(), c.expected);
        }
    }
}

}  // namespace
}  // namespace qf
