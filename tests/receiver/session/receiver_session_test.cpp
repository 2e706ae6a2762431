#include "receiver/session/receiver_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "core/link/network_parameters.h"
#include "core/link/secure_handshake.h"
#include "core/probe/probe_coding.h"
#include "core/video/video_encoder.h"
#include "core/wire/message_coding.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_decompression_session.h"
#include "platform/net/listener.h"
#include "platform/queue/test_loop.h"
#include "support/codec_pattern.h"
#include "support/inbox.h"
#include "support/log_capture.h"

namespace lumi::receiver {
namespace {

using namespace std::chrono_literals;
using core::MessageCoding;
using core::MessageType;
using core::PeerLink;
using core::VideoCodec;

// A short real stream from the project's encoder: a keyframe, then deltas.
std::vector<core::EncodedVideoFrame> encodeStream(VideoCodec codec, int width, int height, int count) {
    std::vector<core::EncodedVideoFrame> frames;
    auto encoder = core::VideoEncoder::make({codec, width, height, 30, 1'000'000});
    EXPECT_TRUE(encoder);
    if (!encoder) return frames;
    std::mutex mutex;
    std::condition_variable changed;
    (*encoder)->onEncoded = [&](const core::EncodedVideoFrame& frame) {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        changed.notify_all();
    };
    auto pool = platform::PixelBufferPool::make(width, height, 0);
    for (int i = 0; i < count; ++i) {
        auto buffer = pool->create();
        test::fillMovingPattern(*buffer, i * 5);
        (*encoder)->encode(buffer, i, platform::monotonicNanos(), false);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return frames.size() == std::size_t(i + 1); }));
    }
    (*encoder)->invalidate();
    return frames;
}

const std::vector<core::EncodedVideoFrame>& stream(VideoCodec codec) {
    static const auto h264 = encodeStream(VideoCodec::h264, 320, 240, 6);
    static const auto hevc = encodeStream(VideoCodec::hevc, 320, 240, 6);
    return codec == VideoCodec::h264 ? h264 : hevc;
}

// A decompression session that holds every decode until the test lets it go.
class GatedDecompressionSession : public test::FakeDecompressionSession {
  public:
    std::counting_semaphore<64> gate{0};
    std::atomic<int> entered{0};
    platform::CodecStatus decodeFrame(const platform::SampleBuffer& sample,
                                      const OutputHandler& handler) override {
        ++entered;
        gate.acquire();
        return FakeDecompressionSession::decodeFrame(sample, handler);
    }
};

core::StreamStartMessage streamStart(VideoCodec codec, int width = 320, int height = 240) {
    core::StreamStartMessage start;
    start.codec = codec;
    start.width = width;
    start.height = height;
    start.fps = 30;
    return start;
}

// One receiver session over loopback and a scripted host on its own link and identity.
class ReceiverSessionTest : public ::testing::Test {
  protected:
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    void SetUp() override { loop->clock().set(0); }

    void TearDown() override {
        // The session reports from its queues, possibly while the fixture goes: close the gate first.
        {
            std::lock_guard lock(gate->mutex);
            gate->open = false;
        }
        if (hostLink) hostQueue->sync([&] { hostLink->close(); });
        if (listener) listener->cancel();
        session.reset();
    }

    // A listener on a free local port; what it accepts goes to `accepted`.
    std::optional<std::uint16_t> listen() {
        listener = platform::Listener::make("127.0.0.1", 0, core::NetworkParameters::make());
        test::Inbox<std::uint16_t> port;
        listener->setStateHandler([&port](const platform::Listener::State& s) {
            if (auto* r = std::get_if<platform::Listener::Ready>(&s)) port.push(r->port);
        });
        listener->setNewConnectionHandler(
            [this](std::shared_ptr<platform::Connection> c) { accepted.push(c); });
        listener->start(listenerQueue);
        return port.pop();
    }

    // A session on an accepted connection, timed by `timers` and told no screen size; its end goes to
    // `ended`, which the callback keeps alive: the session may still end (its peer closing) after the
    // case that made it is over.
    std::shared_ptr<ReceiverSession> sessionOn(
        const std::shared_ptr<platform::Connection>& connection,
        const std::shared_ptr<platform::TestLoop>& timers,
        const std::shared_ptr<test::Inbox<ReceiverSession::Event>>& ended) {
        ReceiverSession::Environment environment;
        environment.clock = &timers->clock();
        environment.timers = timers;
        environment.probe = &probe;
        auto s = ReceiverSession::make(connection, receiverIdentity, trust, "Récepteur", {}, environment);
        s->onEvent = [ended](const ReceiverSession::Event& e) {
            if (std::holds_alternative<ReceiverSession::Ended>(e)) ended->push(e);
        };
        return s;
    }

    void connect(platform::DecompressionSessionFactory factory = platform::createDecompressionSession) {
        auto p = listen();
        ASSERT_TRUE(p);

        ReceiverSession::Environment environment;
        environment.clock = &loop->clock();
        environment.timers = loop;
        environment.probe = &probe;
        environment.decoderFactory = std::move(factory);
        hostQueue->sync([&] {
            hostLink =
                PeerLink::make(platform::Connection::make("127.0.0.1", *p, core::NetworkParameters::make()),
                               core::DeviceRole::host, hostIdentity, "Hôte de test", hostQueue);
            hostLink->setOnEvent([this](const PeerLink::Event& e) { hostEvents.push(e); });
            hostLink->start(10);
        });
        auto connection = accepted.pop();
        ASSERT_TRUE(connection);
        session = ReceiverSession::make(
            *connection, receiverIdentity, trust, "Récepteur",
            [] {
                core::ReceiverInfo info;
                info.pixelWidth = 1920;
                info.pixelHeight = 1080;
                return info;
            },
            environment);
        session->onEvent = [this, gate = gate](const ReceiverSession::Event& e) {
            std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
            if (std::holds_alternative<ReceiverSession::Frame>(e))
                ++framesOut;
            else
                events.push(e);
            // The owner takes the host, as the controller does for a host it serves.
            if (std::holds_alternative<ReceiverSession::Authenticated>(e) && admitOnAuthentication)
                session->admit();
        };
        session->start();
        auto authenticated = hostEvents.pop();
        ASSERT_TRUE(authenticated && std::holds_alternative<PeerLink::Authenticated>(*authenticated));
        hostCode = std::get<PeerLink::Authenticated>(*authenticated).pairingCode;
    }

    Bytes hostKey() const {
        const auto raw = hostIdentity->identityKey();
        return Bytes(raw.begin(), raw.end());
    }
    void trustHost() { trust->trust(core::TrustedPeer{"HOST", "Hôte de test", hostKey(), 0}); }

    // A trusted host connected to a session that decodes with `decoder`, an H.264 stream of 16 x 16
    // started.
    void startStreamInto(platform::DecompressionSessionRef decoder) {
        trustHost();
        ASSERT_NO_FATAL_FAILURE(
            connect([decoder](const std::shared_ptr<const platform::FormatDescription>&,
                              const platform::DecoderSpecification&)
                        -> tl::expected<platform::DecompressionSessionRef, platform::CodecStatus> {
                return decoder;
            }));
        sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264, 16, 16));
    }

    // The next message of `type` the host receives (others before it are dropped).
    std::optional<PeerLink::Message> hostMessage(MessageType type, std::chrono::milliseconds timeout = 5s) {
        auto e = hostEvents.popUntil(
            [&](const PeerLink::Event& ev) {
                auto* m = std::get_if<PeerLink::Message>(&ev);
                return m && m->type == type;
            },
            timeout);
        if (!e) return std::nullopt;
        return std::get<PeerLink::Message>(*e);
    }
    PeerLink::Message nextHostMessage() {
        auto e = hostEvents.pop();
        EXPECT_TRUE(e && std::holds_alternative<PeerLink::Message>(*e));
        return e && std::holds_alternative<PeerLink::Message>(*e) ? std::get<PeerLink::Message>(*e)
                                                                  : PeerLink::Message{};
    }
    template <class T>
    std::optional<T> sessionEvent() {
        auto e =
            events.popUntil([](const ReceiverSession::Event& ev) { return std::holds_alternative<T>(ev); });
        if (!e) return std::nullopt;
        return std::get<T>(*e);
    }

    void send(MessageType type, const Bytes& payload) { hostLink->send(type, payload); }
    template <class M>
    void sendJSON(MessageType type, const M& message) {
        hostLink->sendJSON(type, message);
    }
    // Waits until the session's queue has handled everything sent so far: a ping's pong comes after it.
    void roundTrip() {
        Bytes marker = MessageCoding::encode(core::PingMessage{++pingCounter});
        send(MessageType::ping, marker);
        auto pong = hostMessage(MessageType::pong);
        ASSERT_TRUE(pong);
        ASSERT_EQ(pong->payload, marker);
    }
    // Fires the one-second timer and returns the statistics the host got for it.
    core::ReceiverStatsMessage statsAfterOneSecond() {
        loop->advance(1s);
        auto m = hostMessage(MessageType::receiverStats);
        EXPECT_TRUE(m);
        if (!m) return {};
        auto stats = MessageCoding::decode<core::ReceiverStatsMessage>(m->payload);
        EXPECT_TRUE(stats);
        return stats ? *stats : core::ReceiverStatsMessage{};
    }
    void waitForFrames(int n) {
        for (int i = 0; i < 500 && framesOut.load() < n; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(framesOut.load(), n);
    }

    test::FakeAppFolder folder;
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    core::Probe probe{&loop->clock()};
    std::shared_ptr<core::TrustStore> trust =
        std::make_shared<core::TrustStore>(folder.path(), core::TrustStore::receiverFileName);
    std::shared_ptr<const core::DeviceIdentity> hostIdentity = core::DeviceIdentity::makeEphemeral();
    std::shared_ptr<const core::DeviceIdentity> receiverIdentity = core::DeviceIdentity::makeEphemeral();
    std::shared_ptr<platform::SerialQueue> listenerQueue = platform::SerialQueue::make("test.listener");
    std::shared_ptr<platform::SerialQueue> hostQueue = platform::SerialQueue::make("test.host");
    test::Inbox<std::shared_ptr<platform::Connection>> accepted;
    std::shared_ptr<platform::Listener> listener;
    std::shared_ptr<PeerLink> hostLink;
    test::Inbox<PeerLink::Event> hostEvents;
    test::Inbox<ReceiverSession::Event> events;
    std::atomic<int> framesOut{0};
    std::shared_ptr<ReceiverSession> session;
    std::string hostCode;
    std::uint64_t pingCounter = 0;
    bool admitOnAuthentication = true;
};

TEST_F(ReceiverSessionTest, TrustedHostIsPairedAtOnceGetsInfoAndItsPingsEchoedAndItsByeEndsTheSession) {
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    auto result = nextHostMessage();
    ASSERT_EQ(result.type, MessageType::pairingResult) << "no pairing request for a trusted host";
    EXPECT_TRUE(MessageCoding::decode<core::PairingResultMessage>(result.payload)->accepted);
    auto info = nextHostMessage();
    ASSERT_EQ(info.type, MessageType::receiverInfo);
    auto decoded = MessageCoding::decode<core::ReceiverInfo>(info.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth, 1920);
    EXPECT_EQ(decoded->link, "loopback");
    EXPECT_TRUE(sessionEvent<ReceiverSession::Authenticated>());
    EXPECT_TRUE(session->isPaired());

    // The pong is the ping's bytes, not a re-encoding of them.
    const std::string odd = R"({"zz":1,"t":42})";
    send(MessageType::ping, Bytes(odd.begin(), odd.end()));
    auto pong = hostMessage(MessageType::pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(std::string(pong->payload.begin(), pong->payload.end()), odd);

    sendJSON(MessageType::bye, core::ByeMessage{"Partage arrêté."});
    auto ended = sessionEvent<ReceiverSession::Ended>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Partage arrêté.");
}

TEST_F(ReceiverSessionTest, UntrustedHostWaitsForTheUserThenIsStoredAndPaired) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto required = nextHostMessage();
    ASSERT_EQ(required.type, MessageType::pairingRequired);
    EXPECT_EQ(MessageCoding::decode<core::PairingRequiredMessage>(required.payload)->code, hostCode);
    auto request = sessionEvent<ReceiverSession::PairingRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, hostCode);
    EXPECT_EQ(request->hostName, "Hôte de test");

    // Nothing from the host counts before the answer: this ping is never answered.
    send(MessageType::ping, MessageCoding::encode(core::PingMessage{7}));
    sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264));
    // No message before pairing has any effect to wait for: give them time to arrive, then answer.
    std::this_thread::sleep_for(200ms);
    session->answerPairing(true);
    auto result = nextHostMessage();
    ASSERT_EQ(result.type, MessageType::pairingResult) << "the early ping got an answer";
    EXPECT_TRUE(MessageCoding::decode<core::PairingResultMessage>(result.payload)->accepted);
    EXPECT_EQ(nextHostMessage().type, MessageType::receiverInfo);
    EXPECT_TRUE(trust->isTrusted(hostKey()));
    EXPECT_FALSE(session->isStreaming()) << "the early streamStart was ignored";
    roundTrip();
}

// A host the owner refuses (it serves another) hears of no pairing: its first message is the bye. The
// session runs on its own queue once the host has proved itself, not on the shared handshake queue.
TEST_F(ReceiverSessionTest, AHostNotAdmittedGetsOnlyTheByeAndTheSessionLeftTheHandshakeQueue) {
    admitOnAuthentication = false;
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(sessionEvent<ReceiverSession::Authenticated>());
    EXPECT_EQ(session->queue()->label(), "lumitravex.receiver.session");
    session->close("Récepteur est déjà utilisé par Hôte A.");
    auto bye = nextHostMessage();
    ASSERT_EQ(bye.type, MessageType::bye);
    EXPECT_EQ(MessageCoding::decode<core::ByeMessage>(bye.payload)->reason,
              "Récepteur est déjà utilisé par Hôte A.");
    EXPECT_FALSE(trust->isTrusted(hostKey()));
}

TEST_F(ReceiverSessionTest, DeclinedPairingReachesTheHostBeforeTheConnectionEnds) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(sessionEvent<ReceiverSession::PairingRequest>());
    session->answerPairing(false);
    EXPECT_EQ(nextHostMessage().type, MessageType::pairingRequired);
    auto result = nextHostMessage();
    ASSERT_EQ(result.type, MessageType::pairingResult);
    EXPECT_FALSE(MessageCoding::decode<core::PairingResultMessage>(result.payload)->accepted);
    auto closed = hostEvents.pop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(std::holds_alternative<PeerLink::Closed>(*closed)) << "no bye after a refusal";
    auto ended = sessionEvent<ReceiverSession::Ended>();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->reason);
    EXPECT_FALSE(trust->isTrusted(hostKey()));
}

// A peer that connects and never authenticates, or one of the wrong role: the session ends with a text
// that says why, not in silence.
TEST_F(ReceiverSessionTest, AFailedHandshakeEndsWithATextThatSaysWhy) {
    auto p = listen();
    ASSERT_TRUE(p);

    struct Case {
        const char* name;
        std::optional<core::DeviceRole> peerRole;  // none: a connection that never speaks
        std::string text;
    };
    const Case cases[] = {
        {"silent peer", std::nullopt, "L’autre appareil n’a pas répondu à temps pendant l’appairage"},
        {"another receiver", core::DeviceRole::receiver,
         "Les deux appareils ont le même rôle : l’un doit partager, l’autre recevoir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = platform::Connection::make("127.0.0.1", *p, core::NetworkParameters::make());
        std::shared_ptr<PeerLink> peer;
        hostQueue->sync([&] {
            if (c.peerRole) {
                peer = PeerLink::make(client, *c.peerRole, hostIdentity, "Pair", hostQueue);
                peer->start(10);
            } else {
                client->start(hostQueue);
            }
        });
        auto connection = accepted.pop();
        ASSERT_TRUE(connection);
        auto ended = std::make_shared<test::Inbox<ReceiverSession::Event>>();
        auto s = sessionOn(*connection, loop, ended);
        s->start();
        if (!c.peerRole) {
            // The link starts on the session's queue; its handshake timer then waits on the test's loop.
            for (int i = 0; i < 500 && loop->pendingTimers() == 0; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_GT(loop->pendingTimers(), 0u);
            loop->advance(10s);
        }
        auto e = ended->pop();
        ASSERT_TRUE(e);
        EXPECT_EQ(std::get<ReceiverSession::Ended>(*e).reason, c.text);
        hostQueue->sync([&] {
            if (peer) peer->close();
            client->cancel();
        });
        connection.reset();  // the accepted connection ends before the session's queue does
        s.reset();
    }
}

// A connection's first turn on the handshake queue, which paces the listener, ends as soon as the queue has
// read all the peer sent: at once for a peer that sent nothing or part of its hello, once answered for a
// whole hello; no clock moves for it. The whole hello then has a deadline of its own on the injected clock:
// a peer that sent nothing or part of it is ended there, one that finished it in time goes on.
TEST_F(ReceiverSessionTest, AFirstTurnEndsWhenAllSentIsReadAndAWholeHelloHasADeadline) {
    auto p = listen();
    ASSERT_TRUE(p);

    core::SecureHandshake handshake(core::DeviceRole::host, hostIdentity,
                                    platform::X25519PrivateKey::generate().value());
    Bytes body{core::rawValue(MessageType::hello)};
    const Bytes hello = handshake.makeHello("Hôte de test", "Linux", "6.1.0");
    body.insert(body.end(), hello.begin(), hello.end());
    const auto length = static_cast<std::uint32_t>(body.size());
    Bytes frame{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                std::uint8_t(length)};
    frame.insert(frame.end(), body.begin(), body.end());
    const Bytes head(frame.begin(), frame.begin() + 20);
    const Bytes rest(frame.begin() + 20, frame.end());

    using P = core::HandshakeProgress;
    struct Case {
        const char* name;
        Bytes sent;   // before the session starts
        Bytes later;  // once its turn has ended
        P afterTurn;
        bool endsAtDeadline;
    };
    const Case cases[] = {
        {"nothing sent", {}, {}, P::nothingHeard, true},
        {"a hello", frame, {}, P::helloAnswered, false},
        {"part of a hello", head, {}, P::helloBegun, true},
        {"a hello finished in time", head, rest, P::helloBegun, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto timers = std::make_shared<platform::TestLoop>();
        timers->clock().set(0);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(*p);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Written before the connection is handed over: waiting when the session's turn comes.
        if (!c.sent.empty()) {
            ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), 0), ssize_t(c.sent.size()));
        }
        auto connection = accepted.pop();
        ASSERT_TRUE(connection);
        auto ended = std::make_shared<test::Inbox<ReceiverSession::Event>>();
        auto s = sessionOn(*connection, timers, ended);
        test::Inbox<bool> turns;
        s->start([&turns] { turns.push(true); });
        EXPECT_TRUE(turns.pop()) << "the turn ends without any clock moving";
        EXPECT_FALSE(s->awaitingTurn());
        EXPECT_EQ(s->handshakeProgress(), c.afterTurn);
        EXPECT_FALSE(turns.pop(0ms)) << "once";
        if (!c.later.empty()) {
            ASSERT_EQ(::send(fd, c.later.data(), c.later.size(), 0), ssize_t(c.later.size()));
            for (int i = 0; i < 500 && s->handshakeProgress() != P::helloAnswered; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(s->handshakeProgress(), P::helloAnswered);
        }
        timers->advance(std::chrono::milliseconds(int(ReceiverSession::kHelloTimeoutSeconds * 1000)));
        if (c.endsAtDeadline) {
            auto e = ended->pop();
            ASSERT_TRUE(e) << "ended at the hello's deadline";
            EXPECT_EQ(std::get<ReceiverSession::Ended>(*e).reason,
                      "L’autre appareil n’a pas répondu à temps pendant l’appairage");
        } else {
            EXPECT_FALSE(ended->pop(200ms)) << "a whole hello came in time";
        }
        ::close(fd);
        connection.reset();
        s.reset();
    }
}

TEST_F(ReceiverSessionTest, CloseSendsTheReasonAsByeAndEndsOnce) {
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(hostMessage(MessageType::receiverInfo));  // the receiver's side is authenticated too
    session->close("Arrêté sur l’écran récepteur");
    session->close("encore");
    auto bye = hostMessage(MessageType::bye);
    ASSERT_TRUE(bye);
    EXPECT_EQ(MessageCoding::decode<core::ByeMessage>(bye->payload)->reason, "Arrêté sur l’écran récepteur");
    auto ended = sessionEvent<ReceiverSession::Ended>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Arrêté sur l’écran récepteur");
    EXPECT_FALSE(events.pop(300ms)) << "a second end was reported";
}

class ReceiverSessionStreamTest : public ReceiverSessionTest,
                                  public ::testing::WithParamInterface<VideoCodec> {};

TEST_P(ReceiverSessionStreamTest, DecodesTheStreamAndReportsStatisticsAndProbeBatchesEverySecond) {
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    loop->advance(3s);
    EXPECT_FALSE(hostMessage(MessageType::receiverStats, 200ms)) << "statistics before any stream";

    sendJSON(MessageType::streamStart, streamStart(GetParam()));
    auto started = sessionEvent<ReceiverSession::StreamStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->stream.codec, GetParam());
    for (const auto& frame : stream(GetParam())) send(MessageType::videoFrame, frame.serialized());
    ASSERT_NO_FATAL_FAILURE(waitForFrames(static_cast<int>(stream(GetParam()).size())));

    auto stats = statsAfterOneSecond();
    EXPECT_GT(stats.decodedFPS, 0);
    EXPECT_GT(stats.decodeMillis, 0);
    EXPECT_EQ(stats.droppedFrames, 0);
    auto batch = hostMessage(MessageType::probe);
    ASSERT_TRUE(batch);
    auto decodedBatch = core::ProbeCoding::decode(batch->payload);
    ASSERT_TRUE(decodedBatch);
    auto shown = sessionEvent<ReceiverSession::Stats>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->stats.resolution, "320×240");
    EXPECT_EQ(shown->stats.codec, GetParam() == VideoCodec::h264 ? "H.264" : "HEVC");
    EXPECT_GT(shown->stats.bitrateMbps, 0);
    EXPECT_FALSE(hostMessage(MessageType::requestKeyframe, 100ms));

    // The next second brings the next report; a probe batch only when something new was recorded.
    probe.event("test", "mark");
    statsAfterOneSecond();
    EXPECT_TRUE(hostMessage(MessageType::probe));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReceiverSessionStreamTest,
                         ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(core::rawValue(info.param)); });

TEST_F(ReceiverSessionTest, FailedDecodesAskForAKeyframeAtMostEveryThreeTenthsOfASecond) {
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264));
    const auto& frames = stream(VideoCodec::h264);
    // Deltas without their keyframe, at uptime 0: the first request still goes out.
    for (int i = 0; i < 10; ++i) send(MessageType::videoFrame, frames[1 + i % 5].serialized());
    EXPECT_TRUE(hostMessage(MessageType::requestKeyframe));
    roundTrip();
    EXPECT_FALSE(hostMessage(MessageType::requestKeyframe, 300ms)) << "one request for ten failures";

    loop->clock().set(310'000'000);
    send(MessageType::videoFrame, frames[1].serialized());
    EXPECT_TRUE(hostMessage(MessageType::requestKeyframe));
    loop->clock().set(0);
    EXPECT_EQ(statsAfterOneSecond().droppedFrames, 11);
    EXPECT_EQ(framesOut.load(), 0);
}

// Frames that cannot belong to the stream cost a keyframe request, never a crash or a picture.
TEST_F(ReceiverSessionTest, FramesThatDoNotMatchTheStreamAreDroppedWithAKeyframeRequest) {
    const auto& h264 = stream(VideoCodec::h264);
    Bytes truncated = h264[0].serialized();
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* name;
        core::StreamStartMessage start;
        Bytes payload;
    };
    const Case cases[] = {
        {"codec", streamStart(VideoCodec::hevc), h264[0].serialized()},
        {"truncated", streamStart(VideoCodec::h264), truncated},
    };
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    std::int64_t dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop->clock().set(loop->clock().nowNanos() + 1'000'000'000);
        sendJSON(MessageType::streamStart, c.start);
        send(MessageType::videoFrame, c.payload);
        EXPECT_TRUE(hostMessage(MessageType::requestKeyframe));
        ++dropped;
    }
    EXPECT_EQ(framesOut.load(), 0);
    EXPECT_EQ(statsAfterOneSecond().droppedFrames, dropped);
}

// The parameter sets, not streamStart, decide a picture's size, and the renderer fits any: pictures of
// another size than announced are all shown, cost no drop and no keyframe request, and are noted once
// per stream.
TEST_F(ReceiverSessionTest, PicturesOfAnotherSizeThanAnnouncedAreShownAndNotedOncePerStream) {
    test::LogCapture log(platform::Log::video());
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto& frames = stream(VideoCodec::h264);  // 320 × 240
    int shown = 0;
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264, width, height));
        for (const auto& frame : frames) send(MessageType::videoFrame, frame.serialized());
        shown += static_cast<int>(frames.size());
        ASSERT_NO_FATAL_FAILURE(waitForFrames(shown));
        EXPECT_EQ(log.count(fmt::format("announced {}x{}", width, height)), 1u);
    }
    EXPECT_EQ(statsAfterOneSecond().droppedFrames, 0);
    EXPECT_FALSE(hostMessage(MessageType::requestKeyframe, 100ms));
}

// A host sending nothing but garbage frames costs one log line a second, which counts them.
TEST_F(ReceiverSessionTest, UnparsableFramesAreLoggedOnceASecondWithTheirCount) {
    test::LogCapture log(platform::Log::video());
    trustHost();
    ASSERT_NO_FATAL_FAILURE(connect());
    sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264));
    for (int i = 0; i < 20; ++i) send(MessageType::videoFrame, Bytes{1, 2, 3});
    roundTrip();
    EXPECT_EQ(log.count("do not parse"), 1u);
    EXPECT_TRUE(log.contains("dropping 1 video frame(s)"));
    loop->clock().set(loop->clock().nowNanos() + 1'000'000'000);
    send(MessageType::videoFrame, Bytes{1, 2, 3});
    roundTrip();
    EXPECT_EQ(log.count("do not parse"), 2u);
    EXPECT_TRUE(log.contains("dropping 20 video frame(s)"));
}

TEST_F(ReceiverSessionTest, AFourthFrameHoldsTheSessionQueueUntilADecodeSlotFrees) {
    auto gated = std::make_shared<GatedDecompressionSession>();
    ASSERT_NO_FATAL_FAILURE(startStreamInto(gated));
    const auto& frames = stream(VideoCodec::h264);
    for (int i = 0; i < 5; ++i) send(MessageType::videoFrame, frames[i].serialized());
    send(MessageType::ping, MessageCoding::encode(core::PingMessage{99}));
    EXPECT_FALSE(hostMessage(MessageType::pong, 300ms)) << "the ping behind the fourth frame was answered";
    EXPECT_EQ(gated->entered.load(), 1);

    gated->gate.release(5);
    EXPECT_TRUE(hostMessage(MessageType::pong));
    ASSERT_NO_FATAL_FAILURE(waitForFrames(5));
}

TEST_F(ReceiverSessionTest, ANewStreamSkipsTheQueuedFramesOfTheOldOne) {
    auto gated = std::make_shared<GatedDecompressionSession>();
    ASSERT_NO_FATAL_FAILURE(startStreamInto(gated));
    const auto& frames = stream(VideoCodec::h264);
    for (int i = 0; i < 3; ++i) send(MessageType::videoFrame, frames[i].serialized());
    for (int i = 0; i < 200 && gated->entered.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    sendJSON(MessageType::streamStart, streamStart(VideoCodec::h264, 16, 16));
    roundTrip();  // the new stream is in place while the old frames still wait
    gated->gate.release(1);
    ASSERT_NO_FATAL_FAILURE(waitForFrames(1));

    // The decoder was reset: a delta of the new stream waits for its keyframe.
    send(MessageType::videoFrame, frames[3].serialized());
    EXPECT_TRUE(hostMessage(MessageType::requestKeyframe));
    EXPECT_EQ(statsAfterOneSecond().droppedFrames, 1) << "skipped frames are not counted as dropped";
    EXPECT_EQ(gated->entered.load(), 1) << "the old stream's queued frames reached the decoder";
}

}  // namespace
}  // namespace lumi::receiver
