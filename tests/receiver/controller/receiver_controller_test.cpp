/*
 * Drives a ReceiverController with fakes around it, so that a test plays the host, the screens and
 * the session watcher. Connections come over real loopback sockets: dial() or connect() reaches
 * the listening port, the controller calls makeSession, and the FakeSession made there records its
 * orders and passes on events through fire(). Work posted to the main queue runs only when the
 * test runs or advances the TestLoop, which also holds the clock. Results are read from the fakes'
 * records, the controller's properties and the list of observed changes. The role must be on
 * before a host can connect.
 */
#include "receiver/controller/receiver_controller.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "fakes/fake_app_folder.h"
#include "fakes/fake_power_assertions.h"
#include "fakes/fake_service_advertiser.h"
#include "fakes/fake_video_surface.h"
#include "platform/queue/test_loop.h"

namespace lumi::receiver {
namespace {

using namespace std::chrono_literals;
using PowerKind = platform::PowerAssertionKind;
using RC = ReceiverController;
using FakeSurface = test::FakeVideoSurface;

// A host session the test plays: it records what the controller asks and reports what the test says.
class FakeSession final : public ServedSession {
  public:
    // Takes its first turn at once unless told to hold it (its first input not handled yet).
    void start(std::function<void()> firstTurn) override {
        started = true;
        turn = std::move(firstTurn);
        if (!holdsTurn) takeTurn();
    }
    // awaiting is cleared before the callback runs, so a controller that asks awaitingTurn() from
    // inside it gets the new answer. The exchange empties turn first, so a second call runs
    // nothing.
    void takeTurn() {
        awaiting = false;
        if (auto t = std::exchange(turn, {})) t();
    }
    // Closing also ends a held turn, so a session dropped while waiting still gives up its place.
    // byeSent is only stored: the test calls it to say that the bye has left.
    void close(std::string reason, std::function<void()> byeSent) override {
        closedWith = reason;
        this->byeSent = std::move(byeSent);
        takeTurn();
    }
    std::function<void()> byeSent;
    void admit() override { admitted = true; }
    void answerPairing(bool accept) override { answers.push_back(accept); }
    void resendInfo() override { ++resends; }
    void sendInput(const core::InputEvent&) override { ++inputs; }
    core::LinkType linkType() const override { return core::LinkType::ethernet; }
    // answered chooses between the two states that the handshake limit is tested with.
    core::HandshakeProgress handshakeProgress() const override {
        return answered ? core::HandshakeProgress::helloAnswered : core::HandshakeProgress::nothingHeard;
    }
    bool awaitingTurn() const override { return awaiting; }

    // Makes report() reachable from a test and runs on the calling thread, so a test can report
    // from a thread of its own without running the loop.
    void fire(const Event& event) { report(event); }

    bool started = false;
    bool holdsTurn = false;
    // Begins true, so a session counts as waiting from its creation, even before start().
    bool awaiting = true;
    std::function<void()> turn;
    bool answered = false;
    bool admitted = false;
    // Empty while nobody has closed the session, so a test can check both whether it was closed
    // and why.
    std::optional<std::string> closedWith;
    std::vector<bool> answers;
    int resends = 0;
    int inputs = 0;
};

// Tells the test whether it is still watched and hands it the handlers; the test plays the changes.
class FakeSessionWatcher final : public platform::SessionWatcher {
  public:
    // watching is shared and handlers points to the fixture's own field, so the test can read and
    // call them after the watcher has been destroyed.
    FakeSessionWatcher(std::shared_ptr<bool> watching, Handlers* handlers, State initial)
        : watching_(std::move(watching)), handlers_(handlers), initial_(initial) {}
    ~FakeSessionWatcher() override { stop(); }
    State start(std::shared_ptr<platform::Queue>, Handlers handlers) override {
        *watching_ = true;
        *handlers_ = std::move(handlers);
        // The state at the start is returned and not reported through a handler.
        return initial_;
    }
    // The handlers are left in place, which lets a test play an event that comes after the stop.
    void stop() override { *watching_ = false; }

  private:
    std::shared_ptr<bool> watching_;
    Handlers* handlers_;
    State initial_;
};

class FakeDisplay final : public LocalDisplay {
  public:
    std::optional<core::ReceiverInfo> mainScreenInfo() override {
        core::ReceiverInfo info;
        // Read at each call, so a test plays a change of screen by setting width, with or without
        // telling the controller.
        info.pixelWidth = width;
        info.pixelHeight = 2560;  // a portrait screen: the TXT text puts the larger side first
        return info;
    }
    bool applyBestMode() override {
        ++bestModes;
        return true;
    }
    void restore() override { ++restores; }
    int bestModes = 0, restores = 0;
    int width = 1440;
};

// The identity key is 32 bytes of the value key, so device ID and key vary independently: ("A", 1)
// and ("A", 9) claim the same device with different keys.
core::HelloMessage hello(std::string name, std::string id, std::uint8_t key, std::string model = "Linux PC") {
    core::HelloMessage h;
    h.role = core::DeviceRole::host;
    h.name = std::move(name);
    h.deviceID = std::move(id);
    h.model = std::move(model);
    h.identityKey = Bytes(32, key);
    return h;
}

ReceiverSession::Event streamStarted(bool localCursor = true, bool crossing = true) {
    core::StreamStartMessage s;
    s.localCursor = localCursor;
    s.pointerCrossing = crossing;
    return ReceiverSession::StreamStarted{s};
}

// Tests use x as a serial number, to tell which message survived the merging.
core::CursorMessage cursorAt(double x, bool withImage = false) {
    core::CursorMessage m;
    m.x = x;
    m.visible = true;
    if (withImage) m.image = Bytes{1, 2, 3};
    return m;
}

class ReceiverControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loop->clock().set(0);
        RC::Environment environment;
        environment.mainQueue = loop;
        environment.power = power;
        environment.display = display;
        environment.network = network;
        environment.defaults = &defaults;
        environment.service.advertiser = advertiser;
        environment.service.bindAddress = "127.0.0.1";
        environment.service.modelIdentifier = "Test";
        environment.probe = &probe;
        environment.computerName = "Récepteur";
        environment.activate = [this] { ++activations; };
        environment.watchSession = [this] {
            return std::make_unique<FakeSessionWatcher>(lockWatched, &sessionHandlers, initialSession);
        };
        // Counts the attempt before it may throw, as connect() waits for attempts to grow, and
        // keeps the queue's address to check that the sessions share one.
        environment.makeSession = [this](std::shared_ptr<platform::Connection> connection,
                                         ReceiverSession::InfoProvider info,
                                         std::shared_ptr<platform::SerialQueue> handshakeQueue) {
            ++attempts;
            handshakeQueues.insert(handshakeQueue.get());
            // Plays a process that has run out of file descriptors.
            if (failSessions) throw std::system_error(EMFILE, std::generic_category(), "eventfd");
            // The fake session uses no network, so the real connection is ended at once.
            connection->cancel();
            infoProvider = info;
            auto s = std::make_shared<FakeSession>();
            s->holdsTurn = holdTurns;
            // The list keeps a session alive after the controller has let it go, so a test can
            // still read its records and fire late events.
            sessions.push_back(s);
            return s;
        };
        environment.returnFreedMemory = [this] { ++memoryReturns; };
        controller = RC::make(core::DeviceIdentity::makeEphemeral(), folder.path(), 0, surface, environment);
        controller->onPresentationChange = [this](bool on) { presentations.push_back(on); };
        // Each change as observers see it: the property, and the phase the controller holds by then.
        subscription = controller->subscribe(
            [this](RC::Property p) { changes.emplace_back(p, phaseName(controller->phase())); });
    }
    // Ends the controller while the defaults, the probe and the records its callbacks write to
    // still exist.
    void TearDown() override { controller.reset(); }

    template <class P>
    bool pump(P done, int rounds = 400) {
        // Each round runs the loop and then sleeps 5 ms, as listening and accepting happen on real
        // sockets: 400 rounds give at least two seconds.
        for (int i = 0; i < rounds; ++i) {
            loop->runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Enables the role and waits until it listens.
    void enable() {
        controller->setEnabled(true);
        ASSERT_TRUE(pump([&] { return controller->advertising(); }));
    }

    // A peer's socket connected over loopback (taken into the system's backlog).
    int dial() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is known only from the controller, and the optional is empty while it does not
        // listen, so the role must be on first.
        a.sin_port = htons(*controller->listeningPort());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    // A host connects over loopback; the controller wraps the connection in a (fake) session.
    std::shared_ptr<FakeSession> connect() {
        // attempts is watched and not the list of sessions, because a session that cannot be made
        // adds nothing to the list.
        const auto before = attempts;
        const int fd = dial();
        EXPECT_TRUE(pump([&] { return attempts > before; }));
        ::close(fd);
        // Null when no session was made, or when the test told the making to fail.
        return sessions.empty() || failSessions ? nullptr : sessions.back();
    }

    // Runs the loop afterwards, so that what the controller posted to the main queue has taken
    // effect on return.
    void fire(FakeSession& s, const ReceiverSession::Event& e) {
        s.fire(e);
        loop->runUntilIdle();
    }

    // A host that is trusted: authenticated, then its stream starts.
    std::shared_ptr<FakeSession> streamingHost(const core::HelloMessage& h) {
        auto s = connect();
        fire(*s, ReceiverSession::Authenticated{h});
        fire(*s, streamStarted());
        return s;
    }

    // A merge is counted in the tick it falls in, so the total is the sum over the ticks; one
    // without this metric adds nothing.
    double merges() {
        double n = 0;
        for (const auto& tick : probe.snapshot().ticks)
            if (auto it = tick.m.find("r.cur.merge"); it != tick.m.end()) n += it->second[0];
        return n;
    }

    test::FakeAppFolder folder;
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    core::Probe probe{&loop->clock()};
    std::shared_ptr<test::FakePowerAssertions> power = std::make_shared<test::FakePowerAssertions>();
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
    platform::Defaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<test::FakeServiceAdvertiser> advertiser =
        std::make_shared<test::FakeServiceAdvertiser>(loop);
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    std::vector<std::shared_ptr<FakeSession>> sessions;
    int attempts = 0;
    int memoryReturns = 0;
    bool failSessions = false;
    bool holdTurns = false;
    std::set<const platform::SerialQueue*> handshakeQueues;
    ReceiverSession::InfoProvider infoProvider;
    std::vector<bool> presentations;
    int activations = 0;
    std::vector<std::pair<RC::Property, std::string>> changes;
    platform::Subscription subscription;
    // Its three sources return empty values, so the machine's own network does not enter the
    // tests.
    std::shared_ptr<NetworkStatus> network =
        NetworkStatus::make(loop, {[] { return NetworkStatus::Path{}; },
                                   [](const std::string&) { return std::optional<std::string>(); },
                                   [](const std::string&) { return std::optional<int>(); }});
    platform::SessionWatcher::Handlers sessionHandlers;
    // Handed to the watcher when the role goes on, so a test sets it before enable().
    platform::SessionWatcher::State initialSession;
    std::shared_ptr<bool> lockWatched = std::make_shared<bool>(false);
    std::shared_ptr<RC> controller;
};

TEST_F(ReceiverControllerTest, SwitchingTheRoleOnAndOffTwiceActsOnce) {
    EXPECT_TRUE(controller->forwardsKeyboard()) << "default without a stored value";
    EXPECT_FALSE(controller->showStatsOverlay());
    EXPECT_TRUE(surface->forwards);

    enable();
    controller->setEnabled(true);
    EXPECT_TRUE(controller->isEnabled());
    // One start after two calls; a second would announce the service twice.
    ASSERT_EQ(advertiser->starts.size(), 1u);
    EXPECT_EQ(advertiser->starts[0].name, "Récepteur");
    EXPECT_EQ(advertiser->starts[0].txt.get("px"), "2560x1440");
    EXPECT_EQ(power->held(PowerKind::preventUserIdleSystemSleep),
              std::vector<std::string>{"Lumitravex is waiting for a host"});

    auto host = streamingHost(hello("Hôte A", "A", 1));
    controller->setEnabled(false);
    controller->setEnabled(false);
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_FALSE(controller->advertising());
    EXPECT_EQ(host->closedWith, "Arrêté sur l’écran récepteur");
    EXPECT_EQ(power->held(PowerKind::preventUserIdleSystemSleep).size(), 0u);
    EXPECT_FALSE(controller->listeningPort());
}

TEST_F(ReceiverControllerTest, HandshakesShareOneQueueAndPastTheLimitTheOldestThatShowedNothingGoes) {
    enable();
    const auto limit = core::HandshakeLimit::defaultLimit;
    // Reaches the limit without passing it, so nobody may be closed yet.
    for (std::size_t i = 0; i < limit; ++i) connect();
    for (const auto& s : sessions) EXPECT_FALSE(s->closedWith);
    // One authenticates and leaves the count; the next newcomer still fits.
    fire(*sessions[1], ReceiverSession::Authenticated{hello("Hôte A", "A", 1)});
    connect();
    for (const auto& s : sessions) EXPECT_FALSE(s->closedWith);
    sessions[0]->answered = true;  // a host whose hello was answered outlasts connections that showed nothing
    // The count was at the limit again, so this newcomer pushes one out. Session 0 is the oldest
    // but was answered, and session 1 has authenticated, so session 2 goes.
    connect();
    EXPECT_FALSE(sessions[0]->closedWith);
    EXPECT_TRUE(sessions[2]->closedWith) << "the oldest that showed nothing goes";
    for (std::size_t i = 3; i < sessions.size(); ++i) EXPECT_FALSE(sessions[i]->closedWith) << i;
    EXPECT_EQ(handshakeQueues.size(), 1u);
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Connecting{"Hôte A"}));
}

// The handshake queue behind a flood: connections it has not read yet hold the listener back at 16 (more
// wait in the system's backlog until one has had its turn), and none of them is dropped for the flood's
// newer connections, which have had theirs; once read they may go as before.
TEST_F(ReceiverControllerTest, AConnectionNotYetReadHoldsTheListenerBackAndIsNeverDroppedForTheFlood) {
    enable();
    holdTurns = true;
    for (int i = 0; i < RC::kMaxAwaitingTurns; ++i) connect();
    const auto before = attempts;
    // dial() and not connect(), which would wait for an attempt that must not come yet. The system
    // completes the connection in its backlog, so this returns although the listener is held back.
    const int late = dial();
    // 40 rounds of 5 ms, about 0.2 s, keep the test short, since this wait is expected to run out.
    EXPECT_FALSE(pump([&] { return attempts > before; }, 40)) << "the listener waits for a turn to end";
    sessions[0]->takeTurn();  // e.g. found silent, or its hello answered
    ASSERT_TRUE(pump([&] { return attempts > before; })) << "one turn ended: the next is accepted";
    ::close(late);
    // Brings the number waiting back to 15: sessions 1 to 15 still wait, while session 0 and this
    // latest one have had their turn.
    sessions.back()->takeTurn();

    holdTurns = false;  // the flood: each connection read (or found silent) at once
    for (std::size_t i = 0; i < 2 * core::HandshakeLimit::defaultLimit; ++i) connect();
    std::size_t closed = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i]->closedWith) ++closed;
        if (i >= 1 && i < std::size_t(RC::kMaxAwaitingTurns)) {
            EXPECT_FALSE(sessions[i]->closedWith) << "awaiting its turn: " << i;
        }
    }
    // As many stay open as the limit allows, and the 15 that still wait are among them.
    EXPECT_EQ(closed, sessions.size() - core::HandshakeLimit::defaultLimit);
    EXPECT_TRUE(sessions[0]->closedWith) << "read and silent: the oldest that may go";

    // This turn makes session 1 one that may go, and the next connection passes the limit by one.
    sessions[1]->takeTurn();
    connect();
    EXPECT_TRUE(sessions[1]->closedWith) << "once read it is the oldest that showed nothing";
}

TEST_F(ReceiverControllerTest, ASessionThatCannotBeMadeRefusesItsConnectionOnly) {
    enable();
    auto served = streamingHost(hello("Hôte A", "A", 1));
    // The attempt is counted and then throws inside the controller's call, so connect() returns
    // null and the list keeps its one session.
    failSessions = true;
    connect();
    failSessions = false;
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Streaming{"Hôte A"}));
    EXPECT_TRUE(controller->advertising());
    EXPECT_TRUE(connect()) << "the next connection is taken as usual";
}

// A locked screen, an inactive session and a coming sleep each hold the crossing while they last.
TEST_F(ReceiverControllerTest, SessionConditionsHoldCrossingWhileTheRoleIsOn) {
    EXPECT_FALSE(*lockWatched) << "nothing is watched before the role is on";
    initialSession.active = false;  // another session had the seat when the role went on
    enable();
    ASSERT_TRUE(*lockWatched);
    // Comes from the state that start() returned: active is false, so "session" is held before an
    // event has arrived.
    EXPECT_EQ(surface->holds, std::set<std::string>{"session"});
    auto host = streamingHost(hello("Hôte A", "A", 1));
    sessionHandlers.onActive(true);
    EXPECT_TRUE(surface->holds.empty());
    struct Case {
        const char* hold;
        std::function<void(bool)> set;  // true: the condition holds
    };
    // Each set takes true for held; onActive has the opposite sense, hence the negation.
    const Case cases[] = {
        {"lock", [&](bool on) { sessionHandlers.onLocked(on); }},
        {"session", [&](bool on) { sessionHandlers.onActive(!on); }},
        {"sleep", [&](bool on) { sessionHandlers.onSleep(on); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold);
        c.set(true);
        EXPECT_EQ(surface->holds, std::set<std::string>{c.hold});
        c.set(false);
        EXPECT_TRUE(surface->holds.empty());
    }

    // Two holds are in place when the role goes off, so both must be dropped, not just the latest.
    sessionHandlers.onLocked(true);
    sessionHandlers.onSleep(true);
    auto stale = sessionHandlers;
    controller->setEnabled(false);
    EXPECT_FALSE(*lockWatched);
    EXPECT_TRUE(surface->holds.empty()) << "the role off leaves no hold behind";
    stale.onLocked(true);  // queued before the watcher went
    EXPECT_TRUE(surface->holds.empty());
}

TEST_F(ReceiverControllerTest, ATrustedHostStreamsUntilItsByeThenEverythingIsUndone) {
    enable();
    auto s = connect();
    EXPECT_TRUE(s->started);
    // The model is given here because the surface is later expected to know the host as a Mac; the
    // default is "Linux PC".
    fire(*s, ReceiverSession::Authenticated{hello("Hôte A", "A", 1, "MacBookPro18,1")});
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Connecting{"Hôte A"}));
    EXPECT_EQ(controller->activeLink(), core::LinkType::ethernet);

    fire(*s, streamStarted(true, true));
    fire(*s, streamStarted(true, true));  // a new stream of the same session: no second presentation
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Streaming{"Hôte A"}));
    EXPECT_EQ(presentations, std::vector<bool>{true});
    EXPECT_TRUE(surface->localCursor && surface->crossing && surface->hostIsMac);
    EXPECT_EQ(display->bestModes, 1);
    EXPECT_EQ(power->activity, std::vector<std::string>{"Lumitravex stream"});
    EXPECT_EQ(power->held(PowerKind::preventUserIdleDisplaySleep),
              std::vector<std::string>{"Lumitravex is showing a remote screen"});

    ReceiverStats stats;
    stats.fps = 59.5;
    fire(*s, ReceiverSession::Stats{stats, {}});
    EXPECT_EQ(controller->stats(), stats);

    fire(*s, ReceiverSession::Ended{"L’hôte a arrêté"});
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Ready{}));
    EXPECT_EQ(controller->lastMessage(), "L’hôte a arrêté");
    EXPECT_EQ(presentations, (std::vector<bool>{true, false}));
    EXPECT_EQ(display->restores, 1);
    EXPECT_TRUE(power->held(PowerKind::preventUserIdleDisplaySleep).empty());
    EXPECT_FALSE(controller->stats());
    EXPECT_FALSE(controller->activeLink());
    EXPECT_FALSE(surface->localCursor);
    EXPECT_EQ(surface->clears, 1);
    EXPECT_EQ(surface->heldClears, 1);

    // Observers heard each phase once it was in place, and the end's other properties with it.
    std::vector<std::string> phases;
    for (const auto& [property, phase] : changes)
        if (property == RC::Property::phase) phases.push_back(phase);
    // "streaming" appears twice because the second StreamStarted announced the phase again, though
    // it made no second presentation.
    EXPECT_EQ(phases, (std::vector<std::string>{"connecting", "streaming", "streaming", "ready"}));
    // The message is announced last, with the phase already at ready, so an observer that reacts
    // to it does not see the ended stream's phase.
    EXPECT_EQ(changes.back(), std::pair(RC::Property::lastMessage, std::string("ready")));
}

// The application's quit waits for the bye, not for a fixed time, and never for a peer that takes none.
TEST_F(ReceiverControllerTest, StopIsDoneWhenTheByeHasLeft) {
    int done = 0;
    controller->stop([&] { ++done; });
    loop->runUntilIdle();
    EXPECT_EQ(done, 1) << "nobody served: done at once";

    enable();
    auto host = streamingHost(hello("Hôte A", "A", 1));
    controller->stop([&] { ++done; });
    EXPECT_EQ(host->closedWith, "Arrêté sur l’écran récepteur");
    loop->runUntilIdle();
    // The close has been ordered but the bye has not left, so the count stays.
    EXPECT_EQ(done, 1);
    host->byeSent();
    loop->runUntilIdle();
    EXPECT_EQ(done, 2);

    // A bye that never leaves: done after the wait's limit.
    auto again = streamingHost(hello("Hôte A", "A", 1));
    controller->stop([&] { ++done; });
    // byeSent is not called this time, so only the advancing clock can end the wait.
    loop->advance(RC::byeWait);
    EXPECT_EQ(done, 3);
}

TEST_F(ReceiverControllerTest, TheDemoStateSetsWhatItShowsAndTouchesNothingElse) {
    EXPECT_EQ(controller->network(), network) << "the controller keeps the network status it is given";
    ReceiverStats stats;
    stats.fps = 60;
    controller->applyDemoState(RC::Streaming{"Atelier"}, true, true, stats);
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Streaming{"Atelier"}));
    EXPECT_TRUE(controller->isEnabled() && controller->advertising());
    EXPECT_EQ(controller->stats(), stats);
    EXPECT_TRUE(advertiser->starts.empty());
    EXPECT_TRUE(presentations.empty());
    EXPECT_TRUE(power->held(PowerKind::preventUserIdleSystemSleep).empty());
    // The call gives four values, and observers hear of four changes.
    EXPECT_EQ(changes.size(), 4u);
}

TEST_F(ReceiverControllerTest, AnUntrustedHostIsAskedAndADeclineReturnsToReady) {
    enable();
    auto s = connect();
    fire(*s, ReceiverSession::Authenticated{hello("Hôte A", "A", 1)});
    fire(*s, ReceiverSession::PairingRequest{"Hôte A", "123456"});
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Pairing{"Hôte A", "123456"}));
    EXPECT_EQ(activations, 1);

    controller->answerPairing(false);
    EXPECT_EQ(s->answers, std::vector<bool>{false});
    // Ready at once on the answer, without waiting for the session to end.
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Ready{}));
    // The end that follows a decline carries no reason, so no message may appear.
    fire(*s, ReceiverSession::Ended{std::nullopt});
    EXPECT_FALSE(controller->lastMessage());
    EXPECT_TRUE(presentations.empty());

    // With automatic acceptance the answer goes at once and the application is not brought forward.
    controller->autoAcceptPairing = true;
    auto t = connect();
    fire(*t, ReceiverSession::Authenticated{hello("Hôte B", "B", 2)});
    fire(*t, ReceiverSession::PairingRequest{"Hôte B", "654321"});
    EXPECT_EQ(t->answers, std::vector<bool>{true});
    // Still the one from Hôte A.
    EXPECT_EQ(activations, 1);
}

TEST_F(ReceiverControllerTest, AnotherHostIsRefusedAndTheServedOneKeepsStreaming) {
    enable();
    auto a = streamingHost(hello("Hôte A", "A", 1));
    EXPECT_TRUE(a->admitted);
    struct Case {
        const char* what;
        core::HelloMessage newcomer;
    };
    // The second newcomer shares A's device ID but not its key, so a match on the ID alone would
    // let it take the stream over.
    for (const auto& c : {Case{"another device", hello("Hôte B", "B", 2)},
                          Case{"A's device ID with another key", hello("Imposteur", "A", 9)}}) {
        SCOPED_TRACE(c.what);
        auto b = connect();
        fire(*b, ReceiverSession::Authenticated{c.newcomer});
        EXPECT_EQ(b->closedWith, "Récepteur est déjà utilisé par Hôte A.");
        EXPECT_FALSE(b->admitted) << "a refused host never hears of pairing";
        fire(*b, ReceiverSession::PairingRequest{"Hôte B", "111111"});  // not current: ignored
        fire(*b, ReceiverSession::Ended{"x"});
        EXPECT_EQ(controller->phase(), RC::Phase(RC::Streaming{"Hôte A"}));
        EXPECT_FALSE(a->closedWith);
        EXPECT_EQ(presentations, std::vector<bool>{true});
    }
    controller->sendInput(core::InputEvent{});
    EXPECT_EQ(a->inputs, 1) << "input still goes to the served host";
}

// What a served stream's threads freed goes back to the system a moment after the session ended or was
// replaced, once for ends close together; handshakes that end (a flood) never cost it.
TEST_F(ReceiverControllerTest, FreedMemoryIsReturnedAfterAServedSessionOnly) {
    enable();
    for (int i = 0; i < 5; ++i) fire(*connect(), ReceiverSession::Ended{std::nullopt});
    loop->advance(RC::kReturnMemoryDelay * 2);
    EXPECT_EQ(memoryReturns, 0) << "connections that never authenticated";

    auto first = streamingHost(hello("Hôte A", "A", 1));
    auto second = streamingHost(hello("Hôte A", "A", 1));  // the same host again: the first is replaced
    loop->advance(RC::kReturnMemoryDelay / 2);
    fire(*second, ReceiverSession::Ended{std::nullopt});
    // The delay counts from the latest end: the second session ended half a delay after the first
    // was replaced, and one second short of a full delay after that nothing has been returned.
    loop->advance(RC::kReturnMemoryDelay - 1s);
    EXPECT_EQ(memoryReturns, 0) << "the streams' buffers may still be in use";
    loop->advance(1s);
    EXPECT_EQ(memoryReturns, 1);
    // Long enough for a second return to show, had each end scheduled its own.
    loop->advance(RC::kReturnMemoryDelay * 2);
    EXPECT_EQ(memoryReturns, 1);
}

TEST_F(ReceiverControllerTest, TheSameHostReconnectingTakesOverWithOneDisplayAssertion) {
    enable();
    auto old = streamingHost(hello("Hôte A", "A", 1));
    auto fresh = connect();
    fire(*fresh, ReceiverSession::Authenticated{hello("Hôte A", "A", 1)});
    EXPECT_EQ(old->closedWith, "Remplacée par une nouvelle connexion");
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Connecting{"Hôte A"}));
    // The replaced session is no longer current, so its late end must not take the new one down.
    fire(*old, ReceiverSession::Ended{"Remplacée par une nouvelle connexion"});  // not reported
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Connecting{"Hôte A"}));
    EXPECT_EQ(presentations, std::vector<bool>{true}) << "the full-screen window stays";

    fire(*fresh, streamStarted());
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Streaming{"Hôte A"}));
    // The new stream presents again over a window that was not closed: no false comes between the
    // two.
    EXPECT_EQ(presentations, (std::vector<bool>{true, true}));
    EXPECT_EQ(power->held(PowerKind::preventUserIdleDisplaySleep).size(), 1u);
}

TEST_F(ReceiverControllerTest, ATakeoverThatEndsBeforeItsStreamStillLeavesFullScreen) {
    enable();
    streamingHost(hello("Hôte A", "A", 1));
    auto fresh = connect();
    fire(*fresh, ReceiverSession::Authenticated{hello("Hôte A", "A", 1)});
    // fresh started no stream of its own, yet the full-screen window and the display mode of the
    // replaced one are still in force and must be undone here.
    fire(*fresh, ReceiverSession::Ended{"perdu"});
    EXPECT_EQ(controller->phase(), RC::Phase(RC::Ready{}));
    EXPECT_EQ(presentations, (std::vector<bool>{true, false}));
    EXPECT_EQ(display->restores, 1);
    EXPECT_TRUE(power->held(PowerKind::preventUserIdleDisplaySleep).empty());
}

TEST_F(ReceiverControllerTest, FramesOfTheCurrentSessionReachTheSurfaceOnTheDecoderThread) {
    enable();
    auto candidate = connect();
    auto frame = platform::PixelBufferPool::make(16, 16, 0)->create();
    std::thread([&] { candidate->fire(ReceiverSession::Frame{frame}); }).join();
    EXPECT_EQ(surface->frames, 0) << "a session that is not current is not drawn";

    fire(*candidate, ReceiverSession::Authenticated{hello("Hôte A", "A", 1)});
    std::thread::id decoder;
    // The loop is not run after this, so a frame that had to pass the main queue would not be
    // counted. The join makes the results readable from the test's thread.
    std::thread([&] {
        decoder = std::this_thread::get_id();
        candidate->fire(ReceiverSession::Frame{frame});
    }).join();
    EXPECT_EQ(surface->frames, 1) << "without passing the main queue";
    EXPECT_EQ(surface->presentedOn, decoder);
}

TEST_F(ReceiverControllerTest, ImageLessCursorMessagesAreCoalescedAndImagesKeepTheirOrder) {
    enable();
    auto s = streamingHost(hello("Hôte A", "A", 1));
    // Calls the session's own fire(), because the fixture's would run the loop after each message
    // and leave nothing to merge.
    for (int i = 1; i <= 50; ++i) s->fire(ReceiverSession::Cursor{cursorAt(i)});  // the main queue is busy
    loop->runUntilIdle();
    ASSERT_EQ(surface->cursors.size(), 1u);
    EXPECT_EQ(surface->cursors[0].x, 50);
    // 50 messages came and one was shown: the other 49 were merged away.
    EXPECT_EQ(merges(), 49);

    surface->cursors.clear();
    s->fire(ReceiverSession::Cursor{cursorAt(60)});
    s->fire(ReceiverSession::Cursor{cursorAt(61, true)});
    s->fire(ReceiverSession::Cursor{cursorAt(62)});
    loop->runUntilIdle();
    // The image at 61 must be neither lost nor overtaken, so 60 and 62 stay apart on its two
    // sides; without an image the three would have become one.
    ASSERT_EQ(surface->cursors.size(), 3u);
    EXPECT_EQ(surface->cursors[0].x, 60);
    EXPECT_TRUE(surface->cursors[1].image);
    EXPECT_EQ(surface->cursors[2].x, 62);
}

TEST_F(ReceiverControllerTest, TurningKeyboardForwardingOffTellsTheViewAndTheHost) {
    enable();
    auto s = streamingHost(hello("Hôte A", "A", 1));
    auto info = infoProvider();
    EXPECT_TRUE(info.supportsInput && info.forwardsKeyboard && info.supportsPointerCrossing &&
                info.supportsLocalCursor);

    controller->setForwardsKeyboard(false);
    EXPECT_FALSE(surface->forwards);
    EXPECT_EQ(s->resends, 1);
    // The default passed here is true, so a false can only come from a value that was stored.
    EXPECT_FALSE(defaults.getBool("forwardsKeyboard", true));
    // Asked from the session's thread, the copy kept for it is already the new one.
    std::thread([&] { info = infoProvider(); }).join();
    EXPECT_FALSE(info.supportsInput || info.forwardsKeyboard || info.supportsPointerCrossing);
    EXPECT_TRUE(info.supportsLocalCursor);
    EXPECT_EQ(info.pixelWidth, 1440);

    controller->setShowStatsOverlay(true);
    EXPECT_TRUE(defaults.getBool("showStats", false));
}

// A host gets the facts of the screens as they are when it connects, not as they were when the role went
// on; a screen change also brings a crossed pointer back.
TEST_F(ReceiverControllerTest, DisplayFactsAreFreshForEachHostAndAfterAScreenChange) {
    enable();
    // Changed without a call to screensChanged(): the facts must be taken again because a host
    // connects.
    display->width = 3840;
    connect();
    core::ReceiverInfo info;
    std::thread([&] { info = infoProvider(); }).join();
    EXPECT_EQ(info.pixelWidth, 3840);

    display->width = 1280;
    controller->screensChanged();
    std::thread([&] { info = infoProvider(); }).join();
    EXPECT_EQ(info.pixelWidth, 1280);
    // The hold must not outlast the change, or the pointer could not cross again.
    EXPECT_EQ(surface->holdChanges, (std::vector<std::string>{"screens+", "screens-"}));
}

TEST_F(ReceiverControllerTest, ANewerCrossingHintGetsItsFullSevenSeconds) {
    surface->onCrossingHint("premier");
    // The first hint would expire at 7 s, while the second lasts from 3 s to 10 s: at 8 s it still
    // shows, at 10 s it is gone. A timer left over from the first would clear it too early.
    loop->advance(3s);
    surface->onCrossingHint("second");
    loop->advance(5s);  // 8 s after the first
    EXPECT_EQ(controller->crossingHint(), "second");
    loop->advance(2s);
    EXPECT_FALSE(controller->crossingHint());
}

TEST_F(ReceiverControllerTest, StoredSettingsAreReadAtCreation) {
    // Written before the second controller is made; the fixture's own was created without these
    // values.
    defaults.setBool("forwardsKeyboard", false);
    defaults.setBool("showStats", true);
    // Several parts are left out on purpose: without a display the controller falls back to fixed
    // facts, and without a network status it makes its own.
    RC::Environment environment;
    environment.mainQueue = loop;
    environment.power = power;
    environment.defaults = &defaults;
    environment.computerName = "R";
    auto other = RC::make(core::DeviceIdentity::makeEphemeral(), folder.path(), 0,
                          std::make_shared<FakeSurface>(), environment);
    EXPECT_FALSE(other->forwardsKeyboard());
    EXPECT_TRUE(other->showStatsOverlay());
    EXPECT_EQ(other->mainScreenInfo().pixelWidth, 1920) << "no screen: the fixed 1080p facts";
    EXPECT_EQ(RC::defaultDisplayInfo(*LocalDisplay::none()).pixelHeight, 1080);
    EXPECT_TRUE(other->network()) << "a network status of its own when none is given";
}

}  // namespace
}  // namespace lumi::receiver
