// SPDX-License-Identifier: MIT
// The registrar's shared table: one holder per combination, releases only by
// the holder, a refused grab leaves nothing behind, handlers live as long as
// their registration, and presses go through the post function.
#include <gtest/gtest.h>

#include "fakes/fake_global_shortcuts.h"

namespace qf {
namespace {

const KeyCombo kCombo{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'V'};

TEST(GlobalShortcutTable, OneHolderPerCombinationAndOnlyItReleases) {
    FakeGlobalShortcuts registrar;
    ASSERT_TRUE(registrar.register_combo(kCombo, ShortcutOwner::NamedShortcut, {}).ok());
    EXPECT_FALSE(registrar.register_combo(kCombo, ShortcutOwner::NamedShortcut, {}).ok());
    EXPECT_FALSE(registrar.register_combo(kCombo, ShortcutOwner::SlotKey, {}).ok());
    EXPECT_FALSE(registrar.unregister(kCombo, ShortcutOwner::SlotKey).ok());
    EXPECT_TRUE(registrar.is_registered(kCombo, ShortcutOwner::NamedShortcut));
    EXPECT_FALSE(registrar.is_registered(kCombo, ShortcutOwner::SlotKey));
    // The system saw one grab only: refusals inside the program never reach it.
    EXPECT_EQ(registrar.system_calls().size(), 1u);

    EXPECT_TRUE(registrar.unregister(kCombo, ShortcutOwner::NamedShortcut).ok());
    EXPECT_EQ(registrar.holder(kCombo), std::nullopt);
    EXPECT_TRUE(registrar.grabbed().empty());
    EXPECT_FALSE(registrar.unregister(kCombo, ShortcutOwner::NamedShortcut).ok());
}

TEST(GlobalShortcutTable, RefusedGrabLeavesTheCombinationFree) {
    FakeGlobalShortcuts registrar;
    registrar.hold_elsewhere(kCombo);
    auto refused = registrar.register_combo(kCombo, ShortcutOwner::SlotKey, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "another program holds ctrl+alt+v");
    EXPECT_EQ(registrar.holder(kCombo), std::nullopt);
}

TEST(GlobalShortcutTable, HandlerIsDroppedWithItsRegistrationEvenWhenTheReleaseFails) {
    FakeGlobalShortcuts registrar;
    int presses = 0;
    ASSERT_TRUE(registrar
                    .register_combo(kCombo, ShortcutOwner::NamedShortcut,
                                    [&](const KeyCombo&, ShortcutState s) { presses += s == ShortcutState::Pressed; })
                    .ok());
    registrar.press(kCombo);
    registrar.fail_ungrabs = true;
    EXPECT_FALSE(registrar.unregister(kCombo, ShortcutOwner::NamedShortcut).ok());
    registrar.press(kCombo);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(registrar.holder(kCombo), std::nullopt);
}

TEST(GlobalShortcutTable, PressesArePostedAndReleasesAreNot) {
    std::vector<std::function<void()>> posted;
    FakeGlobalShortcuts registrar([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    std::vector<ShortcutState> seen;
    ASSERT_TRUE(registrar
                    .register_combo(kCombo, ShortcutOwner::NamedShortcut,
                                    [&](const KeyCombo&, ShortcutState s) { seen.push_back(s); })
                    .ok());
    registrar.press(kCombo);
    registrar.release(kCombo);
    EXPECT_EQ(seen, std::vector<ShortcutState>{ShortcutState::Released});
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Released, ShortcutState::Pressed}));
    // A press posted before its combination was released runs nothing.
    registrar.press(kCombo);
    ASSERT_TRUE(registrar.unregister(kCombo, ShortcutOwner::NamedShortcut).ok());
    posted[1]();
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace qf
