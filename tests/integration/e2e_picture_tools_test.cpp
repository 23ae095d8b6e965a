// SPDX-License-Identifier: MIT
// The picture tools end to end under a private Xvfb and session bus, with
// the real app and host (tools_probe: the app with a page that calls the
// commands and reports): a program's icon found through its desktop entry
// and the icon theme, by executable path and by application id; a stored
// picture scanned, saved into the Pictures folder named by user-dirs.dirs,
// and revealed through a stand-in file manager on the bus; and dragged out
// of the window until Esc cancels the drag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/base64_text.h"
#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/x_session.h"
#include "common/picture_codec.h"
#include "pictures/qr_code.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qf::test::from_base64;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 48 x 48 icon the eye (and the test) can tell: a diagonal split with a
// half-transparent corner.
RgbaPicture test_icon() {
    RgbaPicture icon{48, 48, std::vector<uint8_t>(48 * 48 * 4)};
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x) {
            uint8_t* p = &icon.rgba[(y * 48 + x) * 4];
            p[0] = x > y ? 230 : 30;
            p[1] = uint8_t(x * 5);
            p[2] = uint8_t(y * 5);
            p[3] = x < 8 && y < 8 ? 128 : 255;
        }
    return icon;
}

// "HELLO WORLD" as a QR code, 4 pixels a module, with its quiet zone.
std::string qr_png() {
    const auto symbol = qr_encode(qr_segment_for("HELLO WORLD"));
    const uint32_t side = (symbol->size + 8) * 4;
    std::vector<uint8_t> rgba(size_t(side) * side * 4, 255);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t mx = x / 4, my = y / 4;
            if (mx < 4 || my < 4 || mx >= symbol->size + 4 || my >= symbol->size + 4) continue;
            if (!symbol->dark(mx - 4, my - 4)) continue;
            uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
            p[0] = p[1] = p[2] = 0;
        }
    return *encode_png_rgba(side, side, rgba);
}

TEST(PictureToolsEndToEnd, IconsSavingRevealingAndScanning) {
    XSessionOptions options;
    options.dbus = true;
    auto started = XSession::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    const auto& session = started.value();
    const fs::path home = fs::canonical(session->home());
    const fs::path data = home / ".local" / "share";

    // A program with its desktop entry and an icon in the hicolor theme.
    const fs::path editor = home / "bin" / "qf-test-editor";
    write_file(editor, "#!/bin/sh\nexit 0\n");
    fs::permissions(editor, fs::perms::owner_all);
    write_file(data / "applications" / "qf-test-editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=" + editor.string() +
                   " %F\nIcon=qf-test-editor\n");
    const RgbaPicture icon = test_icon();
    write_file(data / "icons" / "hicolor" / "48x48" / "apps" / "qf-test-editor.png",
               *encode_png_rgba(48, 48, icon.rgba));

    // The Pictures folder is named by user-dirs.dirs; it does not exist yet.
    write_file(home / ".config" / "user-dirs.dirs", "# written by a test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    const std::string stored = qr_png();
    write_file(data / "com.quillfernapp.desktop" / "items" / "qr-1.png", stored);

    RunOptions run;
    run.env = session->environment();
    run.env.push_back("XDG_SESSION_TYPE=x11");
    run.env.push_back("QF_TEST_EDITOR=" + editor.string());
    run.limit = 90s;
    const RunOutcome outcome = run_program(
        {std::string(QF_BIN_DIR) + "/fake_file_manager", "--", std::string(QF_BIN_DIR) + "/tools_probe"}, run);
    ASSERT_EQ(outcome.exit_code, 0) << "out:\n" << outcome.out << "\nerr:\n" << outcome.err;

    Json report;
    std::vector<std::string> shown;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("REPORT ")) report = json_parse(line.substr(7)).value_or(Json());
        if (line.starts_with("SHOWITEMS ")) shown.push_back(line.substr(10));
    }
    ASSERT_TRUE(report.is_object()) << outcome.out << outcome.err;
    SCOPED_TRACE(report.dump().substr(0, 2000));

    // The icon, by executable path and by application id: the installed pixels.
    ASSERT_TRUE(report["iconByPath"].contains("value")) << report["iconByPath"];
    const Json url = report["iconByPath"]["value"];
    ASSERT_TRUE(url.is_string());
    ASSERT_TRUE(url.get<std::string>().starts_with("data:image/png;base64,"));
    auto decoded = decode_png(from_base64(url.get<std::string>().substr(22)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, 48u);
    EXPECT_EQ(decoded->height, 48u);
    EXPECT_EQ(decoded->rgba, icon.rgba);
    EXPECT_EQ(report["iconById"], (Json{{"value", url}}));
    EXPECT_EQ(report["iconUnknown"], (Json{{"value", nullptr}}));

    // The stored picture scanned with the real reader.
    EXPECT_EQ(report["scan"], (Json{{"value", {"HELLO WORLD"}}}));

    // Saved twice under free names in the Pictures folder, byte for byte.
    const fs::path pictures = home / "Bilder";
    EXPECT_EQ(report["saved"], (Json{{"value", (pictures / "Clip-qr-1.png").string()}}));
    EXPECT_EQ(report["savedAgain"], (Json{{"value", (pictures / "Clip-qr-1 2.png").string()}}));
    EXPECT_EQ(read_file(pictures / "Clip-qr-1.png"), stored);

    // Revealed through the file manager on the bus; a file elsewhere is refused.
    EXPECT_EQ(report["shown"], (Json{{"value", nullptr}}));
    EXPECT_EQ(shown, std::vector<std::string>{"file://" + (pictures / "Clip-qr-1.png").string()});
    EXPECT_EQ(report["notSaved"], (Json{{"error", "Not a saved picture"}}));

    EXPECT_EQ(report["qr"]["value"]["size"], 21);

    // A real drag of the stored picture, held until Esc cancels it; a
    // relative file is refused before any drag.
    EXPECT_EQ(report["dragNothing"], (Json{{"error", "Nothing to drag"}}));
    EXPECT_EQ(report["drag"], (Json{{"value", nullptr}}));
}

}  // namespace
}  // namespace qf::test
