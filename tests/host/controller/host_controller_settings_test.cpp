/*
 * Checks what a controller takes from its stored settings and from the system around it:
 * permissions, lock and activity, and the wish to relaunch. A setter changes the controller's
 * value at once, while the resulting calls into live sessions wait for the loop to run. Lock
 * changes reach the sessions without a loop run. Permission answers come from a fake that is asked
 * again as time advances, so a test changes the answer first and then moves the clock.
 */
#include <gtest/gtest.h>

#include "host/controller/controller_fixture.h"

namespace lumi::host::testing {
namespace {

TEST_F(ControllerTest, SettingsFromAFreshOrDamagedStore) {
    {
        auto c = make();
        EXPECT_EQ(c->profile(), core::QualityProfile::auto_);
        EXPECT_TRUE(c->autoConnect());
        EXPECT_TRUE(c->allowsTouchControl());
        EXPECT_TRUE(c->localCursor());
        EXPECT_TRUE(c->manualAddresses().empty());
        EXPECT_TRUE(c->mirroredReceivers().empty());
        EXPECT_TRUE(c->reconnector().remembered().empty());
    }
    defaults_.setString("profile", "ultra");
    defaults_.setString("autoConnect", "no");
    defaults_.setBool("allowsTouchControl", false);
    defaults_.setJson("manualAddresses", nlohmann::json::array({"10.0.0.1", 5}));
    defaults_.setStringArray("mirroredReceivers", {"B", "A", "B"});
    auto c = make();
    EXPECT_EQ(c->profile(), core::QualityProfile::auto_);
    EXPECT_TRUE(c->autoConnect());
    EXPECT_FALSE(c->allowsTouchControl());
    EXPECT_TRUE(c->manualAddresses().empty());
    EXPECT_EQ(c->mirroredReceivers(), (std::set<std::string>{"A", "B"}));
}

TEST_F(ControllerTest, ChangeActionsStoreAndReachEveryLiveSessionLater) {
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    c->connect(receiver("B", "Bureau"));
    // Every observer hears each assignment after it is made: the controller already shows the new value.
    std::vector<HostController::Property> seen;
    std::vector<core::QualityProfile> profilesSeen;
    auto first = c->subscribe([&](HostController::Property p) { seen.push_back(p); });
    auto second = c->subscribe([&](HostController::Property p) {
        if (p == HostController::Property::profile) profilesSeen.push_back(c->profile());
    });

    c->setAllowsTouchControl(true);  // same value: still stored and re-evaluated
    c->setProfile(core::QualityProfile::smooth);
    c->setLocalCursor(false);
    EXPECT_EQ(last("A")->crossingChecks, 0) << "calls into sessions are scheduled, not inline";
    loop_->runUntilIdle();
    for (const auto& id : {"A", "B"}) {
        // Three changes leave three traces in a session: one crossing check, one profile and one
        // restart.
        EXPECT_EQ(last(id)->crossingChecks, 1);
        EXPECT_EQ(last(id)->profiles, std::vector<core::QualityProfile>{core::QualityProfile::smooth});
        EXPECT_EQ(last(id)->restarts, 1);
    }
    // The fallbacks differ from the expected values, so a match proves that the setter wrote to
    // the store.
    EXPECT_EQ(defaults_.getString("profile", ""), "smooth");
    EXPECT_TRUE(defaults_.getBool("allowsTouchControl", false));
    EXPECT_FALSE(defaults_.getBool("localCursor", true));
    EXPECT_EQ(seen, (std::vector<HostController::Property>{HostController::Property::allowsTouchControl,
                                                           HostController::Property::profile,
                                                           HostController::Property::localCursor}));
    EXPECT_EQ(profilesSeen, std::vector<core::QualityProfile>{core::QualityProfile::smooth});

    // The input check reads the switch's copy; the permission's same value changes nothing.
    c->setAllowsTouchControl(false);
    // Sessions ask through these callbacks, so the new value holds at once, before the scheduled
    // crossing check has run.
    EXPECT_FALSE(last("A")->request.allowsInput());
    EXPECT_FALSE(last("A")->request.pointerCrossingAllowed());
    answers_->input = true;
    loop_->advance(permissionPoll);
    // The loop ran the check scheduled by the switch, taking the count from 1 to 2. A poll that
    // treated an unchanged answer as a change would have made it 3.
    EXPECT_EQ(last("A")->crossingChecks, 2);
    EXPECT_TRUE(events("permission", "accessibility").empty());

    c->setAutoConnect(false);
    EXPECT_FALSE(defaults_.getBool("autoConnect", true));
}

TEST_F(ControllerTest, PermissionPollRecordsOnlyChanges) {
    answers_->screen = false;
    answers_->input = false;
    auto c = make();
    // The first answer is read at construction and sets the starting value without an event.
    EXPECT_FALSE(c->hasScreenPermission());
    loop_->advance(2s);
    EXPECT_TRUE(events("permission", "screen").empty());
    answers_->screen = true;
    answers_->input = true;
    loop_->advance(2s);
    EXPECT_TRUE(c->hasScreenPermission());
    EXPECT_TRUE(c->hasAccessibilityPermission());
    loop_->advance(4s);
    ASSERT_EQ(events("permission", "screen").size(), 1u);
    EXPECT_EQ(events("permission", "screen")[0].v->at("granted"), 1);
    EXPECT_EQ(events("permission", "accessibility").size(), 1u);
}

TEST_F(ControllerTest, ScreenPermissionGateAndRequest) {
    answers_->screen = false;
    // With the test pattern off, a connect depends on the screen permission. The refusal is
    // recorded as an event, but leaves no session, no wish and nothing remembered.
    auto c = make(/*useTestPattern=*/false);
    c->connect(receiver("A", "Atelier"));
    EXPECT_EQ(c->lastError(), std::string(HostController::screenPermissionText));
    EXPECT_FALSE(c->isWanted("A"));
    EXPECT_TRUE(c->reconnector().remembered().empty());
    EXPECT_TRUE(factory_->made.empty());
    EXPECT_EQ(events("session", "connect").at(0).s->at("screenPermission"), "0");
    EXPECT_TRUE(c->screenPermissionNeedsRelaunch());

    answers_->screen = true;
    // No time passes before this call, so the connect asks for the permission itself instead of
    // relying on the last poll.
    c->connect(receiver("A", "Atelier"));
    EXPECT_FALSE(c->lastError());
    ASSERT_NE(last("A"), nullptr);
    EXPECT_FALSE(last("A")->request.useTestPattern);
}

TEST_F(ControllerTest, LockAndSessionActivitySetEveryLiveSessionAway) {
    watcher_->initial = {true, true};
    auto c = make();
    EXPECT_TRUE(c->hostIsAway());
    c->connect(receiver("A", "Atelier"));
    // A session built while the host is away learns it from its request; `awayChanges` holds later
    // changes alone.
    EXPECT_TRUE(last("A")->request.hostIsAway);
    c->connect(receiver("B", "Bureau"));
    // Away means locked or inactive. Unlocking an active host ends it, and turning inactive starts
    // it again, which gives false, then true.
    watcher_->handlers.onLocked(false);
    EXPECT_EQ(last("A")->awayChanges, std::vector<bool>{false});
    EXPECT_EQ(last("B")->awayChanges, std::vector<bool>{false});
    watcher_->handlers.onActive(false);
    EXPECT_EQ(last("B")->awayChanges, (std::vector<bool>{false, true}));
    const auto away = events("host", "away");
    ASSERT_EQ(away.size(), 2u);
    EXPECT_EQ(away[1].v, (core::Probe::Values{{"inactive", 1}, {"locked", 0}}));
}

TEST_F(ControllerTest, PreviewModeStopsDiscoveryAndPolling) {
    auto c = make();
    c->showPreview({receiver("X", "Démo")}, {}, true, false);
    c->networkReceiversChanged({receiver("A", "Atelier")});
    ASSERT_EQ(c->receivers().size(), 1u);
    EXPECT_EQ(c->receivers()[0].id, "X");
    EXPECT_TRUE(path_->cancelled);
    // The count is taken after the switch to preview, so checks made during construction do not
    // matter.
    const int checks = answers_->screenChecks;
    loop_->advance(10s);
    EXPECT_EQ(answers_->screenChecks, checks);
}

TEST_F(ControllerTest, TestPatternSwitchAndStoredIdentity) {
    ::setenv("LUMITRAVEX_TEST_PATTERN", "", 1);
    EXPECT_TRUE(HostController::testPatternRequested());
    ::unsetenv("LUMITRAVEX_TEST_PATTERN");
    EXPECT_FALSE(HostController::testPatternRequested());

    // Without a given identity and trust store, both live in the storage folder.
    HostController::Environment env;
    env.mainQueue = loop_;
    // The controller gets bare pointers to the fixture's store and probe, so these must outlive
    // it.
    env.defaults = &defaults_;
    env.probe = &probe_;
    env.storageDirectory = folder_.path();
    env.localName = "Poste";
    auto first = HostController::make(std::move(env));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "host-identity.json"));
    EXPECT_EQ(first->trust()->url(), folder_.path() / "host-trusted.json");
}

// exec runs no quit handler: the sessions must have ended and their byes left before the image is replaced.
TEST_F(ControllerTest, RelaunchWaitsForTheByes) {
    int relaunches = 0;
    relaunch_ = [&] { ++relaunches; };
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    c->connect(receiver("B", "Bureau"));
    c->relaunch();
    EXPECT_EQ(last("A")->stopNows, 1);
    EXPECT_EQ(factory_->releaseAlls, 1);
    loop_->runUntilIdle();
    EXPECT_EQ(relaunches, 0) << "two byes still on their way";
    // These callbacks report that a bye has left. Both have to run, and then the loop, before the
    // relaunch happens.
    last("A")->pendingByes.at(0)();
    last("B")->pendingByes.at(0)();
    loop_->runUntilIdle();
    EXPECT_EQ(relaunches, 1);
    // Five more seconds show that no later timer relaunches a second time.
    loop_->advance(std::chrono::seconds(5));
    EXPECT_EQ(relaunches, 1) << "once";
}

}  // namespace
}  // namespace lumi::host::testing
