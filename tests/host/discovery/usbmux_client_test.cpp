// The usbmuxd client against a fake daemon on a Unix socket of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/wire/message_coding.h"
#include "host/discovery/usbmux_client.h"
#include "platform/queue/serial_queue.h"
#include "platform/queue/test_loop.h"
#include "support/fake_usbmuxd.h"
#include "support/inbox.h"
#include "support/raw_socket.h"

using namespace lumi;
using namespace lumi::host;
using platform::PlistDict;
using platform::PlistValue;
using test::FakeUsbmuxd;
using test::Inbox;

namespace {

// The bytes are promoted to int before the shift. Up to 16 places that fits, but a top byte of
// 0x80 or more shifted by 24 would not, hence the cast on the last one.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Builds a link frame: a four-byte big-endian length, a type byte, then the JSON. The length
// counts the type byte and the JSON but not itself. `forcedLength` changes the announced length
// alone and leaves the body whole, so header and content can disagree.
Bytes helloFrame(std::uint8_t type = 0x01, std::optional<std::uint32_t> forcedLength = std::nullopt) {
    core::HelloMessage hello;
    hello.protocolVersion = 1;
    hello.role = core::DeviceRole::receiver;
    hello.deviceID = "ABCD1234";
    hello.name = "Salon";
    hello.model = "iPad13,4";
    Bytes body{type};
    auto json = core::MessageCoding::encode(hello);
    body.insert(body.end(), json.begin(), json.end());
    const std::uint32_t length = forcedLength.value_or(static_cast<std::uint32_t>(body.size()));
    Bytes out{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
              std::uint8_t(length)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A whole hello whose JSON is followed by spaces up to a body of `bodyLength` bytes.
Bytes paddedHelloFrame(std::uint32_t bodyLength) {
    // The padding stays valid because JSON allows trailing white space. The length bytes are
    // rewritten to match, so size is the one thing under test. `bodyLength` must not be less than
    // the plain body, or the resize would cut the JSON.
    Bytes frame = helloFrame();
    frame.resize(4 + bodyLength, ' ');
    frame[0] = std::uint8_t(bodyLength >> 24);
    frame[1] = std::uint8_t(bodyLength >> 16);
    frame[2] = std::uint8_t(bodyLength >> 8);
    frame[3] = std::uint8_t(bodyLength);
    return frame;
}

TEST(UsbmuxFraming, HeaderIsLittleEndianAndPortIsSwapped) {
    const PlistDict listen{{"MessageType", {std::string("Listen")}}};
    const Bytes framed = UsbmuxClient::frame(listen, 2);
    const Bytes xml = platform::PropertyList::toXml(listen);
    ASSERT_EQ(framed.size(), 16 + xml.size());
    // The length covers the 16 header bytes as well as the property list. After it come the
    // version, the message kind and the tag, four bytes each.
    EXPECT_EQ(le32(framed, 0), 16 + xml.size());
    EXPECT_EQ(le32(framed, 4), 1u);
    EXPECT_EQ(le32(framed, 8), 8u);
    EXPECT_EQ(Bytes(framed.begin() + 12, framed.begin() + 16), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(Bytes(framed.begin() + 16, framed.end()), xml);
    // 52801 is 0xCE41; with its two bytes exchanged it is 0x41CE, which is 16846.
    EXPECT_EQ(UsbmuxClient::swappedPort(52801), 16846);
}

// Runs the client on its real queue against a real socket, with `main_` as the queue given for its
// callbacks. Its timers sit on a manual loop, so timeouts and retries happen when a test calls
// `advance`, while socket traffic takes real time and is awaited through an `Inbox`.
class UsbmuxClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing a socket
        // path.
        dir_ = std::filesystem::temp_directory_path() / ("lumi-usbmux-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        daemon_ = std::make_unique<FakeUsbmuxd>(dir_);
    }
    // Also called by hand between rounds of a table test, so it must work twice in a row:
    // `client_` is then already null. The sync after `stop()` lets the client's queue finish
    // before the client is released and the daemon goes.
    void TearDown() override {
        if (client_) {
            client_->stop();
            client_->queue()->sync([] {});
        }
        client_.reset();
        daemon_->stop();
        std::filesystem::remove_all(dir_);
    }
    void makeClient() {
        // The daemon listens before the client exists, so the first connection finds its socket.
        daemon_->start();
        client_ = UsbmuxClient::make(daemon_->path(), main_, timers_);
        client_->onChange = [this](const std::vector<UsbmuxClient::Device>& list) { lists_.push(list); };
    }
    // Fires the client's timers, then lets its queue run what they posted.
    void advance(std::chrono::seconds by) {
        client_->queue()->sync([] {});  // timers it is about to set are set
        timers_->advance(by);
        client_->queue()->sync([] {});
    }
    // Turns the asynchronous connect into a blocking call. The callback refers to the local inbox,
    // so the function waits for the answer before it returns.
    UsbmuxClient::ConnectResult connect() {
        Inbox<UsbmuxClient::ConnectResult> done;
        client_->connect(7, 52801, [&done](UsbmuxClient::ConnectResult r) { done.push(std::move(r)); });
        // Two seconds of real time for a daemon that answers. The manual timers have not moved, so
        // the client's own timeout cannot have fired yet.
        auto r = done.pop(std::chrono::seconds(2));
        if (!r) {  // silent daemon: only the timeout ends it
            advance(std::chrono::seconds(5));
            r = done.pop();
        }
        // An ASSERT cannot be used in a function that returns a value. A missing answer is
        // therefore recorded here and replaced by a default error below, so the caller has a
        // result to test.
        EXPECT_TRUE(r);
        return r.value_or(tl::unexpected(UsbmuxError{}));
    }

    std::filesystem::path dir_;
    std::unique_ptr<FakeUsbmuxd> daemon_;
    std::shared_ptr<platform::SerialQueue> main_ = platform::SerialQueue::make("lumitravex.test.main");
    std::shared_ptr<platform::TestLoop> timers_ = std::make_shared<platform::TestLoop>();
    std::shared_ptr<UsbmuxClient> client_;
    Inbox<std::vector<UsbmuxClient::Device>> lists_;
};

TEST_F(UsbmuxClientTest, ListenListsUsbDevicesOnly) {
    // Five notifications, three lists. Device 5 gives {5}, the network device 9 is ignored, device
    // 3 gives {3, 5}, the detach of 42 changes nothing, and the detach of 5 leaves {3}.
    daemon_->attached = {
        FakeUsbmuxd::device(5, "SERIAL5"),
        FakeUsbmuxd::device(9, "NET9", "Network"),
        PlistDict{{"MessageType", {std::string("Attached")}}, {"DeviceID", {std::int64_t{3}}}},
        PlistDict{{"MessageType", {std::string("Detached")}}, {"DeviceID", {std::int64_t{42}}}},
        PlistDict{{"MessageType", {std::string("Detached")}}, {"DeviceID", {std::int64_t{5}}}},
    };
    makeClient();
    client_->start();
    auto first = lists_.pop();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0], (UsbmuxClient::Device{5, "SERIAL5", 4779}));
    auto second = lists_.pop();  // the device without properties, sorted by id
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    // Without properties the serial falls back to the device id written as text, and the last
    // field stays empty.
    EXPECT_EQ((*second)[0], (UsbmuxClient::Device{3, "3", std::nullopt}));
    auto third = lists_.pop();  // the unknown 42 published nothing; 5 went away
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, (std::vector<UsbmuxClient::Device>{{3, "3", std::nullopt}}));

    const auto requests = daemon_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The client's first request carries tag 2. A reopened listener takes the next one, 3, as the
    // test of bad frames checks.
    EXPECT_EQ(requests[0].tag, 2u);
    EXPECT_EQ(requests[0].version, 1u);
    EXPECT_EQ(requests[0].kind, 8u);
    EXPECT_EQ(requests[0].length, daemon_->rawRequests()[0].size());
    EXPECT_EQ(requests[0].body.at("ClientVersionString"), PlistValue{std::string("lumitravex-1")});
    EXPECT_EQ(requests[0].body.at("ProgName"), PlistValue{std::string("Lumitravex")});
    EXPECT_EQ(requests[0].body.at("kLibUSBMuxVersion"), PlistValue{std::int64_t{3}});
}

TEST_F(UsbmuxClientTest, BadFramesEndTheListenerWhichReturnsAfterThreeSeconds) {
    // Gives the payload a correct length, so these cases get past the length check and fail on
    // their content.
    auto framed = [](std::string_view payload) {
        Bytes out = FakeUsbmuxd::header(static_cast<std::uint32_t>(16 + payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    // 15 is one less than the header itself, the smallest length a frame can have, and 1048576 is
    // 2 to the power 20, already refused. The last three cases have a plausible length but no
    // usable dictionary.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"length 15", FakeUsbmuxd::header(15)},
        {"length 1048576", FakeUsbmuxd::header(1'048'576)},
        {"length 0", FakeUsbmuxd::header(0)},
        {"length 0xFFFFFFFF", FakeUsbmuxd::header(0xFFFFFFFFu)},
        {"unreadable property list", framed("<?xml")},
        {"truncated binary property list", framed("bplist00")},
        {"top level not a dictionary",
         framed(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array/></plist>)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets lists still queued by the previous round arrive, then empties the inbox, so that
        // the first list read below belongs to this round.
        main_->sync([] {});
        while (lists_.pop(std::chrono::milliseconds(0))) {
        }
        // The old daemon must be gone before the new one is built, because both use the same
        // socket path.
        daemon_.reset();  // its socket path is reused
        daemon_ = std::make_unique<FakeUsbmuxd>(dir_);
        daemon_->attached = {FakeUsbmuxd::device(5, "S")};
        // An empty message (length 16) is skipped; the bad frame then ends the listener.
        daemon_->afterListen = FakeUsbmuxd::header(16);
        // Sent straight after the empty message, so the reader must consume exactly 16 bytes for
        // the skipped frame to find the start of the bad one.
        daemon_->afterListen.insert(daemon_->afterListen.end(), c.bytes.begin(), c.bytes.end());
        makeClient();
        client_->start();
        {
            auto l = lists_.pop();
            ASSERT_TRUE(l);
            ASSERT_EQ(l->size(), 1u);
        }
        {
            // Losing the listener publishes an empty list, since the client no longer knows what
            // is attached.
            auto l = lists_.pop();
            ASSERT_TRUE(l) << "never emptied";
            ASSERT_TRUE(l->empty());
        }
        // The sync inside `advance` makes sure the retry timer is set before time moves. After 2 s
        // there is still one request; the third second brings the second one.
        advance(std::chrono::seconds(2));
        EXPECT_EQ(daemon_->requests().size(), 1u);
        advance(std::chrono::seconds(1));
        ASSERT_EQ(lists_.pop().value().size(), 1u);  // listening again
        EXPECT_EQ(daemon_->requests().size(), 2u);
        EXPECT_EQ(daemon_->requests()[1].tag, 3u);
        // Ends the round by hand, as several clients are made within one test. This removes the
        // directory, which the next round needs for its socket.
        TearDown();
        std::filesystem::create_directories(dir_);
    }
}

TEST_F(UsbmuxClientTest, RefusedListenIsRetriedLikeALostListener) {
    daemon_->attached = {FakeUsbmuxd::device(5, "S")};
    // Turns down the first Listen; the second is accepted and brings the device list.
    daemon_->listenRefusals = 1;
    makeClient();
    client_->start();
    // The refusal is read on the client's queue: keep firing its timers until the second Listen arrives.
    for (int i = 0; i < 200 && daemon_->requests().size() < 2; ++i) {
        // Each pass moves the timers by the whole retry delay, so a retry already set fires at
        // once. The short sleep gives the socket real time, up to about 2 s over the 200 passes.
        advance(std::chrono::seconds(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(daemon_->requests().size(), 2u) << "the refused listener was never reopened";
    auto l = lists_.pop();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size(), 1u);
}

TEST(UsbmuxSocketPath, FromTheEnvironment) {
    // Only the exact upper-case prefix "UNIX:" followed by a path is used. A TCP address, a
    // lower-case prefix or a prefix with nothing after it gives the default path.
    struct Case {
        const char* value;  // none: unset
        const char* path;
    } cases[] = {
        {nullptr, "/var/run/usbmuxd"},
        {"", "/var/run/usbmuxd"},
        {"UNIX:/tmp/lumi/usbmuxd.sock", "/tmp/lumi/usbmuxd.sock"},
        {"UNIX:", "/var/run/usbmuxd"},
        {"127.0.0.1:27015", "/var/run/usbmuxd"},
        {"unix:/tmp/x", "/var/run/usbmuxd"},
    };
    const char* saved = std::getenv("USBMUXD_SOCKET_ADDRESS");
    // Copied, because the pointer from `getenv` may not survive the `setenv` calls below. The
    // optional keeps "unset" apart from a value, so that the variable is put back as it was.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("USBMUXD_SOCKET_ADDRESS", c.value, 1);
        else
            ::unsetenv("USBMUXD_SOCKET_ADDRESS");
        EXPECT_EQ(UsbmuxClient::defaultSocketPath(), c.path);
    }
    if (before)
        ::setenv("USBMUXD_SOCKET_ADDRESS", before->c_str(), 1);
    else
        ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

TEST_F(UsbmuxClientTest, StopKeepsTheLastList) {
    daemon_->attached = {FakeUsbmuxd::device(5, "S")};
    makeClient();
    client_->start();
    {
        auto l = lists_.pop();
        ASSERT_TRUE(l);
        ASSERT_EQ(l->size(), 1u);
    }
    // Unlike a lost listener, which publishes an empty list, a deliberate stop publishes nothing,
    // even when the daemon then drops the connection.
    client_->stop();
    daemon_->dropClients();
    EXPECT_FALSE(lists_.pop(std::chrono::milliseconds(200)));
}

TEST_F(UsbmuxClientTest, ConnectReplies) {
    // `reply` is what the daemon answers, or nothing if it stays silent; `error` is what the
    // caller should get, or nothing on success. A Number of 0 is success, another one is passed on
    // in the error, and a missing one becomes -1.
    struct Case {
        const char* what;
        std::optional<PlistDict> reply;
        std::optional<UsbmuxError> error;
    } cases[] = {
        {"accepted", PlistDict{{"MessageType", {std::string("Result")}}, {"Number", {std::int64_t{0}}}},
         std::nullopt},
        {"refused", PlistDict{{"MessageType", {std::string("Result")}}, {"Number", {std::int64_t{3}}}},
         UsbmuxError{UsbmuxError::Kind::refused, 3}},
        {"no number", PlistDict{{"MessageType", {std::string("Result")}}},
         UsbmuxError{UsbmuxError::Kind::refused, -1}},
        {"silent", std::nullopt, UsbmuxError{UsbmuxError::Kind::closed}},
    };
    daemon_->tunnelBytes = toBytes("device bytes");
    makeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One client serves the four cases, so a refused or silent connect must leave it able to
        // make the next one.
        daemon_->connectReply = c.reply;
        auto result = connect();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error) << result.error().describe();
            continue;
        }
        ASSERT_TRUE(result) << result.error().describe();
        // The tunnel is the caller's to start on a queue of its own; the device's bytes that came with
        // the reply are not lost in the move.
        auto own = platform::SerialQueue::make("lumitravex.test.tunnel");
        (*result)->start(own);
        // Asks for 12 bytes, the exact length of "device bytes".
        Inbox<Bytes> got;
        (*result)->receive(12, 12, [&got](ByteView v, bool, auto) { got.push(Bytes(v.begin(), v.end())); });
        EXPECT_EQ(got.pop(), toBytes("device bytes"));
        (*result)->cancel();
        // Lets the cancel finish on the tunnel's queue before the tunnel is released.
        own->sync([] {});
        result = tl::unexpected(UsbmuxError{});  // the tunnel goes before its queue
    }
    const auto requests = daemon_->requests();
    ASSERT_FALSE(requests.empty());
    // This client was never started, so no Listen comes first and request 0 is the Connect.
    EXPECT_EQ(requests[0].body.at("MessageType"), PlistValue{std::string("Connect")});
    EXPECT_EQ(requests[0].body.at("DeviceID"), PlistValue{std::int64_t{7}});
    // The port is sent with its bytes swapped: 52801 goes out as 16846.
    EXPECT_EQ(requests[0].body.at("PortNumber"), PlistValue{std::int64_t{16846}});
}

TEST_F(UsbmuxClientTest, ConnectWithoutDaemonFails) {
    // Nothing listens at this path: the daemon made in `SetUp` is not started. The failure is of
    // kind `connection`, distinct from a daemon that refuses or closes.
    client_ = UsbmuxClient::make((dir_ / "absent.sock").string(), main_, timers_);
    auto result = connect();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UsbmuxError::Kind::connection);
}

TEST_F(UsbmuxClientTest, HelloProbe) {
    // The length of 3 matches the type byte and the two characters after it, so the framing is
    // right and the JSON alone is wrong.
    Bytes badJson{0, 0, 0, 3, 0x01, '{', 'x'};
    // `tunnel` is what the device sends once connected, and `hello` tells whether the probe should
    // return a message. "length 1" announces the type byte alone, so the JSON behind it does not
    // count.
    struct Case {
        const char* what;
        Bytes tunnel;
        bool hello;
    } cases[] = {
        {"hello", helloFrame(), true},
        {"length 1", helloFrame(0x01, 1), false},
        {"length 70000", helloFrame(0x01, 70000), false},
        // The bound of a link before authentication, exactly.
        {"padded to the bound", paddedHelloFrame(core::LumitravexProtocol::maxBodyBeforeAuthentication),
         true},
        {"padded past the bound", paddedHelloFrame(core::LumitravexProtocol::maxBodyBeforeAuthentication + 1),
         false},
        {"not a hello", helloFrame(0x02), false},
        {"bad json", badJson, false},
        {"short", Bytes{0, 0}, false},
    };
    makeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        daemon_->tunnelBytes = c.tunnel;
        Inbox<std::optional<core::HelloMessage>> done;
        client_->fetchHello(7, 52801, [&done](auto hello) { done.push(std::move(hello)); });
        // No timer is advanced in this loop, so each probe ends on what the tunnel delivered and
        // not on its deadline. The outer optional says that the callback ran, the inner one
        // whether it brought a hello.
        auto hello = done.pop();
        ASSERT_TRUE(hello);
        ASSERT_EQ(hello->has_value(), c.hello);
        if (c.hello) {
            EXPECT_EQ((*hello)->deviceID, "ABCD1234");
            EXPECT_EQ((*hello)->name, "Salon");
        }
    }

    // Accepted, silent: the device's port takes the tunnel and never speaks. The probe still ends, with
    // nothing, at its deadline, so the owner's retries run.
    test::RawListener silent;
    daemon_->tunnelBytes = {};
    daemon_->tunnelPort = silent.port();
    Inbox<std::optional<core::HelloMessage>> done;
    client_->fetchHello(7, 52801, [&done](auto hello) { done.push(std::move(hello)); });
    // Kept in a variable so that the device's end stays open until the test ends. Were it closed,
    // the probe could end on the closed tunnel instead of on its deadline.
    test::RawSocket device = silent.accept();  // the daemon answered and spliced the tunnel through
    // In 200 ms of real time nothing arrives; the 5 s on the manual timers then end the probe.
    EXPECT_FALSE(done.pop(std::chrono::milliseconds(200)));
    advance(std::chrono::seconds(5));
    auto hello = done.pop();
    ASSERT_TRUE(hello);
    EXPECT_FALSE(hello->has_value());
}

}  // namespace
