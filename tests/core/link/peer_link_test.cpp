// The peer link over real loopback sockets, against a scripted peer that runs the handshake step by step
// (or breaks it where a test needs).
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "core/link/peer_link.h"
#include "core/wire/message_coding.h"
#include "platform/crypto/random.h"
#include "platform/queue/serial_queue.h"
#include "platform/queue/test_loop.h"
#include "support/inbox.h"
#include "support/log_capture.h"
#include "support/raw_socket.h"

using namespace lumi;
using namespace lumi::core;
using namespace std::chrono_literals;
using lumi::test::frameOf;
using lumi::test::Inbox;
using lumi::test::RawListener;
using lumi::test::RawSocket;

namespace {

// The other end of a link, played frame by frame with the real handshake and cipher.
class ScriptedPeer {
  public:
    // The hello is built once, around a fresh X25519 key, so tests can compare what the link
    // reports with the bytes sent. handshake_ must stay declared before helloBytes_, whose
    // initializer uses it.
    ScriptedPeer(RawSocket socket, DeviceRole role, std::shared_ptr<const DeviceIdentity> identity)
        : socket_(std::move(socket)),
          handshake_(role, std::move(identity), platform::X25519PrivateKey::generate().value()),
          helloBytes_(handshake_.makeHello("Tablette", "iPad13,8", "17.5.0")) {}

    const Bytes& helloBytes() const { return helloBytes_; }
    const SessionSecrets& secrets() const { return secrets_; }
    SecureHandshake& handshake() { return handshake_; }
    RawSocket& socket() { return socket_; }
    const Bytes& sentProof() const { return sentProof_; }

    // Sealed once the link's hello has been taken, like the real side.
    void send(std::uint8_t type, ByteView payload) {
        // The type byte is part of the sealed body, so it is encrypted too. A 7-byte payload makes
        // a body of 8 bytes in clear, or 8 + 16 = 24 once sealed.
        Bytes body{type};
        body.insert(body.end(), payload.begin(), payload.end());
        if (sendCipher_) body = sendCipher_->seal(body).value();
        socket_.write(frameOf(static_cast<std::uint32_t>(body.size()), body));
    }
    // Bypasses the cipher and leaves its counter alone, for bodies that a test has sealed or
    // altered itself.
    void sendRawBody(ByteView body) { socket_.write(frameOf(static_cast<std::uint32_t>(body.size()), body)); }

    // The length is the one in the header: it counts the type byte and, on sealed frames, the
    // 16-byte tag, so it exceeds the payload's size.
    struct Frame {
        std::uint32_t length;
        std::uint8_t type;
        Bytes payload;
    };
    // The next frame, opened when ciphers are on; none at the end of the stream or after 5 s.
    std::optional<Frame> read() {
        auto header = socket_.read(4);
        if (header.size() < 4) return std::nullopt;
        // The length is big-endian: the header bytes 00 00 00 51 announce a body of 81 bytes.
        const std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                     std::uint32_t(header[2]) << 8 | header[3];
        auto body = socket_.read(length);
        if (body.size() != length) return std::nullopt;
        if (receiveCipher_) {
            auto opened = receiveCipher_->open(body);
            // A sealed body can open to nothing, which leaves no type byte to read.
            if (!opened || opened->empty()) return std::nullopt;
            body = std::move(*opened);
        }
        return Frame{length, body[0], Bytes(body.begin() + 1, body.end())};
    }

    // Goes out in clear before takeLinkHello and sealed after it, which is how a test can send a
    // second hello that the link is able to open.
    void sendHello() { send(rawValue(MessageType::hello), helloBytes_); }
    // Reads the link's hello and switches to sealed frames, as the link does on its side.
    std::optional<Frame> takeLinkHello() {
        auto frame = read();
        if (!frame || frame->type != rawValue(MessageType::hello)) return std::nullopt;
        auto processed = handshake_.processPeerHello(frame->payload);
        if (!processed) return std::nullopt;
        linkHello_ = processed->hello;
        secrets_ = processed->secrets;
        // The ciphers come on only after the link's hello was read in clear. Both start at counter
        // 0, so the proof is the first sealed frame in each direction.
        sendCipher_.emplace(secrets_.sendKey);
        receiveCipher_.emplace(secrets_.receiveKey);
        return frame;
    }
    void sendAuth() {
        // Needs the transcript that takeLinkHello derives, so it must follow that call. The proof
        // is kept so that a test can replay it elsewhere.
        sentProof_ = handshake_.sign(secrets_.transcript).value();
        send(rawValue(MessageType::auth), sentProof_);
    }
    std::optional<Frame> takeLinkAuth() {
        auto frame = read();
        if (!frame || frame->type != rawValue(MessageType::auth)) return std::nullopt;
        // The signature is checked against the hello taken earlier, so it must come from the
        // identity that the link announced and cover this connection's transcript.
        if (!handshake_.verify(frame->payload, secrets_.transcript, linkHello_)) return std::nullopt;
        return frame;
    }
    // The whole exchange in its working order, with the peer's hello sent while frames are still
    // in clear. A failed ASSERT here leaves only this helper; the calling test goes on.
    void authenticate() {
        sendHello();
        ASSERT_TRUE(takeLinkHello());
        sendAuth();
        ASSERT_TRUE(takeLinkAuth());
    }

  private:
    RawSocket socket_;
    SecureHandshake handshake_;
    Bytes helloBytes_;
    HelloMessage linkHello_;
    SessionSecrets secrets_;
    // Both stay empty until the link's hello is taken; their presence is what switches send and
    // read to sealed frames.
    std::optional<MessageCipher> sendCipher_;
    std::optional<MessageCipher> receiveCipher_;
    Bytes sentProof_;
};

bool isLinkClosed(const PeerLink::Event& e) {
    return std::holds_alternative<PeerLink::Closed>(e);
}

// Gives a test one listener and one queue, and lets it open several links one after another.
// Links, peers and inboxes are held here until the end, so that teardown can close them and
// compare the descriptor count.
class PeerLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counted after the fixture's members exist, so the listener's own socket is in both
        // counts and does not look like a leak.
        fdsBefore_ = test::openDescriptors();
        queue_ = platform::SerialQueue::make("lumitravex.test.link");
    }
    // The order matters: close the links on their queue, let pending work run, drop links and
    // peers, let work from their destruction run, then release the queue. Counting earlier could
    // still see sockets about to close.
    void TearDown() override {
        for (auto& l : links_) queue_->sync([&] { l->close(); });
        queue_->sync([] {});
        links_.clear();
        peers_.clear();
        queue_->sync([] {});
        queue_.reset();
        EXPECT_EQ(test::openDescriptors(), fdsBefore_) << "a descriptor leaked";
    }

    // The references point into the fixture, so a result is usable only within its test. Peers sit
    // behind unique_ptr, so a second start does not move the first one's peer.
    struct Started {
        std::shared_ptr<PeerLink> link;
        ScriptedPeer& peer;
        Inbox<PeerLink::Event>& events;
    };
    // A link of `role` connecting to a scripted peer of the other role.
    Started start(double timeout = 10, DeviceRole role = DeviceRole::host,
                  std::shared_ptr<const DeviceIdentity> peerIdentity = DeviceIdentity::makeEphemeral(),
                  std::shared_ptr<platform::Queue> timers = nullptr) {
        // The event handler keeps a reference to this inbox. Adding at the end of a deque leaves
        // earlier elements in place, which a vector would not promise.
        auto& events = inboxes_.emplace_back();
        auto connection =
            platform::Connection::make("127.0.0.1", listener_.port(), platform::ConnectionParameters{});
        auto link = PeerLink::make(connection, role, identity_, "Bureau", queue_);
        links_.push_back(link);
        link->setOnEvent([&events](const PeerLink::Event& e) { events.push(e); });
        link->start(timeout, std::move(timers));
        // The peer takes the opposite role, since a hello with the link's own role is a fault. The
        // link is started before accept, so the accepted socket is the one it has just opened.
        auto other = role == DeviceRole::host ? DeviceRole::receiver : DeviceRole::host;
        auto& peer =
            peers_.emplace_back(std::make_unique<ScriptedPeer>(listener_.accept(), other, peerIdentity));
        return {link, *peer, events};
    }

    // The link ended: `closed` with `expected` and `cause`, the peer sees the end of the stream, nothing
    // follows.
    void expectEnd(Started& s, const std::optional<LinkError>& expected, CloseCause cause) {
        // Skips earlier events, such as the Authenticated that the second hello and second auth
        // cases raise before they fail.
        auto closed = s.events.popUntil(isLinkClosed);
        ASSERT_TRUE(closed) << "the link did not close";
        EXPECT_EQ(std::get<PeerLink::Closed>(*closed).error, expected);
        EXPECT_EQ(rawValue(std::get<PeerLink::Closed>(*closed).cause), rawValue(cause));
        EXPECT_TRUE(s.peer.socket().waitForEnd());
        EXPECT_FALSE(s.events.pop(50ms)) << "an event followed closed";
    }

    test::NetLogCapture log_;
    std::size_t fdsBefore_ = 0;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<const DeviceIdentity> identity_ = DeviceIdentity::makeEphemeral();
    RawListener listener_;
    std::deque<Inbox<PeerLink::Event>> inboxes_;
    std::vector<std::shared_ptr<PeerLink>> links_;
    std::vector<std::unique_ptr<ScriptedPeer>> peers_;
};

// The complete good path: hello in clear, sealed proofs, the Authenticated event, then one message
// in each direction.
TEST_F(PeerLinkTest, HandshakeOnTheWireThenMessagesBothWays) {
    auto s = start();
    s.peer.sendHello();
    auto hello = s.peer.takeLinkHello();
    ASSERT_TRUE(hello);
    // The hello has no tag, so its length is the type byte plus the JSON. Decoding and encoding it
    // again must give the same size.
    EXPECT_EQ(hello->length,
              1 + MessageCoding::encode(MessageCoding::decode<HelloMessage>(hello->payload).value()).size());
    s.peer.sendAuth();
    auto auth = s.peer.takeLinkAuth();
    ASSERT_TRUE(auth) << "the link's proof did not verify";
    EXPECT_EQ(auth->length, 81u);  // type byte, 64-byte signature, 16-byte tag

    auto authenticated = s.events.pop();
    ASSERT_TRUE(authenticated && std::holds_alternative<PeerLink::Authenticated>(*authenticated));
    const auto& a = std::get<PeerLink::Authenticated>(*authenticated);
    // Each side derives the code from its own half of the handshake, so equality shows that they
    // agree without the code being sent.
    EXPECT_EQ(a.pairingCode, s.peer.secrets().pairingCode);
    EXPECT_EQ(a.peer, MessageCoding::decode<HelloMessage>(s.peer.helloBytes()).value());
    queue_->sync([&] {
        EXPECT_TRUE(s.link->isAuthenticated());
        EXPECT_EQ(s.link->peer(), a.peer);
    });

    // A type byte that names nothing is ignored; the link stays up.
    s.peer.send(0x05, toBytes("?"));
    // The pong must be the very next event, which shows that the unknown type before it raised
    // none.
    s.peer.send(rawValue(MessageType::pong), toBytes("{\"t\":7}"));
    auto m = s.events.pop();
    ASSERT_TRUE(m && std::holds_alternative<PeerLink::Message>(*m));
    EXPECT_EQ(std::get<PeerLink::Message>(*m), (PeerLink::Message{MessageType::pong, toBytes("{\"t\":7}")}));
    EXPECT_TRUE(log_.contains("ignoring unknown message type 5"));

    s.link->sendJSON(MessageType::ping, PingMessage{9});
    auto frame = s.peer.read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, rawValue(MessageType::ping));
    EXPECT_EQ(MessageCoding::decode<PingMessage>(frame->payload).value().t, 9u);
    EXPECT_EQ(s.link->link(), LinkType::loopback);
}

TEST_F(PeerLinkTest, UnknownTypeBeforeAuthenticationIsIgnored) {
    auto s = start();
    // Sent in clear ahead of the hello. A known type such as ping at this point ends the link, so
    // only types that name nothing are passed over.
    s.peer.send(0xFF, {});
    s.peer.authenticate();
    auto e = s.events.pop();
    ASSERT_TRUE(e && std::holds_alternative<PeerLink::Authenticated>(*e));
    EXPECT_TRUE(log_.contains("ignoring unknown message type 255"));
}

// The script brings a fresh peer to the faulty step. The log line may be just the start of the
// text where the decoder's own wording follows.
struct FaultCase {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
    std::string logLine;
    CloseCause cause = CloseCause::protocolFault;
};

TEST_F(PeerLinkTest, ProtocolFaultsAreLoggedAndEndTheLinkWithoutError) {
    // Takes the peer's valid hello, changes one field and encodes it again, so that field is the
    // only reason the link can have to refuse it.
    auto helloWith = [](std::function<void(HelloMessage&)> change) {
        return [change](ScriptedPeer& p) {
            auto hello = MessageCoding::decode<HelloMessage>(p.helloBytes()).value();
            change(hello);
            p.send(rawValue(MessageType::hello), MessageCoding::encode(hello));
        };
    };
    const FaultCase cases[] = {
        {"auth before hello", [](ScriptedPeer& p) { p.send(rawValue(MessageType::auth), Bytes(64, 1)); },
         "protocol error: invalid(\"unexpected auth\")"},
        {"second hello",
         [](ScriptedPeer& p) {
             // With the handshake done, the second hello is properly sealed. The link opens it and
             // refuses it for its place in the sequence, not for a bad tag.
             p.authenticate();
             p.sendHello();
         },
         "protocol error: invalid(\"duplicate hello\")"},
        {"second auth",
         [](ScriptedPeer& p) {
             p.authenticate();
             p.sendAuth();
         },
         "protocol error: invalid(\"unexpected auth\")"},
        {"message before hello",
         [](ScriptedPeer& p) { p.send(rawValue(MessageType::ping), toBytes("{\"t\":1}")); },
         "protocol error: invalid(\"message before authentication\")"},
        {"message between hello and auth",
         [](ScriptedPeer& p) {
             p.sendHello();
             // Taking the link's hello turns the ciphers on, so the early message arrives sealed
             // and is refused only because the proof is still due.
             ASSERT_TRUE(p.takeLinkHello());
             p.send(rawValue(MessageType::receiverInfo), toBytes("{}"));
         },
         "protocol error: invalid(\"message before authentication\")"},
        {"hello of version 2", helloWith([](HelloMessage& h) { h.protocolVersion = 2; }),
         "protocol error: unsupportedVersion(2)", CloseCause::unsupportedVersion},
        {"hello of the same role", helloWith([](HelloMessage& h) { h.role = DeviceRole::host; }),
         "protocol error: invalid(\"peer has the same role\")", CloseCause::sameRole},
        {"31-byte identity key", helloWith([](HelloMessage& h) { h.identityKey.resize(31); }),
         "protocol error: crypto(Ed25519 public key must be 32 bytes)"},
        {"undecodable hello",
         [](ScriptedPeer& p) { p.send(rawValue(MessageType::hello), toBytes("{\"role\":")); },
         "protocol error: invalid("},
        {"empty hello", [](ScriptedPeer& p) { p.send(rawValue(MessageType::hello), {}); },
         "protocol error: invalid("},
        {"bad signature",
         [](ScriptedPeer& p) {
             p.sendHello();
             ASSERT_TRUE(p.takeLinkHello());
             // 64 bytes is the length of a real signature, so the proof fails on its content and
             // not on its size.
             p.send(rawValue(MessageType::auth), platform::randomBytes(64));
         },
         "protocol error: authenticationFailed", CloseCause::wrongProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, lines from the previous case could satisfy the wait and would raise the
        // count below.
        log_.clear();
        auto s = start();
        c.script(s.peer);
        EXPECT_TRUE(log_.waitFor(c.logLine));
        // These faults leave the error empty; the cause alone tells them apart.
        expectEnd(s, std::nullopt, c.cause);
        const auto lines = log_.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("protocol error"); }),
                  1);
    }
}

TEST_F(PeerLinkTest, ProofReplayedFromAnotherConnectionIsRefused) {
    auto peerIdentity = DeviceIdentity::makeEphemeral();
    auto first = start(10, DeviceRole::host, peerIdentity);
    first.peer.authenticate();
    ASSERT_TRUE(first.events.pop());
    const Bytes proof = first.peer.sentProof();

    // Same identity, new connection: the old proof covers another transcript.
    auto second = start(10, DeviceRole::host, peerIdentity);
    second.peer.sendHello();
    ASSERT_TRUE(second.peer.takeLinkHello());
    // Sealed with the second connection's key, so the frame opens normally and the refusal rests
    // on the signature alone.
    second.peer.send(rawValue(MessageType::auth), proof);
    EXPECT_TRUE(log_.waitFor("protocol error: authenticationFailed"));
    expectEnd(second, std::nullopt, CloseCause::wrongProof);
}

TEST_F(PeerLinkTest, FlippedBitInASealedFrameClosesWithAuthenticationFailed) {
    auto s = start();
    s.peer.authenticate();
    ASSERT_TRUE(s.events.pop());
    // A second cipher on the peer's sending key. After one throwaway seal it stands at counter 1,
    // where the link expects the next frame, so the frame would open if it were left intact.
    MessageCipher forger(s.peer.secrets().sendKey);
    (void)forger.seal({});  // the proof used counter 0
    auto sealed = forger.seal(Bytes{rawValue(MessageType::ping), '{', '}'}).value();
    // The body is 3 bytes of ciphertext and a 16-byte tag; index 1 hits the encrypted brace, not
    // the type byte or the tag.
    sealed[1] ^= 0x10;
    s.peer.sendRawBody(sealed);
    // Unlike a wrong proof, a frame that does not open reaches the caller as an error and logs no
    // protocol error line.
    expectEnd(s, LinkError(WireError::authenticationFailed()), CloseCause::protocolFault);
    EXPECT_FALSE(log_.contains("protocol error"));
}

TEST_F(PeerLinkTest, HandshakeTimeout) {
    // A peer that answers the hello but never proves anything is cut off.
    auto s = start(0.3);
    s.peer.sendHello();
    ASSERT_TRUE(s.peer.takeLinkHello());
    EXPECT_TRUE(log_.waitFor("handshake timed out"));
    expectEnd(s, std::nullopt, CloseCause::handshakeTimeout);

    // Once authenticated, the timeout falling due changes nothing.
    log_.clear();
    auto late = start(0.3);
    late.peer.authenticate();
    ASSERT_TRUE(late.events.pop());
    // Twice the timeout, so its due time has passed well before the next message checks that the
    // link still delivers.
    std::this_thread::sleep_for(600ms);
    late.peer.send(rawValue(MessageType::requestKeyframe), {});
    auto m = late.events.pop();
    ASSERT_TRUE(m && std::holds_alternative<PeerLink::Message>(*m));
    EXPECT_FALSE(log_.contains("handshake timed out"));
}

struct CloseCase {
    const char* name;
    bool authenticate;
    std::optional<std::string> reason;
    bool byeExpected;
};

// A farewell needs both a finished handshake and a reason; the four cases cover each combination,
// and all end as a local close without error.
TEST_F(PeerLinkTest, CloseWithAndWithoutReason) {
    const CloseCase cases[] = {
        {"reason after authentication", true, "Partage arrêté.", true},
        {"no reason after authentication", true, std::nullopt, false},
        {"reason before authentication", false, "Partage arrêté.", false},
        {"no reason before authentication", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = start();
        if (c.authenticate) {
            s.peer.authenticate();
            ASSERT_TRUE(s.events.pop());
        } else {
            // Takes the hello off the stream, so that nothing but its end remains to be read.
            ASSERT_TRUE(s.peer.read());  // the link's hello
        }
        queue_->sync([&] { s.link->close(c.reason); });
        if (c.byeExpected) {
            auto bye = s.peer.read();
            ASSERT_TRUE(bye);
            EXPECT_EQ(bye->type, rawValue(MessageType::bye));
            EXPECT_EQ(MessageCoding::decode<ByeMessage>(bye->payload).value().reason, *c.reason);
            // The write side closes right after the farewell; the cancel comes a second later.
            EXPECT_FALSE(s.peer.read());
            // 300 ms lies within the second before the cancel, so Closed must not have come yet
            // and the pong below still arrives during the wait.
            EXPECT_FALSE(s.events.pop(300ms));
            s.peer.send(rawValue(MessageType::pong), toBytes("{\"t\":1}"));  // drained, never delivered
        }
        expectEnd(s, std::nullopt, CloseCause::localClose);
    }
}

TEST_F(PeerLinkTest, DetailOfAFaultAndAPeerThatEnds) {
    auto faulty = start();
    // An auth before the hello is the simplest fault; the detail must be the logged text without
    // its prefix.
    faulty.peer.send(rawValue(MessageType::auth), Bytes(64, 1));
    auto closed = faulty.events.popUntil(isLinkClosed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(std::get<PeerLink::Closed>(*closed).detail, "invalid(\"unexpected auth\")");

    auto ending = start();
    ending.peer.authenticate();
    ASSERT_TRUE(ending.events.pop());
    // Closes only the peer's sending half. The link meets the end of the stream and reports it as
    // the peer's doing, not as an error.
    ending.peer.socket().shutdownWrite();
    expectEnd(ending, std::nullopt, CloseCause::peerEnded);
}

// Before the proof a body may be 64 KiB at most: a larger one ends the link from its header alone. After
// it, the protocol's own limit holds.
TEST_F(PeerLinkTest, BodyLimitBeforeAndAfterAuthentication) {
    auto early = start();
    // Only the header is sent, announcing 65537 bytes, so a link that waited for the body would
    // never close here.
    early.peer.socket().write(test::frameOf(PeerLink::maxBodyBeforeAuthentication + 1, {}));
    expectEnd(early, LinkError(WireError::messageTooLarge(PeerLink::maxBodyBeforeAuthentication + 1)),
              CloseCause::protocolFault);

    auto later = start();
    later.peer.authenticate();
    ASSERT_TRUE(later.events.pop());
    // The padding alone is 204800 bytes, more than three times the early limit, and the JSON stays
    // valid with its extra key.
    const std::string big = "{\"t\":1,\"pad\":\"" + std::string(200 * 1024, 'x') + "\"}";
    later.peer.send(rawValue(MessageType::ping), toBytes(big));
    auto m = later.events.pop();
    ASSERT_TRUE(m && std::holds_alternative<PeerLink::Message>(*m));
    EXPECT_EQ(std::get<PeerLink::Message>(*m).payload.size(), big.size());
}

// A session's idle limit on a manual clock: traffic keeps the link, silence ends it as peerSilent.
TEST_F(PeerLinkTest, IdleTimeoutEndsASilentPeer) {
    auto timers = std::make_shared<platform::TestLoop>();
    // Started without the manual timers, so the handshake runs in real time and only the idle
    // limit follows the test's clock.
    auto s = start();
    s.peer.authenticate();
    ASSERT_TRUE(s.events.pop());
    queue_->sync([&] { s.link->setIdleTimeout(8, timers); });
    for (int i = 0; i < 6; ++i) {  // a message every 4 s for 24 s
        s.peer.send(rawValue(MessageType::pong), toBytes("{\"t\":1}"));
        // The message must have been handled before the clock moves, or the link could count it as
        // arriving later.
        ASSERT_TRUE(s.events.pop());
        timers->advance(2s);
        // An empty sync lets whatever a timer put on the link's queue run before the clock moves
        // again.
        queue_->sync([] {});
        timers->advance(2s);
        queue_->sync([] {});
    }
    EXPECT_FALSE(s.events.pop(50ms));
    // Another 8 s on top of the 4 s since the last pong makes 12 s of silence, past the limit of
    // 8.
    for (int i = 0; i < 4; ++i) {
        timers->advance(2s);
        queue_->sync([] {});
    }
    expectEnd(s, std::nullopt, CloseCause::peerSilent);
}

// The handshake timeout on a manual clock: nothing at 9.9 s, the cut at 10 s, over a real connection.
TEST_F(PeerLinkTest, HandshakeTimeoutOnAManualClock) {
    auto timers = std::make_shared<platform::TestLoop>();
    auto s = start(10, DeviceRole::host, DeviceIdentity::makeEphemeral(), timers);
    s.peer.sendHello();
    ASSERT_TRUE(s.peer.takeLinkHello());
    timers->advance(9900ms);
    // The clock stands at 9.9 s. The real 100 ms gives an early cut time to show, and also
    // confirms that the hello alone raises no event.
    EXPECT_FALSE(s.events.pop(100ms));
    timers->advance(100ms);
    expectEnd(s, std::nullopt, CloseCause::handshakeTimeout);
    EXPECT_TRUE(log_.contains("handshake timed out"));
}

}  // namespace
