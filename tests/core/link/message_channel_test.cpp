// The message channel over real loopback sockets, against a raw peer that writes whatever a test needs.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "core/link/message_channel.h"
#include "platform/net/listener.h"
#include "platform/queue/serial_queue.h"
#include "support/inbox.h"
#include "support/log_capture.h"
#include "support/raw_socket.h"
#include "support/test_key.h"

using namespace lumi;
using namespace lumi::core;
using namespace std::chrono_literals;
using lumi::test::frameOf;
using lumi::test::Inbox;
using lumi::test::RawListener;
using lumi::test::RawSocket;

using lumi::test::keyOf;

namespace {

struct Message {
    std::uint8_t type;
    Bytes payload;
};
using Event = std::variant<MessageChannel::State, Message>;

bool isClosed(const Event& e) {
    auto* s = std::get_if<MessageChannel::State>(&e);
    return s && std::holds_alternative<MessageChannel::Closed>(*s);
}

class MessageChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fdsBefore_ = test::openDescriptors();
        queue_ = platform::SerialQueue::make("lumitravex.test.channel");
    }
    void TearDown() override {
        for (auto& c : channels_) c->cancel();
        queue_->sync([] {});
        channels_.clear();
        keptQueues_.clear();
        raw_.close();
        queue_->sync([] {});
        queue_.reset();
        EXPECT_EQ(test::openDescriptors(), fdsBefore_) << "a descriptor leaked";
    }

    // A started channel connected to a raw peer; waits for ready.
    std::shared_ptr<MessageChannel> openToRawPeer(Inbox<Event>& events) {
        auto connection =
            platform::Connection::make("127.0.0.1", listener_.port(), platform::ConnectionParameters{});
        auto channel = MessageChannel::make(connection, queue_);
        hook(channel, events);
        channel->start();
        raw_ = listener_.accept();
        auto ready = events.pop();
        EXPECT_TRUE(ready && std::holds_alternative<MessageChannel::State>(*ready) &&
                    std::holds_alternative<MessageChannel::Ready>(std::get<MessageChannel::State>(*ready)));
        return channel;
    }

    void hook(const std::shared_ptr<MessageChannel>& channel, Inbox<Event>& events) {
        channels_.push_back(channel);
        channel->setOnState([&events](const MessageChannel::State& s) { events.push(s); });
        channel->setOnMessage([&events](std::uint8_t t, Bytes p) { events.push(Message{t, std::move(p)}); });
    }

    // Two channels joined over loopback, both ready.
    std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>> openPair(Inbox<Event>& a,
                                                                                         Inbox<Event>& b) {
        auto listener = platform::Listener::make("127.0.0.1", 0, platform::ConnectionParameters{});
        Inbox<std::shared_ptr<platform::Connection>> accepted;
        Inbox<std::uint16_t> port;
        listener->setStateHandler([&port](const platform::Listener::State& s) {
            if (auto* r = std::get_if<platform::Listener::Ready>(&s)) port.push(r->port);
        });
        listener->setNewConnectionHandler([&accepted](auto c) { accepted.push(std::move(c)); });
        listener->start(queue_);
        auto left = MessageChannel::make(
            platform::Connection::make("127.0.0.1", port.pop().value(), platform::ConnectionParameters{}),
            queue_);
        hook(left, a);
        left->start();
        auto right = MessageChannel::make(accepted.pop().value(), queue_);
        hook(right, b);
        right->start();
        listener->setStateHandler(nullptr);
        listener->setNewConnectionHandler(nullptr);
        listener->cancel();
        EXPECT_TRUE(a.pop());  // ready
        EXPECT_TRUE(b.pop());
        return {left, right};
    }

    // openPair with ciphers: the left side seals with key `leftKey` and opens with the next one, the right
    // side the other way round.
    std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>> openSealedPair(
        Inbox<Event>& a, Inbox<Event>& b, std::uint8_t leftKey) {
        auto channels = openPair(a, b);
        const auto rightKey = static_cast<std::uint8_t>(leftKey + 1);
        queue_->sync([&] {
            channels.first->setCiphers(MessageCipher(keyOf(leftKey)), MessageCipher(keyOf(rightKey)));
            channels.second->setCiphers(MessageCipher(keyOf(rightKey)), MessageCipher(keyOf(leftKey)));
        });
        return channels;
    }

    static std::optional<LinkError> closedError(Inbox<Event>& events) {
        auto e = events.popUntil(isClosed);
        EXPECT_TRUE(e) << "the channel did not close";
        if (!e) return WireError::invalid("no close");
        return std::get<MessageChannel::Closed>(std::get<MessageChannel::State>(*e)).error;
    }

    // Events outlive the test body: the channels' last reports arrive during TearDown.
    Inbox<Event>& newInbox() { return inboxes_.emplace_back(); }

    std::size_t fdsBefore_ = 0;
    std::deque<Inbox<Event>> inboxes_;
    std::shared_ptr<platform::SerialQueue> queue_;
    RawListener listener_;
    RawSocket raw_;
    std::vector<std::shared_ptr<MessageChannel>> channels_;
    // Queues a test made besides queue_: they end after the channels, which TearDown clears first.
    std::vector<std::shared_ptr<platform::SerialQueue>> keptQueues_;
};

TEST_F(MessageChannelTest, ClearFramesInBothDirections) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);

    channel->send(MessageType::ping, toBytes("{\"t\":5}"));
    EXPECT_EQ(raw_.read(12), frameOf(8, Bytes{0x30, '{', '"', 't', '"', ':', '5', '}'}));

    // A one-byte body is a type byte with an empty payload; a header may arrive in pieces.
    raw_.write(Bytes{0, 0});
    std::this_thread::sleep_for(20ms);
    raw_.write(Bytes{0, 1, 0x21});
    auto m = events.pop();
    ASSERT_TRUE(m && std::holds_alternative<Message>(*m));
    EXPECT_EQ(std::get<Message>(*m).type, 0x21);
    EXPECT_TRUE(std::get<Message>(*m).payload.empty());

    // Unknown type bytes are delivered like any other; the owner decides.
    raw_.write(frameOf(3, Bytes{0x05, 'h', 'i'}));
    m = events.pop();
    ASSERT_TRUE(m && std::holds_alternative<Message>(*m));
    EXPECT_EQ(std::get<Message>(*m).type, 0x05);
    EXPECT_EQ(std::get<Message>(*m).payload, toBytes("hi"));
    EXPECT_EQ(channel->link(), LinkType::loopback);
}

struct HeaderCase {
    const char* name;
    Bytes bytes;      // written by the raw peer
    bool sealed;      // ciphers installed first
    bool peerCloses;  // the raw peer ends its stream after writing
    std::optional<LinkError> expected;
};

TEST_F(MessageChannelTest, FramingFaultsCloseWithTheirError) {
    MessageCipher peerSeal(keyOf(9));
    auto sixteen = peerSeal.seal({}).value();  // an empty clear body, sealed
    const HeaderCase cases[] = {
        {"length 0", frameOf(0, {}), false, false, WireError::messageTooLarge(0)},
        {"length 0x2000001", frameOf(0x2000001, {}), false, false, WireError::messageTooLarge(0x2000001)},
        {"length 0xFFFFFFFF", frameOf(0xFFFFFFFF, {}), false, false, WireError::messageTooLarge(0xFFFFFFFF)},
        {"short header, peer closes", Bytes{0, 0}, false, true, std::nullopt},
        {"nothing, peer closes", Bytes{}, false, true, std::nullopt},
        {"header without body, peer closes", frameOf(5, {}), false, true, WireError::truncated()},
        {"short body, peer closes", frameOf(10, Bytes{1, 2, 3}), false, true, WireError::truncated()},
        {"fewer than 16 sealed bytes", frameOf(15, Bytes(15, 0)), true, false,
         WireError::authenticationFailed()},
        {"16 sealed bytes opening to nothing", frameOf(16, sixteen), true, false, WireError::truncated()},
        {"16 bytes that do not open", frameOf(16, Bytes(16, 0)), true, false,
         WireError::authenticationFailed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& events = newInbox();
        auto channel = openToRawPeer(events);
        if (c.sealed)
            queue_->sync([&] { channel->setCiphers(MessageCipher(keyOf(8)), MessageCipher(keyOf(9))); });
        raw_.write(c.bytes);
        if (c.peerCloses) raw_.shutdownWrite();
        EXPECT_EQ(closedError(events), c.expected);
        // The channel cancelled its connection: the peer sees the end.
        EXPECT_TRUE(raw_.waitForEnd());
        EXPECT_EQ(events.size(), 0u) << "nothing may follow closed";
    }
}

TEST_F(MessageChannelTest, LargestBodyIsAcceptedWithoutReservingItUpFront) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    Bytes body(LumitravexProtocol::maxMessageSize, 0x7E);
    body[0] = 0x20;
    // The header alone arrives first; the channel waits for the body without failing.
    raw_.write(frameOf(static_cast<std::uint32_t>(body.size()), {}));
    EXPECT_FALSE(events.pop(100ms));
    raw_.write(body);
    auto m = events.pop(30s);
    ASSERT_TRUE(m && std::holds_alternative<Message>(*m));
    EXPECT_EQ(std::get<Message>(*m).type, 0x20);
    EXPECT_EQ(std::get<Message>(*m).payload.size(), body.size() - 1);
}

TEST_F(MessageChannelTest, SealedFramesAndAFlippedBit) {
    auto& a = newInbox();
    auto& b = newInbox();
    auto channels = openSealedPair(a, b, 1);  // not bound by name: clang 14 lets no lambda capture a binding
    auto& left = channels.first;
    left->send(MessageType::bye, toBytes("{\"reason\":\"Au revoir\"}"));
    auto m = b.pop();
    ASSERT_TRUE(m && std::holds_alternative<Message>(*m));
    EXPECT_EQ(std::get<Message>(*m).type, rawValue(MessageType::bye));
    EXPECT_EQ(std::get<Message>(*m).payload, toBytes("{\"reason\":\"Au revoir\"}"));

    // A frame that was tampered with on the way: seal with the right state, flip one bit, send raw bytes
    // through the same connection (the channel's own counter is not used for it).
    MessageCipher forger(keyOf(1));
    (void)forger.seal(Bytes{0x40});  // counter 1 like the next frame
    Bytes body = {0x30};
    auto sealed = forger.seal(body).value();
    sealed[0] ^= 0x01;
    left->connection()->send(frameOf(static_cast<std::uint32_t>(sealed.size()), sealed));
    EXPECT_EQ(closedError(b), std::optional<LinkError>(WireError::authenticationFailed()));
    EXPECT_EQ(closedError(a), std::nullopt);  // the other end sees an orderly end
}

// Also with the large ones among them sealed aside, the small ones waiting behind them.
TEST_F(MessageChannelTest, ManySendingThreadsKeepCounterOrder) {
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "sealed aside" : "sealed by the senders");
        auto& a = newInbox();
        auto& b = newInbox();
        auto channels = openSealedPair(a, b, 3);  // not bound by name: clang 14 lets no lambda capture it
        auto& left = channels.first;
        if (aside) left->sealLargeFramesAside(2);
        constexpr int threads = 8, perThread = 200;
        const std::size_t step = aside ? MessageChannel::sealAsideFrom / 3 : 1000;
        std::atomic<int> completed{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    Bytes payload(100 + (i % 7) * step, static_cast<std::uint8_t>(t));
                    left->send(MessageType::videoFrame, payload, [&completed](auto e) {
                        EXPECT_FALSE(e);
                        ++completed;
                    });
                }
            });
        for (auto& s : senders) s.join();
        // Any frame out of counter order would fail to open and close the channel.
        for (int i = 0; i < threads * perThread; ++i) {
            auto m = b.pop();
            ASSERT_TRUE(m && std::holds_alternative<Message>(*m)) << "message " << i;
        }
        for (int i = 0; i < 500 && completed < threads * perThread; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(completed.load(), threads * perThread);
        EXPECT_EQ(left->pending(), 0);
    }
}

// An authenticated link leaves the shared handshake queue: messages already read ahead and those still to
// come arrive on the new queue in order, sends made during the move leave in order after the earlier ones,
// and the ciphers' counters carry on (a frame out of order would fail to open).
TEST_F(MessageChannelTest, MovingToAnotherQueueKeepsReadAheadBytesOrderAndCiphers) {
    auto& a = newInbox();
    auto& b = newInbox();
    auto channels = openSealedPair(a, b, 5);  // not bound by name: clang 14 lets no lambda capture a binding
    auto& left = channels.first;
    auto& right = channels.second;
    auto other = platform::SerialQueue::make("lumitravex.test.moved");
    keptQueues_.push_back(other);                  // the moved channel's connection must end before its queue
    Inbox<std::pair<std::string, bool>> received;  // payload, whether it ran on the new queue
    std::atomic<bool> movedOnOld{false};
    queue_->sync([&, r = right.get()] {
        r->setOnMessage([&, r](std::uint8_t, Bytes payload) {
            received.push({std::string(payload.begin(), payload.end()), other->isCurrent()});
            if (payload == toBytes("1")) {
                r->moveTo(other, [&] { movedOnOld = queue_->isCurrent(); });
                r->send(MessageType::ping, toBytes("during"));
            }
        });
    });
    right->send(MessageType::ping, toBytes("before"));
    for (const char* text : {"1", "2", "3"}) left->send(MessageType::ping, toBytes(text));
    for (const char* text : {"1", "2", "3"}) {
        auto m = received.pop();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->first, text);
        EXPECT_EQ(m->second, std::string(text) != "1") << text;
    }
    EXPECT_TRUE(movedOnOld);
    EXPECT_EQ(right->queue(), other);
    right->send(MessageType::ping, toBytes("after"));
    left->send(MessageType::ping, toBytes("4"));
    for (const char* text : {"before", "during", "after"}) {
        auto m = a.pop();
        ASSERT_TRUE(m && std::holds_alternative<Message>(*m)) << text;
        EXPECT_EQ(std::get<Message>(*m).payload, toBytes(text));
    }
    auto m = received.pop();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first, "4");
    EXPECT_TRUE(m->second);
    other->sync([] {});
    EXPECT_EQ(right->pending(), 0);
    right->cancel();
    EXPECT_EQ(closedError(b), std::nullopt);
    other->sync([] {});
}

// A payload whose bytes tell which message it is.
Bytes numbered(std::size_t size, int index) {
    Bytes payload(size);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(index * 31 + i);
    return payload;
}

// Large frames are sealed and opened on the channels' own threads while small ones are sealed by the sender
// and opened on the queue when nothing is aside (and wait behind the large ones otherwise): every message
// still arrives whole, on the queue, in the order sent, each larger one after a smaller one included (a
// frame out of counter order would fail to open besides). Without threads the same holds.
TEST_F(MessageChannelTest, LargeFramesAsideKeepOrderAndContent) {
    struct Case {
        const char* name;
        std::optional<std::size_t> sealThreads, openThreads;  // none: not aside
    };
    for (const auto& c :
         {Case{"opened aside on one thread", std::nullopt, 1},
          Case{"sealed and opened aside on two threads each", 2, 2},
          Case{"sealed aside on one thread", 1, std::nullopt}, Case{"aside, without threads", 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto& a = newInbox();
        auto& b = newInbox();
        auto channels = openPair(a, b);  // not bound by name: clang 14 lets no lambda capture a binding
        auto& left = channels.first;
        auto& right = channels.second;
        Inbox<std::pair<Message, bool>> received;  // and whether it ran on the queue
        queue_->sync([&, l = left.get(), r = right.get()] {
            l->setCiphers(MessageCipher(keyOf(7)), MessageCipher(keyOf(8)));
            r->setCiphers(MessageCipher(keyOf(8)), MessageCipher(keyOf(7)));
            if (c.sealThreads) l->sealLargeFramesAside(*c.sealThreads);
            if (c.openThreads) r->openLargeFramesAside(*c.openThreads);
            r->setOnMessage([&](std::uint8_t t, Bytes p) {
                received.push({Message{t, std::move(p)}, queue_->isCurrent()});
            });
        });
        const std::size_t large = MessageChannel::openAsideFrom;
        static_assert(MessageChannel::sealAsideFrom == MessageChannel::openAsideFrom);
        const std::vector<std::size_t> sizes = {
            1024, large, 10, large * 2, 0, (1u << 20) + 3, 200, large - 1, large + 1, 3 * (1u << 20), 1,
        };
        std::vector<std::size_t> sent;
        for (int round = 0; round < 4; ++round)
            for (auto size : sizes) sent.push_back(size);
        for (std::size_t i = 0; i < sent.size(); ++i)
            left->send(MessageType::videoFrame, numbered(sent[i], static_cast<int>(i)));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            auto m = received.pop(10s);
            ASSERT_TRUE(m) << "message " << i;
            EXPECT_EQ(m->first.type, rawValue(MessageType::videoFrame));
            EXPECT_EQ(m->first.payload, numbered(sent[i], static_cast<int>(i))) << "message " << i;
            EXPECT_TRUE(m->second);
        }
        EXPECT_FALSE(b.pop(0ms));  // still open
        EXPECT_EQ(left->pending(), 0);
    }
}

// Large frames are sealed into buffers the connection wrote before: each message reads back the same,
// a smaller one written over a larger one's old bytes, then one larger than any kept buffer.
TEST_F(MessageChannelTest, SealedMessagesReadBackTheSameInReusedBuffers) {
    auto& a = newInbox();
    auto& b = newInbox();
    auto channels = openSealedPair(a, b, 13);  // not bound by name: clang 14 lets no lambda capture a binding
    auto& left = channels.first;
    const std::size_t kept = platform::Connection::writtenKeptFrom;
    const std::vector<std::size_t> sizes = {3 * kept, 2 * kept, kept, 4 * kept, 10, kept + 1};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Inbox<std::optional<LinkError>> done;
        const auto payload = numbered(sizes[i], static_cast<int>(i));
        left->send(MessageType::videoFrame, payload, [&done](auto e) { done.push(e); });
        ASSERT_EQ(done.pop().value_or(LinkError(WireError::truncated())), std::nullopt);  // written, so kept
        auto m = b.pop();
        ASSERT_TRUE(m && std::holds_alternative<Message>(*m)) << "message " << i;
        EXPECT_EQ(std::get<Message>(*m).payload, payload) << "message " << i;
    }
}

// The peer's last frames, still opening aside when its stream ends, is reset, or sends a tampered frame,
// are delivered before the end, which then carries its own cause.
TEST_F(MessageChannelTest, FramesAsideComeBeforeTheEndThatFollowsThem) {
    enum class End { orderly, reset, tampered };
    struct Case {
        const char* name;
        End end;
        std::size_t frameSize;  // the first frame's; the n-th is n times as large
        std::optional<std::errc> networkError;
        std::optional<LinkError> error;
    };
    for (const auto& c :
         {Case{"orderly end", End::orderly, MessageChannel::openAsideFrom, std::nullopt, std::nullopt},
          // Six 1 MiB frames and a small one wholly in this side's socket when the peer resets.
          Case{"reset", End::reset, 1024 * 1024, std::errc::connection_reset, std::nullopt},
          Case{"tampered frame", End::tampered, MessageChannel::openAsideFrom, std::nullopt,
               LinkError(WireError::authenticationFailed())}}) {
        SCOPED_TRACE(c.name);
        auto& events = newInbox();
        auto channel = openToRawPeer(events);
        queue_->sync([&] {
            channel->setCiphers(MessageCipher(keyOf(9)), MessageCipher(keyOf(10)));
            channel->openLargeFramesAside(1);
        });
        MessageCipher peer(keyOf(10));
        std::vector<Bytes> payloads;
        for (int i = 0; i < 6; ++i)
            payloads.push_back(numbered(c.end == End::reset ? c.frameSize : c.frameSize * (i + 1), i));
        if (c.end == End::reset) payloads.push_back(numbered(100, 6));
        Bytes stream;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            Bytes clear;
            clear.reserve(1 + payloads[i].size());
            clear.push_back(0x20);
            clear.insert(clear.end(), payloads[i].begin(), payloads[i].end());
            auto sealed = peer.seal(clear).value();
            if (c.end == End::tampered && i == payloads.size() - 1) sealed[100] ^= 0x01;
            const auto frame = frameOf(static_cast<std::uint32_t>(sealed.size()), sealed);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        raw_.write(stream);
        if (c.end == End::reset) {
            ASSERT_TRUE(raw_.waitUntilDelivered());
            raw_.reset();
        } else {
            raw_.shutdownWrite();
        }
        const std::size_t delivered = c.end == End::tampered ? payloads.size() - 1 : payloads.size();
        for (std::size_t i = 0; i < delivered; ++i) {
            auto m = events.pop(10s);
            ASSERT_TRUE(m && std::holds_alternative<Message>(*m)) << "message " << i;
            EXPECT_EQ(std::get<Message>(*m).payload, payloads[i]) << "message " << i;
        }
        auto end = events.pop(10s);
        ASSERT_TRUE(end && isClosed(*end));
        const auto& error = std::get<MessageChannel::Closed>(std::get<MessageChannel::State>(*end)).error;
        if (c.networkError) {
            ASSERT_TRUE(error && std::holds_alternative<platform::NetError>(*error));
            EXPECT_EQ(std::get<platform::NetError>(*error).code, *c.networkError);
        } else {
            EXPECT_EQ(error, c.error);
        }
        raw_.close();
    }
}

// Closing from a message while later frames are still opening aside (the peer's frames wait in the socket,
// so reading runs ahead of opening): none of them is delivered, before or after the `closed` report.
TEST_F(MessageChannelTest, CloseWhileFramesOpenAsideDeliversNothingAfterIt) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    std::atomic<int> messages{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> afterEnd{false};
    Inbox<bool> ended;
    queue_->sync([&, c = channel.get()] {
        c->setCiphers(MessageCipher(keyOf(11)), MessageCipher(keyOf(12)));
        c->openLargeFramesAside();
        c->setOnMessage([&, c](std::uint8_t, Bytes) {
            if (closed) afterEnd = true;
            if (++messages == 2) c->close(std::nullopt);
        });
        c->setOnState([&](const MessageChannel::State& s) {
            if (std::holds_alternative<MessageChannel::Closed>(s)) {
                closed = true;
                ended.push(true);
            }
        });
    });
    MessageCipher peer(keyOf(12));
    Bytes stream;
    for (int i = 0; i < 12; ++i) {
        Bytes clear = {0x20};
        const auto payload = numbered(256 * 1024, i);
        clear.insert(clear.end(), payload.begin(), payload.end());
        const auto sealed = peer.seal(clear).value();
        const auto frame = frameOf(static_cast<std::uint32_t>(sealed.size()), sealed);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::thread writer([&] {
        try {
            raw_.write(stream);
        } catch (const std::exception&) {
            // the channel ended before reading it all
        }
    });
    EXPECT_TRUE(ended.pop(10s));
    writer.join();
    queue_->sync([] {});
    EXPECT_EQ(messages.load(), 2);
    EXPECT_FALSE(afterEnd.load());
}

TEST_F(MessageChannelTest, DrainSendsTheFinalWriteThenCancels) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    channel->send(MessageType::bye, toBytes("{}"));
    channel->drain(0.2);
    channel->drain(0.2);  // a second drain does nothing
    Inbox<std::optional<LinkError>> dropped;
    channel->send(MessageType::ping, toBytes("{}"), [&dropped](auto e) { dropped.push(e); });
    auto droppedResult = dropped.pop();
    ASSERT_TRUE(droppedResult);
    EXPECT_FALSE(*droppedResult);

    // The peer gets the farewell and then the end of the stream, at once.
    EXPECT_EQ(raw_.read(7, 1000), frameOf(3, Bytes{0x40, '{', '}'}));
    EXPECT_TRUE(raw_.read(1, 1000).empty());
    // Bodies arriving meanwhile are read and dropped; the close follows the delay, without error.
    raw_.write(frameOf(1, Bytes{0x21}));
    EXPECT_EQ(closedError(events), std::nullopt);
    EXPECT_EQ(events.size(), 0u);
}

// A drain right after large messages still being sealed: the final write follows them.
TEST_F(MessageChannelTest, DrainAfterFramesSealedAsideEndsTheStreamAfterThem) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    queue_->sync([&] {
        channel->setCiphers(MessageCipher(keyOf(14)), MessageCipher(keyOf(15)));
        channel->sealLargeFramesAside(2);
    });
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) channel->send(MessageType::videoFrame, numbered(256 * 1024, i));
    channel->drain(5);
    MessageCipher peer(keyOf(14));
    for (int i = 0; i < kFrames; ++i) {
        const auto header = raw_.read(4, 5000);
        ASSERT_EQ(header.size(), 4u) << "frame " << i;
        const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                     (std::uint32_t(header[2]) << 8) | header[3];
        auto opened = peer.open(raw_.read(length, 5000));
        ASSERT_TRUE(opened) << "frame " << i;
        Bytes expected = {rawValue(MessageType::videoFrame)};
        const auto payload = numbered(256 * 1024, i);
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(*opened, expected) << "frame " << i;
    }
    EXPECT_TRUE(raw_.read(1, 5000).empty());  // then the end of the stream
    channel->cancel();
    EXPECT_EQ(closedError(events), std::nullopt);
}

// Sends still being sealed when the channel ends, by a close or by being dropped: each one is answered,
// none after the end reaches the peer.
TEST_F(MessageChannelTest, SendsBeingSealedWhenTheChannelEndsAreAnswered) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "closed");
        auto& events = newInbox();
        auto channel = openToRawPeer(events);
        queue_->sync([&] {
            channel->setCiphers(MessageCipher(keyOf(16)), MessageCipher(keyOf(17)));
            channel->sealLargeFramesAside(2);
        });
        constexpr int kSends = 40;
        std::atomic<int> answered{0};
        const auto payload = numbered(512 * 1024, 1);
        for (int i = 0; i < kSends; ++i)
            channel->send(MessageType::videoFrame, payload, [&answered](auto) { ++answered; });
        if (dropped) {
            channels_.clear();
            channel.reset();
        } else {
            queue_->sync([&] { channel->close(std::nullopt); });
            EXPECT_EQ(closedError(events), std::nullopt);
        }
        for (int i = 0; i < 500 && answered < kSends; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(answered.load(), kSends);
        EXPECT_TRUE(raw_.waitForEnd());
        raw_.close();
    }
}

TEST_F(MessageChannelTest, AfterCloseNothingIsSentAndOnlyTheFirstCauseIsReported) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    queue_->sync([&] {
        channel->close(LinkError(WireError::truncated()));
        channel->close(std::nullopt);
    });
    EXPECT_EQ(closedError(events), std::optional<LinkError>(WireError::truncated()));
    Inbox<std::optional<LinkError>> done;
    const auto before = channel->pending();
    channel->send(MessageType::ping, toBytes("{}"), [&done](auto e) { done.push(e); });
    auto result = done.pop();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(channel->pending(), before);
    channel->drain(0.01);  // on a closed channel: nothing is written
    EXPECT_TRUE(raw_.waitForEnd());
    EXPECT_FALSE(events.pop(100ms));
}

TEST_F(MessageChannelTest, OversizedSendIsRefusedLocally) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    Inbox<std::optional<LinkError>> done;
    Bytes huge(LumitravexProtocol::maxMessageSize, 0);  // + the type byte = one too many
    channel->send(MessageType::videoFrame, huge, [&done](auto e) { done.push(e); });
    auto e = done.pop();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ(**e, LinkError(WireError::messageTooLarge(LumitravexProtocol::maxMessageSize + 1)));
    EXPECT_EQ(channel->pending(), 0);
    channel->send(MessageType::requestKeyframe, {});
    EXPECT_EQ(raw_.read(5), frameOf(1, Bytes{0x21}));
}

TEST_F(MessageChannelTest, BodyLimitAndABacklogPastTheBoundEndTheChannel) {
    // A lowered limit: one byte more is refused from the header alone.
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    channel->setMaxBodyLength(64 * 1024);
    raw_.write(frameOf(64 * 1024 + 1, {}));
    EXPECT_EQ(closedError(events), LinkError(WireError::messageTooLarge(64 * 1024 + 1)));

    // A peer that reads nothing: sends past the backlog bound end the channel instead of piling up.
    auto& more = newInbox();
    auto silent = openToRawPeer(more);
    const Bytes big(LumitravexProtocol::maxMessageSize - 1, 0x11);
    // Completions of sends still waiting run at the teardown, after this frame is gone: they share the inbox.
    auto done = std::make_shared<Inbox<std::optional<LinkError>>>();
    for (int i = 0; i < 4; ++i) silent->send(MessageType::videoFrame, big, [done](auto e) { done->push(e); });
    auto error = closedError(more);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<platform::NetError>(*error).code, std::errc::no_buffer_space);
    // The bound, behind the frame being written.
    EXPECT_LE(silent->pending(), MessageChannel::maxPendingBytes + LumitravexProtocol::maxMessageSize + 4);
}

// The bound is on what waits behind the frame being written: one message larger than the bound goes whole
// to a peer that reads it, with a small one behind it; to a peer that reads nothing, the next large one
// ends the link, with one line naming it however many sends follow.
TEST_F(MessageChannelTest, TheBoundIsOnWhatWaitsBehindTheFrameBeingWritten) {
    constexpr std::int64_t bound = 1024 * 1024;
    const Bytes large(3 * bound, 0x33);
    const auto largeFrame = 4 + 1 + large.size();
    {
        auto& events = newInbox();
        auto channel = openToRawPeer(events);
        channel->setMaxPendingBytes(bound);
        channel->send(MessageType::pong, large);
        channel->send(MessageType::ping, toBytes("next"));
        const auto read = raw_.read(largeFrame + 4 + 1 + 4);
        ASSERT_EQ(read.size(), largeFrame + 9);
        EXPECT_EQ(Bytes(read.begin() + largeFrame, read.end()), frameOf(5, Bytes{0x30, 'n', 'e', 'x', 't'}));
        EXPECT_FALSE(events.pop(100ms)) << "the link stays";
        channel->cancel();
        EXPECT_TRUE(closedError(events) == std::nullopt);
    }
    test::NetLogCapture log;
    auto& events = newInbox();
    auto silent = openToRawPeer(events);
    silent->setMaxPendingBytes(bound);
    // Completions of sends still waiting run at the teardown, after this frame is gone: they hold this.
    auto refused = std::make_shared<Inbox<std::optional<LinkError>>>();
    silent->send(MessageType::pong, large);
    silent->send(MessageType::pong, large, [refused](auto e) { refused->push(e); });
    for (int i = 0; i < 100; ++i) silent->send(MessageType::ping, toBytes("more"));
    auto second = refused->pop();
    ASSERT_TRUE(second && *second && std::holds_alternative<platform::NetError>(**second));
    EXPECT_EQ(std::get<platform::NetError>(**second).code, std::errc::no_buffer_space);
    auto error = closedError(events);
    ASSERT_TRUE(error && std::holds_alternative<platform::NetError>(*error));
    EXPECT_EQ(std::get<platform::NetError>(*error).code, std::errc::no_buffer_space);
    std::vector<std::string> ends;
    for (const auto& line : log.lines())
        if (line.find("the peer does not read") != std::string::npos) ends.push_back(line);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("a pong frame of " + std::to_string(largeFrame) + " bytes"), std::string::npos)
        << ends[0];
}

// Tiny answers to a peer that reads nothing (pongs): each waiting send counts what it costs besides its
// bytes, so the channel ends long before its bytes alone reach the bound.
TEST_F(MessageChannelTest, TinySendsToAPeerThatDoesNotReadAreBoundedByTheirRealCost) {
    auto& events = newInbox();
    auto silent = openToRawPeer(events);
    constexpr std::int64_t cap = 1024 * 1024;
    silent->setMaxPendingBytes(cap);
    const Bytes pong(64, 0x22);
    // Completions of sends still waiting run at the teardown: they share this, not the test's frame.
    auto waitingAtRefusal = std::make_shared<std::atomic<std::int64_t>>(-1);
    MessageChannel* channel = silent.get();
    for (int i = 0; i < 400'000 && *waitingAtRefusal < 0; ++i) {
        silent->send(MessageType::pong, pong, [waitingAtRefusal, channel](std::optional<LinkError> e) {
            // The first refusal only, which the loop waits for: later ones may run once the channel is gone.
            if (!e || waitingAtRefusal->load() >= 0) return;
            waitingAtRefusal->store(channel->pending());
        });
    }
    ASSERT_GE(waitingAtRefusal->load(), 0) << "never refused";
    const auto frame = std::int64_t(4 + 1 + pong.size());
    EXPECT_LE(waitingAtRefusal->load(), cap * frame / (frame + MessageChannel::sendOverhead) + frame);
    auto error = closedError(events);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<platform::NetError>(*error).code, std::errc::no_buffer_space);
}

TEST_F(MessageChannelTest, ConnectionHandedOverReadyStillReportsReadyAndEnds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    RawSocket peer(fds[1]);
    auto connection = platform::Connection::adopt(fds[0], platform::ConnectionParameters{});
    test::Inbox<int> up;
    connection->setStateHandler([&up](const platform::Connection::State& s) {
        if (std::holds_alternative<platform::Connection::Ready>(s)) up.push(1);
    });
    connection->start(queue_);
    ASSERT_TRUE(up.pop());
    connection->setStateHandler(nullptr);

    auto& events = newInbox();
    auto channel = MessageChannel::make(connection, queue_);
    hook(channel, events);
    channel->start();
    auto ready = events.pop();
    ASSERT_TRUE(ready && std::holds_alternative<MessageChannel::State>(*ready));
    EXPECT_TRUE(std::holds_alternative<MessageChannel::Ready>(std::get<MessageChannel::State>(*ready)));
    peer.write(frameOf(1, Bytes{0x21}));
    auto m = events.pop();
    ASSERT_TRUE(m && std::holds_alternative<Message>(*m));
    channel->cancel();
    EXPECT_EQ(closedError(events), std::nullopt);
}

TEST_F(MessageChannelTest, DroppingAnOpenChannelEndsItsConnection) {
    auto& events = newInbox();
    auto channel = openToRawPeer(events);
    channels_.clear();
    channel.reset();
    EXPECT_TRUE(raw_.waitForEnd());
}

}  // namespace
