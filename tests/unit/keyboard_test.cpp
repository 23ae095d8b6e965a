// SPDX-License-Identifier: MIT
// The AltGr clash rule over what the layout says a key types with Ctrl+Alt.
#include <gtest/gtest.h>

#include "fakes/fake_keyboard_layout.h"
#include "fakes/fake_threads.h"
#include "keys/keyboard.h"

namespace qf {
namespace {

using Kind = KeyTranslation::Kind;

TEST(AltGrClash, PrintableCharactersAndDeadKeysClash) {
    struct {
        const char* name;
        KeyTranslation typed;
        bool clash;
    } specs[] = {
        {"nothing", {Kind::Nothing, 0}, false},
        {"control character", {Kind::Character, 0x16}, false},  // what Ctrl makes of V
        {"space", {Kind::Character, 0x20}, true},
        {"delete", {Kind::Character, 0x7F}, true},
        {"euro sign", {Kind::Character, U'€'}, true},
        {"dead key", {Kind::DeadKey, 0}, true},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        FakeThreads threads;
        auto app = with_threads(std::make_shared<App>(), threads);
        FakeKeyboardLayout layout;
        layout.set('E', false, spec.typed);
        app->platform.keyboard_layout = &layout;
        const uint32_t keys[] = {'E'};
        EXPECT_EQ(altgr_clash(app, keys, false), spec.clash);
    }
}

TEST(AltGrClash, StopsAtTheFirstClashAndHonoursShift) {
    FakeThreads threads;
    auto app = with_threads(std::make_shared<App>(), threads);
    FakeKeyboardLayout layout;
    app->platform.keyboard_layout = &layout;
    layout.set('2', true, {Kind::Character, U'²'});  // only with Shift
    const uint32_t digits[] = {'1', '2', '3'};
    EXPECT_FALSE(altgr_clash(app, digits, false));
    EXPECT_TRUE(altgr_clash(app, digits, true));
    EXPECT_EQ(layout.asked(), (std::vector<std::pair<uint32_t, bool>>{
                                  {'1', false}, {'2', false}, {'3', false}, {'1', true}, {'2', true}}));
    EXPECT_FALSE(altgr_clash(app, {}, true));
}

}  // namespace
}  // namespace qf
