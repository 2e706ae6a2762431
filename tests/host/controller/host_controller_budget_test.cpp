/*
 * Follows several sessions of one controller at once: how Wi-Fi streams divide a common bitrate,
 * how a mirroring switch replaces a session, how the program's end waits for byes, and what the
 * interface is told. Sessions are fakes, so a test plays the peer's part by calling plan(),
 * stream(), stats() or end() on them and then checks what the controller asked of them. A stopped
 * session counts as live until its end() is played, and several checks depend on that gap.
 */
#include <gtest/gtest.h>

#include "core/stream/bitrate_budget.h"
#include "host/controller/controller_fixture.h"

namespace lumi::host::testing {
namespace {

using State = HostSessionState;

TEST_F(ControllerTest, WifiStreamsShareOneBudgetAndGetTheirOwnLimitsBackAlone) {
    auto c = make();
    c->networkReceiversChanged({receiver("A", "Atelier"), receiver("B", "Bureau"), receiver("E", "Établi")});
    for (const auto& r : c->receivers()) c->connect(r);
    const auto a = planOf(1920, 1080, 30'000'000);
    const auto b = planOf(1280, 720, 25'000'000);
    // The wired stream and one Wi-Fi stream come first, to show that a lone Wi-Fi stream keeps its
    // plan's own floor and ceiling even with another stream running.
    last("E")->plan(a, core::LinkType::ethernet);
    last("A")->plan(a, core::LinkType::wifi);
    EXPECT_TRUE(events("abr", "shared-wifi").empty()) << "one Wi-Fi and one wired stream share nothing";
    EXPECT_EQ(last("A")->limits.back(), (std::pair<std::int64_t, std::int64_t>{a.minBitrate, a.maxBitrate}));

    last("B")->plan(b, core::LinkType::wifi);
    // The ceilings of A and B add up to 55'000'000, more than the 32'000'000 to be shared. The
    // shares are taken from the allocator itself, so this checks what the controller feeds it and
    // passes on, not the rule for dividing.
    const auto expected = core::BitrateBudget::allocate(
        {{"A", a, core::LinkType::wifi}, {"B", b, core::LinkType::wifi}, {"E", a, core::LinkType::ethernet}},
        32'000'000);
    EXPECT_EQ(last("A")->limits.back().second, expected.at("A").maximum);
    EXPECT_EQ(last("B")->limits.back().second, expected.at("B").maximum);
    EXPECT_EQ(last("E")->limits.back().second, a.maxBitrate);
    const auto shared = events("abr", "shared-wifi");
    ASSERT_EQ(shared.size(), 1u);
    // The event gives the ceilings in Mbit/s, in the same order as the names in its receivers
    // text.
    EXPECT_EQ(shared[0].v, (core::Probe::Values{{"streams", 2},
                                                {"max0", expected.at("A").maximum / 1e6},
                                                {"max1", expected.at("B").maximum / 1e6}}));
    EXPECT_EQ(shared[0].s->at("receivers"), "Atelier, Bureau");
    EXPECT_EQ(c->wifiBudget().wifiStreams, 2);
    EXPECT_NEAR(c->wifiBudget().totalMbps, (expected.at("A").maximum + expected.at("B").maximum) / 1e6, 1e-9);

    c->disconnect("B");
    last("B")->end();
    EXPECT_EQ(last("A")->limits.back(), (std::pair<std::int64_t, std::int64_t>{a.minBitrate, a.maxBitrate}));
    // Getting the full limits back is not recorded as another sharing event.
    EXPECT_EQ(events("abr", "shared-wifi").size(), 1u);
}

// The new mirrored session starts when the old one has ended, however long its bye takes.
TEST_F(ControllerTest, MirroringSwitchReconnectsAfterTheOldSessionEnded) {
    auto c = make();
    c->networkReceiversChanged({receiver("A", "Atelier")});
    c->connect(c->receivers()[0]);
    auto old = last("A");
    old->stream();
    c->setMirrored(true, "A");
    EXPECT_EQ(old->stops, 1);
    EXPECT_EQ(defaults_.getStringArray("mirroredReceivers", {}), std::vector<std::string>{"A"});
    // Time alone must not start the new session: while the old one has not ended, there is still
    // one session for A.
    loop_->advance(5s);
    EXPECT_EQ(factory_->of("A").size(), 1u);
    old->end();
    // The replacement is made within end() itself, with no turn of the loop.
    ASSERT_EQ(factory_->of("A").size(), 2u);
    auto mirrored = last("A");
    EXPECT_TRUE(mirrored->request.mirrored);
    EXPECT_TRUE(mirrored->request.requiresTrustedPeer) << "it had streamed";
    EXPECT_TRUE(c->isWanted("A"));
    EXPECT_EQ(events("session", "connect").back().s->at("origin"), "miroir");
    EXPECT_EQ(c->sessions().at("A").state, State{State::Connecting{}});

    // Without a live session only the set changes; a disconnect drops a pending switch.
    c->setMirrored(false, "Z");
    c->setMirrored(false, "A");
    c->disconnect("A");
    mirrored->end();
    // Turning mirroring off had queued a third session; after the disconnect, the end of the
    // second one creates nothing.
    EXPECT_EQ(factory_->of("A").size(), 2u);
}

TEST_F(ControllerTest, TerminateStopsEverySessionAndReleasesDisplays) {
    auto c = make();
    for (const auto& id : {"A", "B", "C"}) c->connect(receiver(id, id));
    int done = 0;
    c->terminate([&] { ++done; });
    for (const auto& id : {"A", "B", "C"}) EXPECT_EQ(last(id)->stopNows, 1);
    EXPECT_EQ(factory_->releaseAlls, 1);
    EXPECT_EQ(events("session", "terminate").at(0).v->at("streams"), 3);
    // Done once the byes have left, or after the wait's limit when a peer never takes its bye.
    last("A")->pendingByes.at(0)();
    last("B")->pendingByes.at(0)();
    loop_->runUntilIdle();
    EXPECT_EQ(done, 0);
    loop_->advance(HostController::byeWait);
    EXPECT_EQ(done, 1);
    last("C")->pendingByes.at(0)();
    loop_->runUntilIdle();
    EXPECT_EQ(done, 1);
    // The end is final: while the program waits for its byes, nothing starts a session again.
    c->connect(receiver("D", "D"));
    EXPECT_TRUE(factory_->of("D").empty());

    // Nothing to end: done at once (on the main queue).
    auto idle = make();
    idle->terminate([&] { ++done; });
    loop_->runUntilIdle();
    EXPECT_EQ(done, 2);
}

TEST_F(ControllerTest, QueriesForTheInterface) {
    // Set before make(), so the controller finds the input permission missing from the start.
    answers_->input = false;
    auto c = make();
    c->networkReceiversChanged({receiver("I", "iPad", "iPad13,1"), receiver("M", "Mac", "Mac14,2")});
    c->connect(c->receivers()[0]);
    auto ipad = last("I");
    ipad->stream();
    ipad->displayID = 77;
    ipad->peer = "iPad de Léa";
    HostStats wifi;
    wifi.planLink = core::LinkType::wifi;
    ipad->stats(wifi);
    EXPECT_FALSE(c->suggestsUSB()) << "a single Wi-Fi stream";
    EXPECT_FALSE(c->needsAccessibilityPermission()) << "no receiver reports input";
    c->connect(c->receivers()[1]);
    // The second Wi-Fi stream is what turns the USB suggestion on. The iPad's link was learned
    // from its stats, the Mac's from its plan, and both count.
    auto mac = last("M");
    mac->stream();
    mac->plan(core::StreamPlan{}, core::LinkType::wifi);
    EXPECT_TRUE(c->suggestsUSB());
    // The Mac has not been given a display id yet, so it is not listed. The iPad appears under the
    // name its session's peer gave, not under the receiver's name "iPad".
    EXPECT_EQ(c->streamedDisplays(),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"iPad de Léa", 77}}));

    mac->displayID = 5;
    mac->info = core::ReceiverInfo{};
    mac->info->supportsPointerCrossing = true;
    mac->announcedCrossing = true;
    EXPECT_EQ(c->pointerCrossingNote("M"), std::string(HostController::inputPermissionText));
    // The permission is still missing here, so this also fixes the order of the reasons: touch
    // control being off is named before the missing permission.
    c->setAllowsTouchControl(false);
    EXPECT_EQ(c->pointerCrossingNote("M"), std::string(HostController::touchControlOffText));
    c->setAllowsTouchControl(true);
    answers_->input = true;
    // The controller learns of a changed answer at its next poll, so the clock has to move before
    // the note can change.
    loop_->advance(permissionPoll);
    EXPECT_EQ(c->pointerCrossingNote("M"), std::string("sides of 5"));
    c->setMirrored(true, "Z");
    mac->info->supportsPointerCrossing = false;
    EXPECT_EQ(c->pointerCrossingNote("M"), std::nullopt);
    EXPECT_EQ(c->pointerCrossingNote("I"), std::nullopt);

    answers_->input = false;
    loop_->advance(permissionPoll);
    // Both conditions are needed: the permission was missing earlier as well, but the question
    // comes up only once a receiver reports that it has input.
    wifi.receiverHasInput = true;
    ipad->stats(wifi);
    EXPECT_TRUE(c->needsAccessibilityPermission());
}

}  // namespace
}  // namespace lumi::host::testing
