/*
 * Drives AppSettings through a JSON defaults file and a login item, checking what it reads, what
 * it writes back and what its observers are told. Each test builds the defaults and the login item
 * first, because the settings object is constructed from both. The receiver switch lives in the
 * defaults file, while the open-at-login switch mirrors the login item and leaves no key behind.
 * When the item refuses a change, the switch returns to the item's real state. The last test
 * covers the UIState actions, which can be called before anything is assigned to them.
 */
#include "core/shell/app_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/shell/ui_state.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_login_item.h"
#include "platform/login/autostart_login_item.h"

namespace lumi::core {
namespace {

using lumi::test::FakeAppFolder;
using lumi::test::FakeLoginItem;
namespace fs = std::filesystem;

// Numbers count only when they are 0 or 1. The value 2 and the string "false" are unreadable as a
// Boolean, so they give the same true as a missing file.
TEST(AppSettings, ReceiverEnabledReadsOnlyBooleansAndZeroOrOne) {
    struct Case {
        const char* stored;  // the JSON text of the file, nullptr for no file
        bool expected;
    };
    const std::vector<Case> cases = {
        {nullptr, true},
        {R"({"receiverEnabled": false})", false},
        {R"({"receiverEnabled": true})", true},
        {R"({"receiverEnabled": 0})", false},
        {R"({"receiverEnabled": 1})", true},
        {R"({"receiverEnabled": 2})", true},
        {R"({"receiverEnabled": "false"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        FakeAppFolder dir;
        if (c.stored) dir.write("defaults.json", c.stored);
        platform::Defaults defaults(dir / "defaults.json");
        FakeLoginItem login;
        AppSettings settings(defaults, login);
        std::vector<bool> seen;
        // Subscribing delivers the current value at once, so one entry is expected although
        // nothing is set.
        auto sub = settings.receiverEnabled().subscribe([&](bool v) { seen.push_back(v); });
        EXPECT_EQ(seen, std::vector<bool>{c.expected});
    }
}

TEST(AppSettings, SettingReceiverEnabledAlwaysWritesTheKey) {
    FakeAppFolder dir;
    // The string reads as the default true, so the first set below changes nothing in memory, yet
    // must replace the string on disk.
    dir.write("defaults.json", R"({"receiverEnabled": "yes"})");
    platform::Defaults defaults(dir / "defaults.json");
    FakeLoginItem login;
    AppSettings settings(defaults, login);
    settings.setReceiverEnabled(true);  // the same value, still written as a real Boolean
    EXPECT_EQ(platform::Defaults(dir / "defaults.json").getJson("receiverEnabled"), nlohmann::json(true));
    settings.setReceiverEnabled(false);
    // The fallback is true, so a missing key would fail here instead of passing as false.
    EXPECT_FALSE(platform::Defaults(dir / "defaults.json").getBool("receiverEnabled", true));
}

TEST(AppSettings, OpenAtLoginFollowsTheItemAndSpringsBack) {
    FakeAppFolder dir;
    platform::Defaults defaults(dir / "defaults.json");
    FakeLoginItem login;
    login.enabled = true;
    AppSettings settings(defaults, login);
    std::vector<bool> seen;
    auto sub = settings.openAtLogin().subscribe([&](bool v) { seen.push_back(v); });

    settings.setOpenAtLogin(true);  // already so: no registration at all
    EXPECT_TRUE(login.calls.empty());
    settings.setOpenAtLogin(false);
    EXPECT_EQ(login.calls, std::vector<bool>{false});
    EXPECT_FALSE(login.enabled);

    login.refuses = true;
    seen.clear();
    settings.setOpenAtLogin(true);
    // Observers first see the requested true, then the false that follows the refusal.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(settings.openAtLogin().get());
    EXPECT_FALSE(defaults.contains("openAtLogin"));
}

TEST(AppSettings, OpenAtLoginObserverThatInsistsCannotLoop) {
    FakeAppFolder dir;
    platform::Defaults defaults(dir / "defaults.json");
    FakeLoginItem login;
    login.refuses = true;
    AppSettings settings(defaults, login);
    AppSettings* self = &settings;
    // A switch that pushes "on" back whenever it is shown "off".
    auto sub = settings.openAtLogin().subscribe([&](bool v) {
        if (!v) self->setOpenAtLogin(true);
    });
    // The observer already answers the false delivered on subscribing, so its calls are dropped
    // before counting.
    login.calls.clear();
    settings.setOpenAtLogin(true);
    // The spring back to false makes the observer ask again from inside the change, and that
    // nested request must not reach the item.
    EXPECT_EQ(login.calls, std::vector<bool>{true});
    EXPECT_FALSE(settings.openAtLogin().get());
}

TEST(AppSettings, BlockedAutostartFolderSpringsTheSwitchBack) {
    FakeAppFolder dir;
    fs::create_directories(dir / "config");
    // A plain file stands where the autostart directory has to be, so the entry cannot be created.
    std::ofstream(dir / "config/autostart") << "in the way";
    platform::Defaults defaults(dir / "defaults.json");
    platform::AutostartLoginItem login(dir / "config/autostart",
                                       [] { return std::optional<fs::path>("/opt/lumitravex/lumitravex"); });
    AppSettings settings(defaults, login);
    settings.setOpenAtLogin(true);
    EXPECT_FALSE(settings.openAtLogin().get());

    // With the obstacle gone, the same settings object must succeed, so an earlier failure leaves
    // nothing stuck.
    fs::remove(dir / "config/autostart");
    settings.setOpenAtLogin(true);
    EXPECT_TRUE(settings.openAtLogin().get());
    EXPECT_TRUE(login.isEnabled());
}

TEST(UIState, ActionsDoNothingUntilInstalled) {
    UIState state;
    state.openSettings();
    state.moveToApplications();
    int calls = 0;
    state.moveToApplications = [&] { ++calls; };
    state.moveToApplications();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(state.showOnboarding.get());
    EXPECT_FALSE(state.appOutsideApplications.get());
}

}  // namespace
}  // namespace lumi::core
