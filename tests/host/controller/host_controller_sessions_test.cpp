/*
 * Plays session lifetimes against a controller whose sessions come from a factory of fakes. A test
 * connects a receiver, takes the newest fake with `last(id)`, makes it stream, report or end, and
 * then counts the sessions built for that id and looks at `sessions()`. An end leads to removal,
 * to a retry after a delay or to the start of a session the user asked for meanwhile, depending on
 * how it ended and on whether the receiver is still wanted. Retries need `loop_->advance`, so a
 * test shows that none comes by advancing beyond the longest delay, 8 s.
 */
#include <gtest/gtest.h>

#include "host/controller/controller_fixture.h"

namespace lumi::host::testing {
namespace {

using State = HostSessionState;

TEST_F(ControllerTest, ConnectBuildsOneSessionAndFollowsItsStates) {
    auto c = make();
    // Set before B has a session: the choice is kept by id and read when B's request is built
    // further down.
    c->setMirrored(true, "B");
    const auto mac = receiver("A", "Atelier", "Mac14,2", /*wired=*/true);
    c->connect(mac);
    c->connect(mac);
    ASSERT_EQ(factory_->of("A").size(), 1u);
    auto s = last("A");
    EXPECT_TRUE(s->started);
    EXPECT_EQ(s->request.requiredInterface, platform::InterfaceType::wiredEthernet);
    // A connect by the user may lead to pairing, so a peer not yet trusted is accepted here.
    EXPECT_FALSE(s->request.requiresTrustedPeer);
    EXPECT_FALSE(s->request.mirrored);
    EXPECT_EQ(s->request.localName, "Poste");
    EXPECT_EQ(events("session", "connect").size(), 2u);
    EXPECT_EQ(events("session", "connect")[0].s->at("ethernet"), "1");
    EXPECT_EQ(c->reconnector().remembered(), std::vector<std::string>{"A"});
    EXPECT_EQ(c->sessions().at("A").state, State{State::Connecting{}});

    s->report(State::AwaitingApproval{"123456"});
    EXPECT_EQ(c->sessions().at("A").state, State{State::AwaitingApproval{"123456"}});
    s->stream();
    HostStats stats;
    stats.fps = 60;
    s->stats(stats);
    EXPECT_EQ(c->sessions().at("A").stats, stats);
    EXPECT_EQ(c->reconnector().retryCount("A"), 0);
    EXPECT_EQ(events("session", "state").back().s->at("state"), "streaming");

    c->connect(receiver("B", "Bureau"));
    EXPECT_TRUE(last("B")->request.mirrored);

    // A user stop: the session ends with no error, the receiver is forgotten and not reconnected.
    c->disconnect("A");
    EXPECT_EQ(s->stops, 1);
    EXPECT_TRUE(c->sessions().count("A")) << "the entry stays until the end arrives";
    s->end();
    EXPECT_FALSE(c->sessions().count("A"));
    EXPECT_FALSE(c->hasLiveSession("A"));
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("A").size(), 1u);
    EXPECT_EQ(c->reconnector().remembered(), std::vector<std::string>{"B"});
}

// A session that streamed and lost the link comes back after 1, 2, 4, then 8 s, each time requiring a
// trusted peer; reaching streaming starts the count over. After attempt 30 the controller gives up,
// and a user's connect gets a full set of attempts again.
TEST_F(ControllerTest, ReconnectionBackOffGiveUpAndManualRetry) {
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    last("A")->stream();
    std::vector<double> delays;
    auto lose = [&] {
        auto s = last("A");
        const auto before = factory_->of("A").size();
        // The second argument marks the end as an error. The controller replaces the ended entry
        // at once with a connecting one, which stands for the waiting retry while no session
        // exists.
        s->end("Connexion perdue.", true);
        EXPECT_EQ(c->sessions().at("A").state, State{State::Connecting{}});
        int waited = 0;
        // Steps of 100 ms give the delay in tenths of a second: 10 steps become 1.0. The cap of
        // 200 steps is 20 s.
        while (factory_->of("A").size() == before && waited < 200) {
            loop_->advance(100ms);
            ++waited;
        }
        delays.push_back(waited / 10.0);
    };
    // No session streams between these losses, so the delay doubles from 1 s and stays at 8 s.
    for (int i = 0; i < 5; ++i) lose();
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 8}));
    EXPECT_TRUE(last("A")->request.requiresTrustedPeer);
    EXPECT_FALSE(c->lastError()) << "retries do not show the reason";
    last("A")->stream();
    EXPECT_EQ(c->reconnector().retryCount("A"), 0);
    delays.clear();
    lose();
    EXPECT_EQ(delays, std::vector<double>{1});

    // Attempts 2 to 30 fail without streaming, then the 31st timer gives up.
    for (int attempt = 2; attempt <= 30; ++attempt) {
        last("A")->end("Connexion perdue.", true);
        // 10 s exceeds the longest delay, so a pass runs exactly one retry and the count rises by
        // one, from 1 after the loss above to 30.
        loop_->advance(10s);
    }
    EXPECT_EQ(c->reconnector().retryCount("A"), 30);
    const auto made = factory_->of("A").size();
    last("A")->end("Connexion perdue.", true);
    loop_->advance(10s);
    EXPECT_EQ(factory_->of("A").size(), made);
    EXPECT_EQ(c->lastError(), std::string("Impossible de joindre Atelier."));
    EXPECT_FALSE(c->isWanted("A"));
    EXPECT_FALSE(c->sessions().count("A"));

    // This brings the number of sessions to `made + 1`, and the retry after its loss to `made +
    // 2`. Had the old count of 30 survived, the timer would give up instead.
    c->connect(receiver("A", "Atelier"));
    last("A")->end("Connexion perdue.", true);
    loop_->advance(1s);
    EXPECT_EQ(factory_->of("A").size(), made + 2) << "the first retry comes after 1 s, not a give-up";
}

TEST_F(ControllerTest, WiredReceiverRetriesFastWithoutTheWireThenAlternates) {
    auto c = make();
    c->connect(receiver("E", "Établi", "Mac14,2", true));
    std::vector<std::pair<double, bool>> attempts;
    for (int i = 0; i < 5; ++i) {
        const auto before = factory_->of("E").size();
        last("E")->end("Connexion perdue.", true);
        int waited = 0;
        while (factory_->of("E").size() == before && waited < 200) {
            loop_->advance(100ms);
            ++waited;
        }
        attempts.emplace_back(waited / 10.0, last("E")->request.requiredInterface.has_value());
    }
    // The first retry drops the wired requirement and comes after 0.2 s. The later ones follow the
    // usual series from its second step, with the wire required on the even retries and dropped on
    // the odd ones.
    EXPECT_EQ(attempts, (std::vector<std::pair<double, bool>>{
                            {0.2, false}, {2, true}, {4, false}, {8, true}, {8, false}}));
    EXPECT_FALSE(last("E")->request.requiresTrustedPeer) << "a user's receiver that never streamed may pair";
}

TEST_F(ControllerTest, DisconnectCancelsAWaitingReconnection) {
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    // No session runs after this end; the entry that remains is the waiting retry. Disconnecting
    // therefore removes it at once, with no session end to wait for.
    last("A")->end("Connexion perdue.", true);
    EXPECT_TRUE(c->sessions().count("A"));
    c->disconnect("A");
    EXPECT_FALSE(c->sessions().count("A"));
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("A").size(), 1u);

    c->disconnect("nobody");
    EXPECT_EQ(events("session", "disconnect").back().s->at("receiver"), "nobody");
}

// A connect right after a disconnect, before the stopped session has ended, is the newer wish: it starts
// a session when that end arrives; a second disconnect meanwhile cancels it.
TEST_F(ControllerTest, ConnectWhileTheStoppedSessionEndsIsHonouredAtItsEnd) {
    auto c = make();
    const auto mac = receiver("A", "Atelier");
    c->connect(mac);
    auto old = last("A");
    old->stream();
    c->disconnect("A");
    c->connect(mac);
    EXPECT_EQ(factory_->of("A").size(), 1u) << "no second session beside the ending one";
    // Waiting does not start the wished session; the end of the old one does, and at once rather
    // than after a retry delay.
    loop_->advance(1s);
    old->end();
    ASSERT_EQ(factory_->of("A").size(), 2u);
    auto next = last("A");
    EXPECT_TRUE(next->started);
    EXPECT_FALSE(next->request.requiresTrustedPeer);
    EXPECT_TRUE(c->isWanted("A"));
    EXPECT_EQ(c->sessions().at("A").state, State{State::Connecting{}});
    EXPECT_EQ(c->reconnector().remembered(), std::vector<std::string>{"A"});

    // Disconnect, connect, disconnect again: the last word is the disconnect.
    next->stream();
    c->disconnect("A");
    c->connect(mac);
    c->disconnect("A");
    next->end();
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("A").size(), 2u);
    EXPECT_FALSE(c->isWanted("A"));
    EXPECT_FALSE(c->sessions().count("A"));
}

TEST_F(ControllerTest, EndsByTheReceiverOrRefusalsAreNotRetriedAndSuppressOnlyListedReceivers) {
    auto c = make();
    c->networkReceiversChanged({receiver("A", "Atelier")});
    c->connect(c->receivers()[0]);
    // The reason has to be in place before `end()`, as the controller decides about a retry while
    // handling the end.
    last("A")->byReceiver = true;
    last("A")->end();
    EXPECT_EQ(events("session", "autoconnect-suppressed").size(), 1u);

    c->connect(receiver("Z", "Zinc"));
    last("Z")->refused = true;
    // An error end is normally retried, as in the back-off test; the refusal turns that off and
    // lets the reason show at once in `lastError()`.
    last("Z")->end("Appairage refusé.", true);
    EXPECT_EQ(c->lastError(), std::string("Appairage refusé."));
    EXPECT_EQ(events("session", "autoconnect-suppressed").size(), 1u) << "Z is not listed";
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("A").size(), 1u);
    EXPECT_EQ(factory_->of("Z").size(), 1u);

    // A display the screen can never show: one attempt, its own text, no retry, no auto-connect.
    const char* tooLarge =
        "Le bureau de cet ordinateur ne peut pas s’étendre sur un écran virtuel de 8000 × 8000 pixels.";
    c->networkReceiversChanged({receiver("A", "Atelier"), receiver("G", "Grand")});
    c->connect(receiver("G", "Grand"));
    last("G")->forGood = true;
    last("G")->end(tooLarge, true);
    EXPECT_EQ(c->lastError(), std::string(tooLarge));
    EXPECT_FALSE(c->isWanted("G"));
    EXPECT_FALSE(c->sessions().count("G"));
    EXPECT_EQ(events("session", "autoconnect-suppressed").size(), 2u);
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("G").size(), 1u);

    c->connect(receiver("S", "Salon"));
    // A stop made on the session's side counts as the user's: the receiver is also dropped from
    // the remembered list.
    last("S")->userStopped = true;
    last("S")->end();
    loop_->advance(20s);
    EXPECT_EQ(factory_->of("S").size(), 1u);
    EXPECT_EQ(std::count(c->reconnector().remembered().begin(), c->reconnector().remembered().end(), "S"), 0);
}

// Late reports of a replaced session touch nothing: neither its state nor its last statistics.
TEST_F(ControllerTest, ReportsFromAReplacedSessionAreIgnored) {
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    auto old = last("A");
    old->stream();
    old->end("Connexion perdue.", true);
    // One second is the first retry delay, so a new session now holds A's entry while the test
    // still has the old one.
    loop_->advance(1s);
    auto fresh = last("A");
    ASSERT_NE(fresh, old);
    HostStats late;
    late.fps = 12;
    old->stats(late);
    old->report(State::Streaming{});
    // Had the late reports been taken, this would be streaming at 12 fps.
    EXPECT_EQ(c->sessions().at("A"), (HostController::SessionInfo{State{State::Connecting{}}, std::nullopt}));
    core::StreamPlan plan;
    plan.maxBitrate = 20'000'000;
    old->plan(plan, core::LinkType::wifi);
    EXPECT_TRUE(fresh->limits.empty());
}

TEST_F(ControllerTest, AutoConnectRulesTrustedReceiversAndTypedAddressesOncePerArming) {
    // The store and the trusted peer are prepared before `make()`, so the controller starts out
    // armed with three remembered ids.
    defaults_.setBool("autoConnectArmed", true);
    defaults_.setStringArray("autoConnectReceivers", {"T", "U", "manual:10.0.0.9"});
    defaults_.setStringArray("manualAddresses", {"10.0.0.9"});
    trustPeer("T");
    auto c = make();
    watcher_->handlers.onWake();
    EXPECT_TRUE(events("session", "autoconnect-rearm").empty()) << "nothing tried yet";
    path_->deliver(test::pathWith({{"eth0", platform::InterfaceType::wiredEthernet, "10.0.0.2"}}));
    loop_->runUntilIdle();
    c->networkReceiversChanged({receiver("T", "Trusted"), receiver("U", "Unknown")});
    ASSERT_NE(last("T"), nullptr);
    EXPECT_TRUE(last("T")->request.requiresTrustedPeer);
    EXPECT_EQ(last("U"), nullptr) << "never paired";
    auto typed = last("manual:10.0.0.9");
    // A typed address has no stored peer, yet it is tried: its `manual:` id counts as trusted.
    ASSERT_NE(typed, nullptr);

    // The quiet attempt fails silently and is not tried again by the next rebuild.
    c->connect(receiver("X", "Autre"));
    last("X")->end("Échec.", true);
    c->disconnect("X");
    const auto shown = c->lastError();
    typed->end("Receveur injoignable.", true);
    EXPECT_EQ(c->lastError(), shown);
    EXPECT_EQ(events("session", "autoconnect-unanswered").size(), 1u);
    c->rebuildReceivers();
    EXPECT_EQ(factory_->of("manual:10.0.0.9").size(), 1u);

    // The same path again, then no network: nothing. A new satisfied path re-arms.
    path_->deliver(test::pathWith({{"eth0", platform::InterfaceType::wiredEthernet, "10.0.0.2"}}));
    path_->deliver(test::pathWith({}));
    loop_->runUntilIdle();
    EXPECT_EQ(factory_->of("manual:10.0.0.9").size(), 1u);
    path_->deliver(test::pathWith({{"wlan0", platform::InterfaceType::wifi, "192.168.1.4"}}));
    loop_->runUntilIdle();
    EXPECT_EQ(factory_->of("manual:10.0.0.9").size(), 2u);
    EXPECT_EQ(events("session", "autoconnect-rearm").at(0).s->at("origin"), "réseau");

    // A wake re-arms too; the address streams now, so nothing more starts.
    last("manual:10.0.0.9")->stream();
    watcher_->handlers.onWake();
    EXPECT_EQ(events("session", "autoconnect-rearm").at(1).s->at("origin"), "réveil");
    EXPECT_EQ(factory_->of("manual:10.0.0.9").size(), 2u);

    // With the switch off, or without permission and test pattern, nothing connects.
    c->setAutoConnect(false);
    // Trusting U removes what kept it out above, so the switch alone now holds it back.
    trustPeer("U");
    c->rebuildReceivers();
    EXPECT_EQ(last("U"), nullptr);
}

TEST_F(ControllerTest, AutoConnectListIsSavedWithArmingEvents) {
    auto c = make();
    c->connect(receiver("A", "Atelier"));
    c->connect(receiver("B", "Bureau"));
    c->connect(receiver("A", "Atelier"));
    // Connecting A again moves it to the end instead of adding it twice.
    EXPECT_EQ(c->reconnector().remembered(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(defaults_.getString("lastReceiver", ""), "A");
    c->disconnect("B");
    c->disconnect("A");
    c->disconnect("A");
    EXPECT_FALSE(defaults_.getBool("autoConnectArmed", true));
    EXPECT_EQ(defaults_.getString("lastReceiver", ""), "A");
    const auto armed = events("session", "autoconnect-armed");
    // Six calls, two events: the first connect arms and the disconnect that empties the list
    // disarms. B's disconnect leaves A remembered, and the repeated one for A finds nothing to
    // change.
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0].v->at("on"), 1);
    EXPECT_EQ(armed[1].v->at("on"), 0);
}

TEST_F(ControllerTest, ForgettingPairedReceiversLeavesOnlyTypedAddressesForAutoConnect) {
    trustPeer("T");
    auto c = make();
    EXPECT_TRUE(c->reconnector().isTrusted("T"));
    c->forgetPairedReceivers();
    EXPECT_FALSE(c->reconnector().isTrusted("T"));
    // This address was not added here, so the form of the id decides, not a stored key.
    EXPECT_TRUE(c->reconnector().isTrusted("manual:host"));
}

}  // namespace
}  // namespace lumi::host::testing
