/*
 * Checks the content of the settings tabs as plain data, with no widget or application object
 * involved. The tab list is built from a single bool, whether there is a host, and the
 * accessibility status from another, whether the permission is granted. The tests compare whole
 * ordered lists, so a control that is added, lost or moved fails them.
 */
#include "ui/settings/settings_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumi::ui {
namespace {

using settings::Control;

// Leaves the sections out, so those are checked apart, by index.
std::vector<Control> controls(const settings::Tab& tab) {
    std::vector<Control> out;
    for (const auto& item : tab.items) out.push_back(item.control);
    return out;
}

TEST(SettingsForms, TabsWithoutAHostShowTheReceiverAndApplicationSettingsAlone) {
    auto tabs = settings::tabs(false);
    // Ends the test on a wrong count, because the indexing below would read past the end.
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].label, "Général");
    EXPECT_EQ(tabs[1].label, "Image");
    EXPECT_EQ(tabs[2].label, "Contrôle");
    EXPECT_EQ(controls(tabs[0]),
              (std::vector<Control>{Control::openAtLogin, Control::receiverEnabled, Control::forgetButton}));
    EXPECT_EQ(controls(tabs[1]), (std::vector<Control>{Control::pictureNote, Control::showStats}));
    EXPECT_EQ(controls(tabs[2]), (std::vector<Control>{Control::forwardsKeyboard, Control::stopCaption}));
    // The forget button sits in a section of its own.
    EXPECT_EQ(tabs[0].items[1].section, 0);
    EXPECT_EQ(tabs[0].items[2].section, 1);
}

TEST(SettingsForms, TabsWithAHostAddTheHostGroups) {
    auto tabs = settings::tabs(true);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(controls(tabs[0]), (std::vector<Control>{Control::openAtLogin, Control::receiverEnabled,
                                                       Control::autoConnect, Control::forgetButton}));
    // Auto-connect takes index 2 in section 0 and pushes the forget button on to index 3.
    EXPECT_EQ(tabs[0].items[2].section, 0);
    // With a host, the profile picker and the local cursor switch take the place of the picture
    // note.
    EXPECT_EQ(controls(tabs[1]),
              (std::vector<Control>{Control::profilePicker, Control::localCursor, Control::showStats}));
    EXPECT_EQ(controls(tabs[2]),
              (std::vector<Control>{Control::forwardsKeyboard, Control::stopCaption,
                                    Control::allowsTouchControl, Control::accessibilityRow}));
}

TEST(SettingsForms, AccessibilityStatusOffersTheRequestOnlyWhileMissing) {
    auto missing = settings::accessibilityStatus(false);
    EXPECT_EQ(missing.text, "Accessibilité non autorisée");
    EXPECT_EQ(missing.symbol, "exclamationmark.triangle.fill");
    EXPECT_TRUE(missing.offersRequest);
    auto granted = settings::accessibilityStatus(true);
    EXPECT_EQ(granted.text, "Accessibilité autorisée");
    EXPECT_EQ(granted.symbol, "checkmark.circle.fill");
    EXPECT_FALSE(granted.offersRequest);
}

}  // namespace
}  // namespace lumi::ui
