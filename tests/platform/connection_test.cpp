// The connection layer over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/net/connection.h"
#include "platform/net/listener.h"
#include "platform/queue/serial_queue.h"
#include "support/inbox.h"
#include "support/raw_socket.h"

using namespace lumi;
using namespace lumi::platform;
using namespace std::chrono_literals;
using lumi::test::Inbox;
using lumi::test::openDescriptors;
using lumi::test::RawSocket;

namespace {

// A source built in the same unity batch may bring X11's RandR header, which names a type Connection at
// global scope.
using Connection = platform::Connection;

struct ReceiveResult {
    Bytes content;
    bool complete;
    std::optional<NetError> error;
};

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fdsBefore_ = openDescriptors();
        queue_ = SerialQueue::make("lumitravex.test.net");
    }
    void TearDown() override {
        // The tests' inboxes die with the test body: stop reports before ending everything.
        for (auto& c : connections_) {
            c->setStateHandler(nullptr);
            c->cancel();
        }
        if (listener_) {
            listener_->setStateHandler(nullptr);
            listener_->setNewConnectionHandler(nullptr);
            listener_->cancel();
        }
        queue_->sync([] {});
        connections_.clear();
        listener_.reset();
        queue_.reset();
        for (int i = 0; i < 100 && openDescriptors() != fdsBefore_; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(openDescriptors(), fdsBefore_) << "a descriptor leaked";
    }

    // A listener on an ephemeral loopback port; accepted connections are started and kept.
    std::uint16_t listen(bool refuseHalfClosed = false) {
        listener_ = Listener::make("127.0.0.1", 0, ConnectionParameters{});
        listener_->setRefuseHalfClosed(refuseHalfClosed);
        Inbox<std::uint16_t> port;
        listener_->setStateHandler([&port](const Listener::State& s) {
            if (auto* r = std::get_if<Listener::Ready>(&s)) port.push(r->port);
        });
        listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
            c->start(queue_);
            connections_.push_back(c);
            accepted_.push(c);
        });
        listener_->start(queue_);
        auto p = port.pop();
        EXPECT_TRUE(p);
        listener_->setStateHandler(nullptr);
        return p.value_or(0);
    }

    std::shared_ptr<Connection> connect(std::uint16_t port, Inbox<Connection::State>* states = nullptr) {
        auto c = Connection::make("127.0.0.1", port, ConnectionParameters{});
        if (states) c->setStateHandler([states](const Connection::State& s) { states->push(s); });
        connections_.push_back(c);
        c->start(queue_);
        return c;
    }

    // A blocking client of the test's own thread: it touches nothing the listener's queue touches.
    static RawSocket rawConnect(std::uint16_t port) {
        RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return s;
    }

    static void waitReady(Inbox<Connection::State>& states) {
        ASSERT_TRUE(
            states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Ready>(s); }));
    }

    static ReceiveResult read(const std::shared_ptr<Connection>& c, std::size_t min, std::size_t max) {
        Inbox<ReceiveResult> done;
        c->receive(min, max, [&done](ByteView v, bool complete, std::optional<NetError> e) {
            done.push({Bytes(v.begin(), v.end()), complete, e});
        });
        auto r = done.pop();
        EXPECT_TRUE(r) << "receive never completed";
        return r.value_or(ReceiveResult{{}, false, NetError::fromErrno(ETIMEDOUT)});
    }

    std::size_t fdsBefore_ = 0;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::shared_ptr<Connection>> connections_;
    Inbox<std::shared_ptr<Connection>> accepted_;
};

TEST_F(ConnectionTest, ExactReadsSendsAndOrderlyEnd) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();

    ASSERT_TRUE(client->currentPath());
    EXPECT_TRUE(client->currentPath()->uses(InterfaceType::loopback));

    Inbox<std::optional<NetError>> sent;
    client->send(toBytes("abcdefgh"), [&sent](auto e) { sent.push(e); });
    client->send(toBytes("ij"), [&sent](auto e) { sent.push(e); });
    EXPECT_EQ(sent.pop().value(), std::nullopt);
    EXPECT_EQ(sent.pop().value(), std::nullopt);
    EXPECT_EQ(client->unsentBytes(), 0u);

    // Exact reads cut the stream where asked, whatever the segments were.
    auto a = read(server, 3, 3);
    EXPECT_EQ(a.content, toBytes("abc"));
    auto b = read(server, 6, 6);
    EXPECT_EQ(b.content, toBytes("defghi"));

    // The final write closes the write side after what was queued before it: the peer reads the last
    // byte, then a complete mark without an error.
    client->sendFinal();
    auto c = read(server, 4, 4);
    EXPECT_EQ(c.content, toBytes("j"));
    EXPECT_TRUE(c.complete);
    EXPECT_FALSE(c.error);
    auto d = read(server, 4, 4);
    EXPECT_TRUE(d.content.empty());
    EXPECT_TRUE(d.complete);

    // The other direction still works after a half close.
    server->send(toBytes("back"));
    EXPECT_EQ(read(client, 4, 4).content, toBytes("back"));
}

// Large written buffers come back for the next sends, the latest first, within their bounds; small ones and
// those above the kept read buffer's limit do not, and none outlives the connection.
TEST_F(ConnectionTest, WrittenLargeBuffersAreKeptForTheNextSends) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();

    auto sendAll = [&](const std::vector<Bytes>& buffers) {
        Inbox<std::optional<NetError>> sent;
        std::size_t total = 0;
        for (const auto& b : buffers) {
            total += b.size();
            client->send(b, [&sent](auto e) { sent.push(e); });
        }
        EXPECT_EQ(read(server, total, total).content.size(), total);
        for (std::size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(sent.pop().value(), std::nullopt);
    };
    const std::size_t large = Connection::writtenKeptFrom;
    sendAll({Bytes(1024, 1), Bytes(large + 10, 2), Bytes(5u << 20, 3)});
    EXPECT_TRUE(client->takeWrittenBuffer(large + 11).empty());
    auto kept = client->takeWrittenBuffer(large);
    EXPECT_EQ(kept, Bytes(large + 10, 2));  // as it was written
    EXPECT_TRUE(client->takeWrittenBuffer(1).empty());

    // A burst comes back whole, the latest first.
    std::vector<Bytes> many;
    for (int i = 0; i < 40; ++i) many.emplace_back(large, static_cast<std::uint8_t>(i));
    sendAll(many);
    for (int i = 39; i >= 0; --i)
        EXPECT_EQ(client->takeWrittenBuffer(large), Bytes(large, static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(client->takeWrittenBuffer(large).empty());

    // Beyond the bytes kept together, the oldest make room.
    const std::size_t big = Connection::writtenKeptBytes * 3 / 8;
    sendAll({Bytes(big, 5), Bytes(big, 6), Bytes(big, 7)});
    EXPECT_TRUE(client->takeWrittenBuffer(big) == Bytes(big, 7));
    EXPECT_TRUE(client->takeWrittenBuffer(big) == Bytes(big, 6));
    EXPECT_TRUE(client->takeWrittenBuffer(big).empty());

    sendAll({Bytes(large, 4)});
    client->cancel();
    queue_->sync([] {});
    EXPECT_TRUE(client->takeWrittenBuffer(large).empty());
}

TEST_F(ConnectionTest, CancelEndsPendingReceiveAndSends) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();

    // Bytes already buffered are not delivered after cancel, and the pending handler is released.
    server->send(toBytes("abcdefgh"));
    EXPECT_EQ(read(client, 4, 4).content, toBytes("abcd"));
    auto token = std::make_shared<int>(0);
    Inbox<ReceiveResult> received;
    queue_->sync([&] {
        client->cancel();
        client->receive(4, 4, [&received, token](ByteView v, bool complete, std::optional<NetError> e) {
            received.push({Bytes(v.begin(), v.end()), complete, e});
        });
    });
    EXPECT_TRUE(
        states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Cancelled>(s); }));
    queue_->sync([] {});
    EXPECT_FALSE(received.pop(100ms));
    EXPECT_EQ(token.use_count(), 1) << "the receive handler was kept";

    Inbox<std::optional<NetError>> sent;
    client->send(toBytes("late"), [&sent](auto e) { sent.push(e); });
    auto e = sent.pop();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->code, std::errc::operation_canceled);
    EXPECT_TRUE(std::holds_alternative<Connection::Cancelled>(client->state()));
}

TEST_F(ConnectionTest, PeerResetFailsTheConnection) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();
    Inbox<ReceiveResult> received;
    client->receive(4, 4, [&](ByteView v, bool complete, std::optional<NetError> e) {
        received.push({Bytes(v.begin(), v.end()), complete, e});
    });
    // Unread data at close makes the kernel reset the connection.
    client->send(toBytes("unread"));
    std::this_thread::sleep_for(50ms);
    server->cancel();
    auto r = received.pop();
    ASSERT_TRUE(r);
    if (r->error) {
        EXPECT_EQ(r->error->code, std::errc::connection_reset);
        EXPECT_TRUE(
            states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Failed>(s); }));
    } else {
        EXPECT_TRUE(r->complete);  // the reset can lose the race against the FIN
    }
}

TEST_F(ConnectionTest, RefusedPeerLeavesTheConnectionWaiting) {
    // A port that was just free: nobody listens there.
    std::uint16_t port = listen();
    listener_->cancel();
    queue_->sync([] {});
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    auto waiting =
        states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Waiting>(s); });
    ASSERT_TRUE(waiting);
    EXPECT_EQ(std::get<Connection::Waiting>(*waiting).error.code, std::errc::connection_refused);
    EXPECT_FALSE(client->currentPath());
    client->cancel();
    EXPECT_TRUE(
        states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Cancelled>(s); }));
}

TEST_F(ConnectionTest, BusyPortFailsTheListener) {
    auto port = listen();
    auto second = Listener::make("127.0.0.1", port, ConnectionParameters{});
    Inbox<Listener::State> states;
    second->setStateHandler([&states](const Listener::State& s) { states.push(s); });
    second->start(queue_);
    auto s = states.pop();
    ASSERT_TRUE(s);
    ASSERT_TRUE(std::holds_alternative<Listener::Failed>(*s));
    EXPECT_EQ(std::get<Listener::Failed>(*s).error.code, std::errc::address_in_use);
    second->cancel();
}

TEST_F(ConnectionTest, BacklogStaysInTheQueueWhereItIsCounted) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    accepted_.pop();  // never reads

    constexpr std::size_t chunk = 64 * 1024, total = 16 * 1024 * 1024;
    for (std::size_t i = 0; i < total / chunk; ++i) client->send(Bytes(chunk, 0x5A));
    // Wait until the kernel stops taking bytes.
    std::size_t last = SIZE_MAX;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        auto now = client->unsentBytes();
        if (now == last) break;
        last = now;
    }
    // With TCP_NOTSENT_LOWAT the kernel holds a few hundred KiB plus the peer's receive buffer; without it,
    // many MiB would vanish into the socket and the count would say the link is idle.
    EXPECT_GT(client->unsentBytes(), total / 2);
}

TEST_F(ConnectionTest, LargeReadArrivesWholeAndBuffersFollowTheData) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();

    Bytes big(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] {
        // Several small writes with pauses so the read has to grow its buffer on the way.
        for (std::size_t off = 0; off < big.size(); off += 512 * 1024) {
            auto n = std::min<std::size_t>(512 * 1024, big.size() - off);
            client->send(Bytes(big.begin() + off, big.begin() + off + n));
            std::this_thread::sleep_for(5ms);
        }
    });
    auto r = read(server, big.size(), big.size());
    writer.join();
    EXPECT_EQ(r.content.size(), big.size());
    EXPECT_TRUE(r.content == big);
}

// receiveInto takes what was read ahead, then reads the rest into the given buffer: whatever its size and
// old bytes, the buffer comes back holding exactly the message, and a stream that ends early gives back what
// came with the complete mark.
TEST_F(ConnectionTest, ReceiveIntoFillsTheGivenBufferExactly) {
    auto port = listen();
    Inbox<Connection::State> states;
    auto client = connect(port, &states);
    waitReady(states);
    auto server = accepted_.pop().value();

    auto pattern = [](std::size_t size, std::uint8_t seed) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
        return b;
    };
    auto receiveInto = [&](Bytes into, std::size_t length) {
        Inbox<ReceiveResult> done;
        server->receiveInto(std::move(into), length,
                            [&done](Bytes b, bool complete, std::optional<NetError> e) {
                                done.push({std::move(b), complete, e});
                            });
        auto r = done.pop();
        EXPECT_TRUE(r) << "receiveInto never completed";
        return r.value_or(ReceiveResult{{}, false, NetError::fromErrno(ETIMEDOUT)});
    };
    struct Case {
        const char* name;
        std::size_t length;
        Bytes into;
    };
    Bytes reserved;
    reserved.reserve(200 * 1024);
    const Case cases[] = {
        {"empty buffer, larger than the read-ahead", 700 * 1024 + 3, {}},
        {"old bytes in a larger buffer", 100 * 1024, Bytes(1024 * 1024, 0xEE)},
        {"capacity without size", 150 * 1024, reserved},
        {"smaller than the read-ahead", 5000, Bytes(10, 0xEE)},
    };
    std::uint8_t seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = pattern(c.length, ++seed);
        client->send(toBytes("head"));
        client->send(message);
        EXPECT_EQ(read(server, 4, 4).content, toBytes("head"));  // reads ahead into the message
        auto r = receiveInto(c.into, c.length);
        EXPECT_FALSE(r.error);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.content.size(), c.length);
        EXPECT_TRUE(r.content == message);
    }

    // Ended early: what came, with the complete mark. The announced length alone allocated nothing: the
    // buffer grew with the bytes.
    client->send(pattern(1000, 9));
    client->sendFinal();
    auto r = receiveInto({}, 32 * 1024 * 1024);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.content, pattern(1000, 9));
    EXPECT_LE(r.content.capacity(), 256u * 1024);
}

// A send refused after the end runs its completion on the queue, or right here when there is none any more
// (never started, or the queue already gone).
TEST_F(ConnectionTest, SendAfterTheEndCompletesEvenWithoutAQueue) {
    auto neverStarted = Connection::make("127.0.0.1", 9, ConnectionParameters{});
    neverStarted->cancel();

    auto own = SerialQueue::make("lumitravex.test.gone");
    auto orphan = Connection::make("127.0.0.1", 9, ConnectionParameters{});
    orphan->start(own);
    orphan->cancel();
    own->sync([] {});
    own.reset();

    for (const auto& c : {neverStarted, orphan}) {
        std::optional<NetError> sent, final;
        int calls = 0;
        c->send(Bytes{1, 2, 3}, [&](std::optional<NetError> e) {
            sent = e;
            ++calls;
        });
        c->sendFinal([&](std::optional<NetError> e) {
            final = e;
            ++calls;
        });
        EXPECT_EQ(calls, 2);
        ASSERT_TRUE(sent && final);
        EXPECT_EQ(sent->code, std::errc::operation_canceled);
        EXPECT_EQ(final->code, std::errc::operation_canceled);
    }
}

TEST_F(ConnectionTest, AdoptedSocketBecomesReady) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto a = Connection::adopt(fds[0], ConnectionParameters{});
    auto b = Connection::adopt(fds[1], ConnectionParameters{});
    connections_ = {a, b};
    Inbox<Connection::State> states;
    a->setStateHandler([&states](const Connection::State& s) { states.push(s); });
    a->start(queue_);
    b->start(queue_);
    waitReady(states);
    b->send(toBytes("hi"));
    EXPECT_EQ(read(a, 2, 2).content, toBytes("hi"));
}

// A receive that has to wait for bytes the peer has not sent yet tells the owner, once; one met by bytes
// already there does not. The count of received bytes follows what came.
TEST_F(ConnectionTest, AReceiveWaitingOnThePeerTellsTheOwnerOnce) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RawSocket peer(fds[1]);
    auto c = Connection::adopt(fds[0], ConnectionParameters{});
    connections_.push_back(c);
    Inbox<bool> awaiting;
    c->setOnAwaitingPeer([&awaiting] { awaiting.push(true); });
    ASSERT_EQ(::send(peer.fd(), "abcd", 4, 0), 4);
    c->start(queue_);
    EXPECT_EQ(read(c, 4, 4).content, toBytes("abcd"));
    EXPECT_FALSE(awaiting.pop(50ms)) << "what it asked for was there";
    EXPECT_EQ(c->receivedBytes(), 4u);

    Inbox<ReceiveResult> done;
    c->receive(4, 4, [&done](ByteView v, bool complete, std::optional<NetError> e) {
        done.push({Bytes(v.begin(), v.end()), complete, e});
    });
    ASSERT_EQ(::send(peer.fd(), "ef", 2, 0), 2);
    EXPECT_TRUE(awaiting.pop()) << "half of it came: the rest is awaited";
    ASSERT_EQ(::send(peer.fd(), "gh", 2, 0), 2);
    auto r = done.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content, toBytes("efgh"));
    c->receive(1, 1, [](ByteView, bool, std::optional<NetError>) {});
    EXPECT_FALSE(awaiting.pop(50ms)) << "once";
    EXPECT_EQ(c->receivedBytes(), 8u);
}

// A connection read on one queue moves to another with the bytes it had read ahead; the first ends
// without closing the socket, and a busy one refuses.
TEST_F(ConnectionTest, HandOverMovesTheSocketAndItsReadAheadToANewQueue) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RawSocket peer(fds[1]);
    auto source = Connection::adopt(fds[0], ConnectionParameters{});
    connections_.push_back(source);
    Inbox<Connection::State> states;
    source->setStateHandler([&states](const Connection::State& s) { states.push(s); });
    source->start(queue_);
    waitReady(states);

    // Refused while a receive waits.
    Inbox<ReceiveResult> pending;
    source->receive(100, 100, [&pending](ByteView v, bool complete, std::optional<NetError> e) {
        pending.push({Bytes(v.begin(), v.end()), complete, e});
    });
    std::shared_ptr<Connection> moved;
    queue_->sync([&] { moved = source->handOver(); });
    EXPECT_FALSE(moved);
    peer.write(Bytes(100, 'x'));
    ASSERT_TRUE(pending.pop());

    peer.write(toBytes("replyDEVICE"));
    EXPECT_EQ(read(source, 5, 5).content, toBytes("reply"));  // the rest was read ahead
    queue_->sync([&] { moved = source->handOver(); });
    ASSERT_TRUE(moved);
    EXPECT_TRUE(
        states.popUntil([](const auto& s) { return std::holds_alternative<Connection::Cancelled>(s); }));
    queue_->sync([&] { EXPECT_FALSE(source->handOver()); });

    auto target = SerialQueue::make("lumitravex.test.net2");
    moved->start(target);
    EXPECT_EQ(read(moved, 6, 6).content, toBytes("DEVICE"));
    peer.write(toBytes("more"));
    EXPECT_EQ(read(moved, 4, 4).content, toBytes("more"));
    moved->send(toBytes("back"));
    EXPECT_EQ(peer.read(4), toBytes("back"));
    moved->cancel();
    target->sync([] {});
    moved.reset();  // before its queue
}

TEST_F(ConnectionTest, UnixSocketConnectsAndMissingPathFailsAtOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumi-unix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "daemon.sock").string();
    RawSocket server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(server.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.fd(), 4), 0);

    Inbox<Connection::State> states;
    auto client = Connection::makeUnix(path, ConnectionParameters{});
    client->setStateHandler([&states](const Connection::State& s) { states.push(s); });
    connections_.push_back(client);
    client->start(queue_);
    waitReady(states);
    EXPECT_EQ(client->remoteDescription(), "unix:" + path);
    EXPECT_FALSE(client->currentPath());
    RawSocket peer(::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    client->send(toBytes("ping"));
    EXPECT_EQ(peer.read(4), toBytes("ping"));
    peer.write(toBytes("pong"));
    EXPECT_EQ(read(client, 4, 4).content, toBytes("pong"));

    // No daemon behind the path: failed, not waiting, so the owner's own retry policy applies.
    Inbox<Connection::State> missing;
    auto absent = Connection::makeUnix((dir / "absent.sock").string(), ConnectionParameters{});
    absent->setStateHandler([&missing](const Connection::State& s) { missing.push(s); });
    connections_.push_back(absent);
    absent->start(queue_);
    auto failed =
        missing.popUntil([](const auto& s) { return !std::holds_alternative<Connection::Preparing>(s); });
    ASSERT_TRUE(failed);
    ASSERT_TRUE(std::holds_alternative<Connection::Failed>(*failed)) << describe(*failed);
    EXPECT_EQ(std::get<Connection::Failed>(*failed).error.code, std::errc::no_such_file_or_directory);
    peer.close();
    server.close();
    std::filesystem::remove_all(dir);
}

TEST_F(ConnectionTest, NeverStartedAdoptedSocketIsClosed) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto a = Connection::adopt(fds[0], ConnectionParameters{});
    a.reset();
    ::close(fds[1]);
}

}  // namespace

// A required interface chooses the route: the socket leaves through it, or fails at once when none is up.
TEST_F(ConnectionTest, RequiredInterfaceChoosesTheRouteOrFailsClearly) {
    auto port = listen();
    ConnectionParameters loopbackOnly;
    loopbackOnly.requiredInterfaceType = InterfaceType::loopback;
    Inbox<Connection::State> states;
    auto through = Connection::make("127.0.0.1", port, loopbackOnly);
    through->setStateHandler([&states](const Connection::State& s) { states.push(s); });
    connections_.push_back(through);
    through->start(queue_);
    waitReady(states);
    EXPECT_TRUE(through->currentPath()->uses(InterfaceType::loopback));
    EXPECT_TRUE(accepted_.pop());  // the fixture's inbox must not keep it past the queue

    // No tablet USB link on a test machine: a clear failure, not a connection over another route.
    ConnectionParameters usbOnly;
    usbOnly.requiredInterfaceType = InterfaceType::usb;
    Inbox<Connection::State> failed;
    auto refused = Connection::make("127.0.0.1", port, usbOnly);
    refused->setStateHandler([&failed](const Connection::State& s) { failed.push(s); });
    connections_.push_back(refused);
    refused->start(queue_);
    auto end = failed.popUntil([](const auto& s) {
        return std::holds_alternative<Connection::Failed>(s) || std::holds_alternative<Connection::Ready>(s);
    });
    ASSERT_TRUE(end);
    ASSERT_TRUE(std::holds_alternative<Connection::Failed>(*end));
    EXPECT_EQ(std::get<Connection::Failed>(*end).error.code, std::errc::network_down);
}

// Connections their peers ended before the listener took them (a connect-and-close flood) are closed
// without reaching the owner; one that sent bytes first and then closed is handed over unless the owner
// refuses half-closed peers (a hello-and-close flood); an open one is handed over, all in order.
TEST_F(ConnectionTest, ListenerDropsConnectionsEndedBeforeAccept) {
    for (const bool refuseHalfClosed : {false, true}) {
        SCOPED_TRACE(refuseHalfClosed ? "refusing half-closed peers" : "plain");
        if (listener_) listener_->cancel();
        auto port = listen(refuseHalfClosed);
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        queue_->async([&] {  // holds the listener's queue while the backlog fills
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        });
        rawConnect(port).close();  // orderly end, nothing sent
        {
            RawSocket reset = rawConnect(port);
            linger abort{1, 0};
            ::setsockopt(reset.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        RawSocket spoke = rawConnect(port);
        spoke.write(asBytes("x"));
        spoke.close();
        RawSocket open = rawConnect(port);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();

        if (!refuseHalfClosed) {
            auto first = accepted_.pop();
            ASSERT_TRUE(first);
            EXPECT_EQ(read(*first, 1, 1).content, toBytes("x"));
        }
        auto last = accepted_.pop();
        ASSERT_TRUE(last);
        queue_->sync([] {});
        EXPECT_EQ(accepted_.size(), 0u);
        open.write(asBytes("y"));
        EXPECT_EQ(read(*last, 1, 1).content, toBytes("y"));
    }
}

// A listener paced by its owner: after the second connection it accepts nothing more (the third waits in
// the system's backlog) until resumed.
TEST_F(ConnectionTest, ListenerPausedByItsOwnerAcceptsAgainOnResume) {
    listener_ = Listener::make("127.0.0.1", 0, ConnectionParameters{});
    Inbox<std::uint16_t> port;
    listener_->setStateHandler([&port](const Listener::State& s) {
        if (auto* r = std::get_if<Listener::Ready>(&s)) port.push(r->port);
    });
    listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
        connections_.push_back(c);
        accepted_.push(c);
    });
    // The listener calls this after the test body may have ended (after the third connection): the
    // count lives as long as the listener.
    auto handedOver = std::make_shared<int>(0);
    listener_->setAfterAccept([handedOver] { return ++*handedOver < 2; });
    listener_->start(queue_);
    const auto p = port.pop();
    ASSERT_TRUE(p);
    listener_->setStateHandler(nullptr);
    // Raw clients: the accepted connections are the only ones kept, by the listener's queue alone.
    std::vector<RawSocket> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(rawConnect(*p));
    EXPECT_TRUE(accepted_.pop());
    EXPECT_TRUE(accepted_.pop());
    EXPECT_FALSE(accepted_.pop(std::chrono::milliseconds(300))) << "accepted while paused";
    listener_->resume();
    EXPECT_TRUE(accepted_.pop()) << "not accepted after resume";
}

// A session may drop its queue before whoever still holds its connection or listener does: the sockets
// and timers made on that queue are then destroyed after its thread ended, and their pending handlers are
// dropped with the queue (no cycle through the handlers keeps anything alive).
TEST_F(ConnectionTest, ConnectionAndListenerOutliveTheirQueue) {
    auto own = SerialQueue::make("lumitravex.test.short");
    auto listener = Listener::make("127.0.0.1", 0, ConnectionParameters{});
    Inbox<std::uint16_t> port;
    Inbox<std::shared_ptr<Connection>> accepted;
    listener->setStateHandler([&port](const Listener::State& s) {
        if (auto* r = std::get_if<Listener::Ready>(&s)) port.push(r->port);
    });
    listener->setNewConnectionHandler([&accepted, &own](std::shared_ptr<Connection> c) {
        c->start(own);
        accepted.push(c);
    });
    listener->start(own);
    auto p = port.pop();
    ASSERT_TRUE(p);

    auto client = Connection::make("127.0.0.1", *p, ConnectionParameters{});
    Inbox<Connection::State> states;
    client->setStateHandler([&states](const Connection::State& s) { states.push(s); });
    client->start(own);
    waitReady(states);
    auto server = accepted.pop().value();
    // A receive still waiting holds the connection from inside the queue's reactor.
    client->receive(1, 1, [](ByteView, bool, std::optional<NetError>) {});
    own->sync([] {});
    std::weak_ptr<Connection> watched = client;
    client->setStateHandler(nullptr);
    listener->setStateHandler(nullptr);
    listener->setNewConnectionHandler(nullptr);

    own.reset();
    server.reset();
    client.reset();
    listener.reset();
    // A queue released while one of its own tasks held it too ends its thread a moment later.
    for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watched.expired()) << "the dropped handlers kept the connection alive";
}
