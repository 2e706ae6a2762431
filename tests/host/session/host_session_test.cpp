// A host session against the scripted receiver over loopback: pairing and trust, the end of every kind,
// the stream start, keyframe requests, the input gate, and a start racing the end. Plus the pure rules
// (trust check, stream size, serial numbers) as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/wire/message_coding.h"
#include "fakes/fake_session_display.h"
#include "fakes/fake_session_input.h"
#include "fakes/fake_session_source.h"
#include "host/session/host_session.h"
#include "platform/queue/test_loop.h"
#include "support/inbox.h"
#include "support/pattern_source.h"
#include "support/scripted_receiver.h"

using namespace lumi;
using namespace lumi::host;
using namespace std::chrono_literals;
using core::MessageType;
using test::ScriptedReceiver;

namespace {

// The process id keeps parallel test runs apart and the clock reading separates calls within one
// run, so no test meets the trust store or receiver data of another. The folder is created here,
// and the caller has to remove it.
std::filesystem::path freshFolder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("lumi-session-" + name + "-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Builds one host session and one scripted receiver per connect() and takes them down in finish(),
// so a test can run several rounds by calling the two in turn. The trust store, the folder and
// unread states carry over from round to round; a test that needs them empty clears them itself.
class HostSessionLoopback : public ::testing::Test {
  public:
    void TearDown() override {
        // This runs even when the test has already called finish(). The session and receiver are
        // null by then and the weak pointers empty, so the waits end at once and both expiry
        // checks hold.
        finish();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Ends the session and the receiver and lets both links close before the session goes, so that its
    // queues are joined on this thread (OpenSSL frees a thread's random state when the thread exits).
    void finish() {
        // Held weakly so that watching the link does not keep it alive; the expiry check further
        // down would otherwise never pass.
        std::weak_ptr<core::PeerLink> link;
        if (session) {
            link = session->peerLink();
            session->stopNow();
        }
        if (receiver) {
            // A receiver that never saw a host has no close to wait for, so the second condition
            // lets it through at once. The wait is bounded at 5 s and its result is ignored,
            // because shutdown() follows either way.
            receiver->waitFor([](ScriptedReceiver& r) { return r.closed || !r.host; }, 5s);
            receiver->shutdown();
        }
        receiver.reset();
        // Only the session holds a closed link.
        for (int i = 0; i < 500 && link.lock().use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
        // Taken before the reset so that the session's real end can be seen after this fixture has
        // let go of it.
        std::weak_ptr<HostSession> gone = session;
        session.reset();
        if (mainLoop) mainLoop->advance(2s);  // the grace an ended session keeps for its bye
        for (int i = 0; i < 500 && !link.expired(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(link.expired());
        // A task still queued may hold the session a moment longer; its queue must end before the process
        // does, or its thread meets OpenSSL's exit cleanup.
        for (int i = 0; i < 500 && !gone.expired(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(gone.expired());
    }

    // Starts the receiver with `script` (unless the test made one), then a session to it.
    void connect(ScriptedReceiver::Script script, std::function<void(HostSession&)> hooks = {}) {
        // The receiver must be listening before the target is filled in, since its port goes into
        // it. When a test has already set a receiver, `script` is ignored, which is why such tests
        // pass an empty one.
        if (!receiver) receiver = ScriptedReceiver::start(std::move(script), folder / "receiver");
        HostSession::Receiver target{"R-1", "Tablette", "127.0.0.1", receiver->port(), std::nullopt};
        HostSessionEnvironment environment;
        // With a TestLoop, main-queue work runs only while the test pumps it, and its time moves
        // only by advance(). Otherwise a real serial queue runs it on its own.
        environment.mainQueue = mainLoop ? std::shared_ptr<platform::Queue>(mainLoop) : mainQueue;
        environment.probe = probe.get();
        // Hardware encoding is reported as missing for each codec, so the choice of codec does not
        // depend on the machine that runs the tests.
        environment.hardwareEncode = [](core::VideoCodec) { return false; };
        session = HostSession::make(target, std::nullopt, identity, trust, "Bureau",
                                    core::QualityProfile::auto_, displays, sourceFactory(), environment);
        // Set before start() so that the first state is not missed. The callback comes from the
        // session's side, and the inbox hands the states over to the test thread.
        session->onStateChange = [this](const HostSessionState& s) { states.push(s); };
        // Each request gets the same fake, so a test can read from one object what was injected
        // and released.
        session->injectorFactory = [this](std::uint32_t) { return injector; };
        // Hooks run before start() because settings such as requiresTrustedPeer have to be in
        // place when the receiver's first message is judged.
        if (hooks) hooks(*session);
        if (mainLoop) {
            // The task holds its own reference to the session. It runs on this thread in
            // runUntilIdle(), so start() has returned when connect() does, just as with the sync()
            // call in the other branch.
            mainLoop->async([s = session] { s->start(); });
            mainLoop->runUntilIdle();
        } else {
            mainQueue->sync([&] { session->start(); });
        }
    }

    // Chooses what the session captures from: a new fake per call if freshSources is set, else the
    // shared fakeSource, else a real pattern source of the requested size and rate. The lambda
    // keeps `this`, so the fixture has to outlive the session, which finish() sees to.
    HostSession::SourceFactory sourceFactory() {
        return [this](const std::shared_ptr<SessionDisplay>&, std::int64_t w, std::int64_t h,
                      std::int64_t fps, std::shared_ptr<platform::Queue> queue,
                      bool) -> tl::expected<std::shared_ptr<SessionSource>, SourceError> {
            // Counted before the choice, so a count of 0 proves that the session never asked for
            // any kind of source.
            ++sourcesMade;
            // The vector keeps a second reference to the source, through which the test can later
            // make it stop by itself.
            if (freshSources) return madeSources.emplace_back(std::make_shared<test::FakeSessionSource>());
            if (fakeSource) return fakeSource;
            return test::PatternSource::make(static_cast<int>(w), static_cast<int>(h), fps, std::move(queue));
        };
    }

    std::optional<HostSessionState> next() { return states.pop(10s); }
    // The states until `ended`, names only.
    std::vector<std::string> namesUntilEnded() {
        std::vector<std::string> names;
        while (auto s = next()) {
            names.emplace_back(s->name());
            if (s->isEnded()) break;
        }
        return names;
    }
    // Drops the states that come before the end. On a timeout it records a failure and returns a
    // default Ended, so the caller's checks still have a value to work on.
    HostSessionState::Ended waitEnded() {
        auto s = states.popUntil([](const HostSessionState& s) { return s.isEnded(); }, 10s);
        EXPECT_TRUE(s.has_value());
        return s ? std::get<HostSessionState::Ended>(s->value) : HostSessionState::Ended{};
    }
    void waitStreaming() {
        // Reads past the states up to and including streaming, so a later pop sees only what came
        // afterwards. A failed ASSERT leaves just this helper, not the calling test.
        ASSERT_TRUE(states.popUntil([](const HostSessionState& s) { return s.isStreaming(); }, 10s));
    }
    void trustReceiver() {
        // Reads the key from the running receiver, so the receiver must be started first. The call
        // has to come before connect() for the key to be known when the receiver introduces
        // itself.
        const auto key = receiver->identity().identityKey();
        trust->trust({"R-DEVICE", "Tablette", Bytes(key.begin(), key.end()), core::TrustedPeer::now()});
    }

    // Declared before the trust store because members are initialised in declaration order and the
    // store's initialiser uses this path.
    std::filesystem::path folder = freshFolder("loopback");
    std::shared_ptr<platform::SerialQueue> mainQueue = platform::SerialQueue::make("lumitravex.test.main");
    std::shared_ptr<platform::TestLoop> mainLoop;  // when set, the main queue runs only as the test pumps it
    // The session gets only a raw pointer to this probe, so the probe must live until the session
    // is gone.
    std::unique_ptr<core::Probe> probe = std::make_unique<core::Probe>();
    std::shared_ptr<const core::DeviceIdentity> identity = core::DeviceIdentity::makeEphemeral();
    std::shared_ptr<core::TrustStore> trust =
        std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
    std::shared_ptr<test::FakeSessionDisplays> displays = std::make_shared<test::FakeSessionDisplays>();
    std::shared_ptr<test::FakeSessionInjector> injector = std::make_shared<test::FakeSessionInjector>();
    std::shared_ptr<test::FakeSessionSource> fakeSource;
    bool freshSources = false;  // a new fake source per stream start, kept in madeSources (main queue)
    std::vector<std::shared_ptr<test::FakeSessionSource>> madeSources;
    // Atomic because the factory raises it while the session runs and the test thread reads it.
    std::atomic<int> sourcesMade{0};
    std::shared_ptr<ScriptedReceiver> receiver;
    std::shared_ptr<HostSession> session;
    // The session's state callback pushes into this inbox. As the last member it is destroyed
    // first, so the session must already be gone, which finish() ensures in TearDown.
    test::Inbox<HostSessionState> states;
};

// The sizes expected in the tests derive from these facts: a 640 × 360 screen at 30 frames per
// second gives a stream of 640 × 360 when nothing limits it, and 320 × 180 when the display may be
// only 320 wide.
ScriptedReceiver::Script smallScreen(ScriptedReceiver::Pairing pairing) {
    ScriptedReceiver::Script script;
    script.pairing = pairing;
    script.info = core::ReceiverInfo{640, 360, 1, 30};
    script.info->supportsInput = true;
    return script;
}

TEST_F(HostSessionLoopback, FirstPairingShowsTheSameCodeOnBothSidesThenStreamsAKeyframeFirst) {
    connect(smallScreen(ScriptedReceiver::Pairing::accept));
    auto awaiting = states.popUntil([](const HostSessionState& s) {
        return std::holds_alternative<HostSessionState::AwaitingApproval>(s.value);
    });
    ASSERT_TRUE(awaiting);
    const auto code = std::get<HostSessionState::AwaitingApproval>(awaiting->value).code;
    EXPECT_EQ(code.size(), 6u);
    // value_or turns a code the receiver never got into an empty string, so the comparison fails
    // instead of throwing.
    EXPECT_EQ(code, receiver->pairingCode.value_or(""));
    // next() skips nothing, so these two lines also prove that no other state comes between the
    // approval and the stream.
    EXPECT_EQ(next()->name(), "starting");
    EXPECT_EQ(next()->name(), "streaming");
    const auto key = receiver->identity().identityKey();
    // Nothing in this test put the key into the store beforehand, so finding it there shows that
    // the accepted pairing saved it.
    EXPECT_TRUE(trust->isTrusted(Bytes(key.begin(), key.end())));

    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.decodedFrames >= 5; }));
    // A copy, because frames keep arriving while the loop below walks the list.
    auto frames = receiver->framesCopy();
    EXPECT_TRUE(frames.front().isKeyframe);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].frameNumber, frames[i - 1].frameNumber);
        EXPECT_GT(frames[i].captureNanos, frames[i - 1].captureNanos);
    }
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return !r.streamStarts.empty(); }));
    const auto start = receiver->streamStartsCopy().front();
    EXPECT_EQ(start.codec, core::VideoCodec::h264);
    EXPECT_EQ(start.width, 640);
    EXPECT_EQ(start.height, 360);
    EXPECT_EQ(start.fps, 30);
    // The session was made with auto_, but the receiver must be told the profile that was actually
    // chosen.
    EXPECT_NE(start.profile, core::QualityProfile::auto_);
    // The display is leased under the id of the target, while its serial number is hashed from the
    // device id the receiver itself reports. The two ids are different strings here, so mixing
    // them up would show.
    EXPECT_EQ(displays->requests().front().first, "R-1");
    EXPECT_EQ(displays->requests().front().second.serialNumber,
              HostSession::fnv1a32(receiver->identity().deviceID()));
    mainQueue->sync([&] { EXPECT_EQ(session->peerName(), "Tablette"); });
}

TEST_F(HostSessionLoopback, ATrustedReceiverStreamsWithoutACodeAndKeyframesComeOnRequest) {
    // Started before connect() because trustReceiver() needs its identity key; connect() then
    // keeps this receiver.
    receiver = ScriptedReceiver::start(smallScreen(ScriptedReceiver::Pairing::trusted), folder / "receiver");
    trustReceiver();
    connect({});
    // The first state is already "starting": a session that asked for approval would report that
    // state first and fail here.
    EXPECT_EQ(next()->name(), "starting");
    EXPECT_EQ(next()->name(), "streaming");
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.frames.size() >= 10; }));
    // Requests every 30 ms: keyframes come at most once per 100 ms, each within three frames.
    std::size_t mark = 0;
    {
        // The predicate returns true at once. The call serves only to read the frame count in the
        // place where the receiver's own data may be looked at.
        receiver->waitFor([&](ScriptedReceiver& r) {
            mark = r.frames.size();
            return true;
        });
    }
    receiver->send(MessageType::requestKeyframe, {});
    ASSERT_TRUE(receiver->waitFor([&](ScriptedReceiver& r) { return r.frames.size() >= mark + 3; }));
    auto frames = receiver->framesCopy();
    bool keyframe = false;
    // With a mark of 10, one of the frames 10, 11 and 12 has to be a keyframe. The count runs from
    // the mark, so frames already under way when the request goes out use up part of the three.
    // Ten frames were awaited first, so the opening keyframe cannot satisfy this.
    for (std::size_t i = mark; i < mark + 3; ++i) keyframe = keyframe || frames[i].isKeyframe;
    EXPECT_TRUE(keyframe);
}

// The receiver's probe batches join the host's time line under the receiver's name; a batch that does
// not decode changes nothing and the session goes on.
TEST_F(HostSessionLoopback, AReceiversProbeBatchIsMergedUnderItsName) {
    receiver = ScriptedReceiver::start(smallScreen(ScriptedReceiver::Pairing::trusted), folder / "receiver");
    trustReceiver();
    connect({});
    waitStreaming();
    core::Probe peer;
    peer.event("dec", "first", core::Probe::Values{{"ms", 4}});
    // Two bytes of JSON that break off inside a string. They go out before the good batch, so the
    // merged event below also shows that the session kept reading after them.
    receiver->send(MessageType::probe, Bytes{'{', '"'});
    receiver->send(MessageType::probe, core::ProbeCoding::encode(*peer.exportBatch(3000)));
    std::optional<core::Probe::Event> merged;
    // The merge happens outside this thread and gives no signal, so the snapshot is polled for up
    // to 5 s.
    for (int i = 0; i < 500 && !merged; ++i) {
        for (const auto& e : probe->snapshot().events)
            if (e.cat == "dec" && e.name == "first") merged = e;
        if (!merged) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->src, "Tablette");
    EXPECT_EQ(merged->v->at("ms"), 4);
    // Waiting for one frame more than now shows that the stream itself still runs, not just that
    // the state still says so.
    const auto framesBefore = receiver->framesCopy().size();
    ASSERT_TRUE(receiver->waitFor([&](ScriptedReceiver& r) { return r.frames.size() > framesBefore; }));
    EXPECT_TRUE(session->state().isStreaming());
}

TEST_F(HostSessionLoopback, TrustRulesEndTheSessionWithTheirText) {
    struct Case {
        const char* name;
        bool requireTrusted;
        bool knownDevice;
        const char* text;
    };
    const Case cases[] = {
        {"unknown receiver, trusted peers only", true, false,
         "«\u00a0Tablette\u00a0» n’est pas appairé avec cet ordinateur : connectez-le une première fois "
         "vous-même."},
        {"known device id with a new key", false, true,
         "«\u00a0Tablette\u00a0» ne présente plus la même identité. Si vous l’avez réinstallé, oubliez les "
         "appareils "
         "appairés dans Réglages, puis reconnectez-le."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store belongs to the fixture and outlives each round, so what one case stored must
        // not reach the next.
        trust->removeAll();
        // The id matches the session's target, but 32 bytes of 7 are not the receiver's key. That
        // is how a device looks when its identity has changed.
        if (c.knownDevice) trust->trust({"R-1", "Tablette", Bytes(32, 7), 0});
        connect(smallScreen(ScriptedReceiver::Pairing::manual),
                [&](HostSession& s) { s.requiresTrustedPeer = c.requireTrusted; });
        auto ended = waitEnded();
        EXPECT_EQ(ended.reason, c.text);
        EXPECT_TRUE(ended.isError);
        mainQueue->sync([&] { EXPECT_TRUE(session->wasRefused()); });
        // The receiver is told the same text that the host shows.
        EXPECT_TRUE(receiver->waitFor([&](ScriptedReceiver& r) { return r.byeReason == c.text; }));
        // Also clears the receiver, without which the next connect() would reuse the old one and
        // ignore the new script.
        finish();
    }
}

TEST_F(HostSessionLoopback, TheEndTable) {
    // A null `act` means that the session ends by itself before streaming. A `reason` with a bar
    // lists alternatives, and a missing one means that the host shows no text. `releaseAfter` is
    // the delay passed on with the display's release: 15 after an error, 0 after an orderly end.
    struct Case {
        const char* name;
        ScriptedReceiver::Pairing pairing;
        std::function<void(HostSessionLoopback&)> act;
        std::optional<std::string> reason;
        bool isError;
        std::optional<std::string> byeToReceiver;
        double releaseAfter;
    };
    const Case cases[] = {
        {"declined pairing", ScriptedReceiver::Pairing::decline, nullptr, "Connexion refusée sur l’autre Mac",
         true, std::nullopt, 15},
        {"receiver's bye", ScriptedReceiver::Pairing::trusted,
         [](HostSessionLoopback& t) { t.receiver->sendBye("Au revoir"); }, "Au revoir", false, std::nullopt,
         0},
        {"unreadable bye", ScriptedReceiver::Pairing::trusted,
         [](HostSessionLoopback& t) { t.receiver->send(MessageType::bye, {}); },
         "L’autre Mac a mis fin à la session", false, std::nullopt, 0},
        // A reset (frames were still unread) or an orderly end of stream, whichever the socket saw.
        {"receiver aborts", ScriptedReceiver::Pairing::trusted,
         [](HostSessionLoopback& t) { t.receiver->abort(); }, "Connexion fermée|Connexion perdue", true,
         std::nullopt, 15},
        {"host stops", ScriptedReceiver::Pairing::trusted, [](HostSessionLoopback& t) { t.session->stop(); },
         std::nullopt, false, "Session terminée", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per case, so that the release count below starts from zero.
        displays = std::make_shared<test::FakeSessionDisplays>();
        connect(smallScreen(c.pairing));
        if (c.act) {
            waitStreaming();
            c.act(*this);
        }
        auto ended = waitEnded();
        if (c.reason && c.reason->find('|') != std::string::npos) {
            // The actual reason has to occur within the joined alternatives: "Connexion perdue" is
            // found in "Connexion fermée|Connexion perdue" and passes.
            ASSERT_TRUE(ended.reason);
            EXPECT_NE(c.reason->find(*ended.reason), std::string::npos) << *ended.reason;
        } else {
            EXPECT_EQ(ended.reason, c.reason);
        }
        EXPECT_EQ(ended.isError, c.isError);
        // The receiver has to be closed before byeReason is read, since a bye may still be on its
        // way until then.
        EXPECT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.closed; }));
        EXPECT_EQ(receiver->byeReason, c.byeToReceiver);
        mainQueue->sync([] {});  // the release is posted before the final state
        // Releases are compared only for the cases that reached streaming; the delay in the
        // declined row is not checked.
        if (c.act) {
            ASSERT_EQ(displays->releases().size(), 1u);
            EXPECT_EQ(displays->releases()[0].after, c.releaseAfter);
        }
        mainQueue->sync([&] {
            // The case name serves as data: the two names containing "bye" are the ones expected
            // to count as ended by the receiver. Renaming a case can therefore change what is
            // checked.
            EXPECT_EQ(session->endedByReceiver(), std::string(c.name).find("bye") != std::string::npos);
            EXPECT_EQ(session->wasRefused(), c.pairing == ScriptedReceiver::Pairing::decline);
        });
        // A second end changes nothing.
        session->stop();
        session->stopNow();
        EXPECT_FALSE(states.pop(100ms).has_value());
        finish();
    }
}

// The display is planned within what the host's screen takes; a display it can never show ends the
// session for good, with the text that says so.
TEST_F(HostSessionLoopback, DisplaysArePlannedWithinTheScreenAndATooLargeOneEndsForGood) {
    // Only the width limits here: 640 × 360 has to be halved to reach 320, which gives 320 × 180,
    // far below the height limit of 1000.
    displays->limit = host::DisplaySizeLimit{320, 1000};
    connect(smallScreen(ScriptedReceiver::Pairing::trusted));
    waitStreaming();
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.streamStarts.size() == 1; }));
    EXPECT_EQ(receiver->streamStartsCopy()[0].width, 320);
    EXPECT_EQ(receiver->streamStartsCopy()[0].height, 180);
    ASSERT_EQ(displays->requests().size(), 1u);
    EXPECT_EQ(displays->requests()[0].second.pixelWidth, 320);
    mainQueue->sync([&] { EXPECT_FALSE(session->endedForGood()); });
    finish();
    // Empties the inbox, because finish() ended the first session and waitEnded() below would
    // otherwise take that old end for the new one.
    while (states.pop(0ms)) {
    }

    const std::string text =
        "Le bureau de cet ordinateur ne peut pas s’étendre sur un écran virtuel de 640 × 360 pixels.";
    // The text and the error flag are the same for both values; only endedForGood() follows the
    // flag of the lease error.
    for (bool permanent : {true, false}) {
        SCOPED_TRACE(permanent);
        displays = std::make_shared<test::FakeSessionDisplays>();
        displays->failure = host::DisplayLeaseError{text, permanent};
        connect(smallScreen(ScriptedReceiver::Pairing::trusted));
        const auto ended = waitEnded();
        EXPECT_EQ(ended.reason, text);
        EXPECT_TRUE(ended.isError);
        mainQueue->sync([&] { EXPECT_EQ(session->endedForGood(), permanent); });
        finish();
    }
}

TEST_F(HostSessionLoopback, RepeatedFactsChangeNothingAndChangingFactsRestartOncePerSecond) {
    auto script = smallScreen(ScriptedReceiver::Pairing::trusted);
    connect(script);
    waitStreaming();
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.streamStarts.size() == 1; }));
    receiver->sendJSON(MessageType::receiverInfo, *script.info);  // the same facts
    // Three different facts in quick succession: one restart at once or at the end of the second, with
    // the newest facts.
    for (int i = 0; i < 3; ++i) {
        auto info = *script.info;
        info.forwardsKeyboard = i % 2 == 0;
        // The three sizes are 320 × 180, 384 × 216 and 448 × 252. The last is the newest, so the
        // stream has to settle on 448 × 252.
        info.pixelWidth = 320 + 64 * i;
        info.pixelHeight = 180 + 36 * i;
        receiver->sendJSON(MessageType::receiverInfo, info);
    }
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.streamStarts.size() >= 2; }));
    // A third start may or may not come, depending on whether the first change was acted on at
    // once, so the result is ignored.
    receiver->waitFor([](ScriptedReceiver& r) { return r.streamStarts.size() >= 3; }, 1500ms);
    ASSERT_TRUE(
        receiver->waitFor([](ScriptedReceiver& r) { return r.streamStarts.back().width == 448; }, 3s));
    // At most three: the first start, one restart at once and one at the end of the second. The
    // repeated facts must not add another.
    EXPECT_LE(receiver->streamStartsCopy().size(), 3u);
    EXPECT_EQ(receiver->streamStartsCopy().back().height, 252);
}

TEST_F(HostSessionLoopback, AModeThatDidNotTakeIsRepairedOnItsScheduleThenTheStreamRestartsOnce) {
    mainLoop = std::make_shared<platform::TestLoop>();
    auto display = std::make_shared<test::FakeSessionDisplay>();
    display->width = 800;  // not the planned 640x360 yet
    display->height = 600;
    display->modeApplied = false;
    // The answers are used in turn, so the first two repair attempts fail and the third takes.
    display->reconfigureAnswers = {false, false, true};
    displays->fixed = display;
    connect(smallScreen(ScriptedReceiver::Pairing::trusted));
    // Runs the main queue until `done`, as the application's event loop would.
    auto pump = [&](auto done) {
        // Network work reaches the main queue in real time, so the loop alternates between running
        // what is queued and sleeping 5 ms, for about 10 s at most. It does not advance the loop's
        // clock, so timers stay under the test's control.
        for (int i = 0; i < 2000; ++i) {
            mainLoop->runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    ASSERT_TRUE(pump([&] { return receiver->countNow(MessageType::streamStart) == 1; }));
    // The scale is the smaller of 640/800 = 0.8 and 360/600 = 0.6, so 800 × 600 becomes 480 × 360.
    EXPECT_EQ(receiver->streamStartsCopy()[0].width, 480);  // 800x600 scaled into 640x360
    EXPECT_EQ(receiver->streamStartsCopy()[0].height, 360);
    ASSERT_TRUE(pump([&] { return session->state().isStreaming(); }));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Each step of 2 s must bring exactly one more attempt, neither none nor two.
        mainLoop->advance(2s);
        mainLoop->runUntilIdle();
        EXPECT_EQ(display->reconfigured.size(), static_cast<std::size_t>(attempt));
    }
    ASSERT_TRUE(pump([&] { return receiver->countNow(MessageType::streamStart) == 2; }));
    EXPECT_EQ(receiver->streamStartsCopy()[1].width, 640);
    EXPECT_EQ(receiver->streamStartsCopy()[1].height, 360);
    int repaired = 0;
    for (const auto& e : probe->snapshot().events)
        if (e.cat == "display" && e.name == "repaired") {
            ++repaired;
            EXPECT_EQ(e.v->at("attempt"), 3);
        }
    EXPECT_EQ(repaired, 1);
    // Once the mode has taken, the repair schedule has to stop: a further minute brings no fourth
    // attempt.
    mainLoop->advance(60s);
    mainLoop->runUntilIdle();
    EXPECT_EQ(display->reconfigured.size(), 3u);
    finish();
    mainLoop->runUntilIdle();
}

// Another client sets a different mode on the streamed display: the session puts its mode back when it
// takes, else restarts the stream at the display's new size with its shape kept; it never ends.
TEST_F(HostSessionLoopback, AResizedDisplayGetsItsModeBackOrTheStreamRestartsAtItsShape) {
    for (bool repairs : {true, false}) {
        SCOPED_TRACE(repairs);
        mainLoop = std::make_shared<platform::TestLoop>();
        displays = std::make_shared<test::FakeSessionDisplays>();
        auto display = std::make_shared<test::FakeSessionDisplay>();
        // The display already has the planned size, so no repair is due until the test changes it
        // below.
        display->width = 640;
        display->height = 360;
        displays->fixed = display;
        // The first source ends by itself and the restart has to ask for another. Separate objects
        // let back() name the running one and let the test count them.
        freshSources = true;
        madeSources.clear();
        while (states.pop(0ms)) {
        }
        connect(smallScreen(ScriptedReceiver::Pairing::trusted));
        auto pump = [&](auto done) {
            for (int i = 0; i < 2000; ++i) {
                mainLoop->runUntilIdle();
                if (done()) return true;
                std::this_thread::sleep_for(5ms);
            }
            return false;
        };
        // Both conditions are needed: the state is the host's and the message is seen by the
        // receiver, so either can come first.
        ASSERT_TRUE(pump([&] {
            return session->state().isStreaming() && receiver->countNow(MessageType::streamStart) == 1;
        }));

        display->width = 800;
        display->height = 600;
        display->modeApplied = false;
        // The single answer decides the case: true puts 640 × 360 back, false leaves the display
        // at 800 × 600.
        display->reconfigureAnswers = {repairs};
        madeSources.back()->stopBySelf(SourceError{false, "La taille de l’écran capturé a changé.", true});
        ASSERT_TRUE(pump([&] { return receiver->countNow(MessageType::streamStart) == 2; }));
        ASSERT_EQ(display->reconfigured.size(), 1u);
        EXPECT_EQ(display->reconfigured[0].pixelWidth, 640);
        // Without the repair, 800 × 600 is fitted into 640 × 360 at a scale of 0.6, so the width
        // is 480. The height is 360 in both cases.
        EXPECT_EQ(receiver->streamStartsCopy()[1].width, repairs ? 640 : 480);
        EXPECT_EQ(receiver->streamStartsCopy()[1].height, 360);
        EXPECT_EQ(madeSources.size(), 2u);
        EXPECT_FALSE(session->state().isEnded());
        EXPECT_FALSE(states.popUntil([](const HostSessionState& s) { return s.isEnded(); }, 100ms));
        finish();
        mainLoop->runUntilIdle();
    }
}

TEST_F(HostSessionLoopback, InputIsGatedByTheSettingAndByPairing) {
    // Atomic because the session asks for the setting while the test thread changes it.
    std::atomic<bool> allowed{true};
    test::Inbox<core::InputEvent> seen;
    connect(smallScreen(ScriptedReceiver::Pairing::trusted), [&](HostSession& s) {
        s.allowsInput = [&] { return allowed.load(); };
        s.onInputEvent = [&](const core::InputEvent& e) { seen.push(e); };
    });
    waitStreaming();
    auto key = core::InputEvent::keyEvent(core::InputEvent::Kind::keyDown, 12, 0);
    receiver->sendJSON(MessageType::input, key);
    ASSERT_TRUE(seen.pop());
    // Returns the count after waiting up to 2 s, so that a failed check shows the real number. It
    // stops as soon as `n` is reached.
    auto waitReleases = [&](int n) {
        for (int i = 0; i < 400 && injector->releases() < n; ++i) std::this_thread::sleep_for(5ms);
        return injector->releases();
    };
    allowed = false;
    receiver->sendJSON(MessageType::input, key);
    EXPECT_EQ(waitReleases(1), 1);  // held input is let go instead
    receiver->sendJSON(MessageType::input, key);
    EXPECT_EQ(waitReleases(2), 2);
    allowed = true;
    receiver->sendJSON(MessageType::input, key);
    ASSERT_TRUE(seen.pop());
    for (int i = 0; i < 400 && injector->injected().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    // Four keys were sent, but only the first and the last while input was allowed. Exactly two
    // injections show that the refused keys were dropped, not kept for later.
    EXPECT_EQ(injector->injected().size(), 2u);
    EXPECT_NE(injector->displayID(), 0u);
}

TEST_F(HostSessionLoopback, AReceiverThatSkipsPairingNeverGetsTheScreenNorTheInput) {
    test::Inbox<core::InputEvent> seen;
    connect(smallScreen(ScriptedReceiver::Pairing::skip),
            [&](HostSession& s) { s.onInputEvent = [&](const core::InputEvent& e) { seen.push(e); }; });
    // Waits until the receiver knows its host, so the input below is sent over a link that exists.
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.host.has_value(); }));
    receiver->sendJSON(MessageType::input, core::InputEvent{});
    EXPECT_FALSE(seen.pop(300ms));
    EXPECT_EQ(receiver->countNow(MessageType::streamStart), 0);
    // The gate has to hold before anything is made: no source, and below it no display lease
    // either.
    EXPECT_EQ(sourcesMade.load(), 0);
    EXPECT_TRUE(displays->requests().empty());
}

TEST_F(HostSessionLoopback, AnEndDuringTheStartLeavesNothingRunning) {
    fakeSource = std::make_shared<test::FakeSessionSource>();
    fakeSource->completeStart = false;  // capture is still starting when the end comes
    connect(smallScreen(ScriptedReceiver::Pairing::trusted));
    EXPECT_EQ(next()->name(), "starting");
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return !r.streamStarts.empty(); }));
    // The receiver can see the stream start before the source is asked to start, so this waits up
    // to 1 s for that call. The end then falls between the request and its completion.
    for (int i = 0; i < 200 && fakeSource->starts == 0; ++i) std::this_thread::sleep_for(5ms);
    session->stopNow();
    // Checked with no wait, so stopNow() must have stopped the capture by the time it returns.
    EXPECT_GE(fakeSource->stops.load(), 1);
    // With the handler gone, a source that stops later cannot call back into the ended session.
    EXPECT_FALSE(fakeSource->hasStopHandler());
    fakeSource->finishStart();  // capture reports started after the end
    auto ended = waitEnded();
    EXPECT_FALSE(ended.isError);
    receiver->waitFor([](ScriptedReceiver& r) { return r.closed; });
    // No timer runs: no pings reach the receiver.
    EXPECT_EQ(receiver->countNow(MessageType::ping), 0);
    EXPECT_FALSE(states.pop(100ms).has_value());
}

TEST_F(HostSessionLoopback, AnEndWhileTheDisplayIsBeingMadeStartsNoEncoderNorCapture) {
    // The display lease blocks the main queue (as making a display does) until the test lets it go.
    struct SlowDisplays : test::FakeSessionDisplays {
        std::promise<void> entered, proceed;
        // Must be declared after `proceed`, from which it is initialised.
        std::shared_future<void> go = proceed.get_future().share();
        tl::expected<std::shared_ptr<SessionDisplay>, DisplayLeaseError> acquire(
            const std::string& key, const SessionDisplayRequest& request) override {
            // A promise can be set only once, so a second lease in this test would throw here.
            entered.set_value();
            go.wait();
            return test::FakeSessionDisplays::acquire(key, request);
        }
    };
    auto slow = std::make_shared<SlowDisplays>();
    displays = slow;
    connect(smallScreen(ScriptedReceiver::Pairing::trusted));
    slow->entered.get_future().wait();
    // The main queue is blocked inside acquire() and is let go only by the next line. stopNow()
    // must therefore return without waiting for that queue, or the test would hang.
    session->stopNow();
    slow->proceed.set_value();
    waitEnded();
    // Waits for the work queued so far on the main queue, so the rest of the interrupted start has
    // had its chance to make a source before the counts are read.
    mainQueue->sync([] {});
    EXPECT_EQ(sourcesMade.load(), 0);
    EXPECT_EQ(receiver->countNow(MessageType::streamStart), 0);
}

TEST(HostSessionRules, StreamSize) {
    struct Case {
        const char* name;
        std::int64_t planW, planH, streamW, streamH;
        bool extends;
        std::int64_t displayW, displayH, wantW, wantH;
    };
    // Second row: 2880 × 1800 into 2048 × 1536 scales by 2048/2880, about 0.711, which gives 2048
    // × 1280. Third row: a display smaller than the planned stream keeps its 1280 × 720 and is not
    // enlarged. Last row: half of 2000 × 4 is 1000 × 2.
    const Case cases[] = {
        {"virtual display at the planned size", 2732, 2048, 2048, 1536, true, 2732, 2048, 2048, 1536},
        {"mirrored main display", 2048, 1536, 2048, 1536, false, 2880, 1800, 2048, 1280},
        {"virtual display not yet resized", 1920, 1080, 1920, 1080, true, 1280, 720, 1280, 720},
        {"a side below 3 gives 2", 2000, 2, 1000, 2, false, 2000, 4, 1000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::StreamPlan plan;
        plan.pixelWidth = c.planW;
        plan.pixelHeight = c.planH;
        plan.streamWidth = c.streamW;
        plan.streamHeight = c.streamH;
        EXPECT_EQ(HostSession::streamSize(plan, c.extends, c.displayW, c.displayH),
                  std::pair(c.wantW, c.wantH));
    }
}

TEST(HostSessionRules, SerialNumbersHashTheDeviceId) {
    // With no bytes to mix in, the result is the start value of 32-bit FNV-1a. The fixed values
    // matter because a changed hash would give a known device another display serial number.
    EXPECT_EQ(HostSession::fnv1a32(""), 2166136261u);
    EXPECT_EQ(HostSession::fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(HostSession::fnv1a32("foobar"), 0xBF9CF968u);
}

TEST(HostSessionRules, TrustCheck) {
    auto folder = freshFolder("trust");
    core::TrustStore store(folder, core::TrustStore::hostFileName);
    store.trust({"OLD", "Ancien", Bytes(32, 1), 0});
    core::HelloMessage hello;
    hello.name = "Tablette";
    hello.deviceID = "NEW";
    hello.identityKey = Bytes(32, 2);
    // Neither the listed id, the reported id nor the key is in the store, and trust is not
    // required, so there is nothing to object to.
    EXPECT_EQ(HostSession::trustProblem(hello, "LISTED", store, false), std::nullopt);  // first time
    EXPECT_TRUE(HostSession::trustProblem(hello, "LISTED", store, true)->find("n’est pas appairé") !=
                std::string::npos);
    // Here the id under which the receiver is listed is known, but with another key; the unknown
    // id in the hello does not excuse that.
    EXPECT_TRUE(HostSession::trustProblem(hello, "OLD", store, false)->find("ne présente plus") !=
                std::string::npos);
    // Now the id in the hello is the known one. Either id is enough to reveal a changed key.
    hello.deviceID = "OLD";
    EXPECT_TRUE(HostSession::trustProblem(hello, "LISTED", store, false)->find("ne présente plus") !=
                std::string::npos);
    hello.identityKey = Bytes(32, 1);
    // A stored key settles it, even with trust required and an unknown listed id.
    EXPECT_EQ(HostSession::trustProblem(hello, "X", store, true), std::nullopt);  // the key is trusted
    std::filesystem::remove_all(folder);
}

}  // namespace
