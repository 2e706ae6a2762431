/*
 * Talks to usbmuxd in framed property lists, keeping the device map and the listener on one serial
 * queue. The listener connection sends Listen, then reads messages in a loop; USB attach and
 * detach messages change the map, and the list is copied to the main queue. Losing that connection
 * empties the map and, while the client runs, a new one is opened after a delay. A tunnel has its
 * own connection, handed to the caller once the daemon accepts Connect, and the hello probe reads
 * through one. Both end in a finish function that lets the first outcome through.
 */
#include "host/discovery/usbmux_client.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/wire/byte_reader.h"
#include "core/wire/message_coding.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"

namespace lumi::host {

using platform::Connection;
using platform::PlistDict;
using platform::PlistValue;

namespace {

// First byte of a hello frame's body; a probe that reads another value there ends without a hello.
constexpr std::uint8_t kHelloType = 0x01;

// Lowest byte first: 272 (0x110) is written as 10 01 00 00.
void putLE32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must supply at least four bytes. They are widened before the shift, as a plain int
// shifted by 24 could reach the sign bit.
std::uint32_t getLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A missing key and a value that is not an integer give the same empty result, so callers treat
// them alike.
std::optional<std::int64_t> integerAt(const PlistDict& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.integer()) return std::nullopt;
    return *it->second.integer();
}

}  // namespace

std::string UsbmuxError::describe() const {
    switch (kind) {
        case Kind::refused:
            return fmt::format("refused({})", number);
        case Kind::malformed:
            return "malformed";
        case Kind::closed:
            return "closed";
        case Kind::connection:
            return error.description();
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return "unknown";
}

std::string UsbmuxClient::defaultSocketPath() {
    constexpr const char* fallback = "/var/run/usbmuxd";
    const char* env = std::getenv("USBMUXD_SOCKET_ADDRESS");
    // An empty variable counts as unset and gives no warning.
    if (!env || !*env) return fallback;
    const std::string_view value(env);
    // Searching from position 0 makes this a prefix test, and the size test turns down a bare
    // "UNIX:". "UNIX:/tmp/mux" gives "/tmp/mux".
    if (value.rfind("UNIX:", 0) == 0 && value.size() > 5) return std::string(value.substr(5));
    platform::Log::net().warn("USBMUXD_SOCKET_ADDRESS={} is not a UNIX:/path address; using {}", value,
                              fallback);
    return fallback;
}

std::shared_ptr<UsbmuxClient> UsbmuxClient::make(std::string socketPath,
                                                 std::shared_ptr<platform::Queue> mainQueue,
                                                 std::shared_ptr<platform::Queue> timerQueue) {
    // The constructor is private, out of reach of std::make_shared. The client must be owned by a
    // shared_ptr, because its methods call shared_from_this().
    return std::shared_ptr<UsbmuxClient>(
        new UsbmuxClient(std::move(socketPath), std::move(mainQueue), std::move(timerQueue)));
}

UsbmuxClient::UsbmuxClient(std::string socketPath, std::shared_ptr<platform::Queue> mainQueue,
                           std::shared_ptr<platform::Queue> timerQueue)
    : socketPath_(std::move(socketPath)),
      queue_(platform::SerialQueue::make("lumitravex.usbmux")),
      mainQueue_(std::move(mainQueue)),
      timerQueue_(std::move(timerQueue)) {}

UsbmuxClient::~UsbmuxClient() {
    // The listener's handlers hold the client weakly, so it can be destroyed while the connection
    // is still open. The handler is removed first, so the cancel reports to nobody.
    if (listener_) {
        listener_->setStateHandler(nullptr);
        listener_->cancel();
    }
}

Bytes UsbmuxClient::frame(const PlistDict& dict, std::uint32_t tag) {
    const Bytes payload = platform::PropertyList::toXml(dict);
    Bytes out;
    out.reserve(headerLength + payload.size());
    // The length counts the header as well: a payload of 300 bytes is announced as 316.
    putLE32(out, static_cast<std::uint32_t>(payload.size() + headerLength));
    putLE32(out, 1);  // version
    putLE32(out, 8);  // property list
    putLE32(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::int64_t UsbmuxClient::swappedPort(std::uint16_t port) {
    // The shifts work on int, so the 16-bit cast is what cuts the surplus: 0x1234 becomes
    // 0x123412, then 0x3412.
    return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

// Either way the task runs on queue_. With a timer queue the handle covers only the wait: once the
// task has been passed on to queue_, a cancel no longer stops it, so tasks must check their state
// when they run.
platform::CancelHandle UsbmuxClient::after(std::chrono::nanoseconds delay, std::function<void()> task) {
    if (timerQueue_)
        return timerQueue_->asyncAfter(delay, [q = queue_, task = std::move(task)] { q->async(task); });
    return queue_->asyncAfter(delay, std::move(task));
}

void UsbmuxClient::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

void UsbmuxClient::stop() {
    queue_->async([self = shared_from_this()] { self->stopListening(); });
}

void UsbmuxClient::listen() {
    // A repeated start must not open a second listener beside the first.
    if (running_) return;
    running_ = true;
    openListener();
}

void UsbmuxClient::openListener() {
    auto connection = Connection::makeUnix(socketPath_, platform::ConnectionParameters{});
    // Recorded before the start, because listenerLost ignores a connection that is not listener_.
    listener_ = connection;
    // The client owns the connection and the connection keeps this handler, so a strong pointer to
    // either would form a cycle.
    std::weak_ptr<UsbmuxClient> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setStateHandler([weak, weakConnection](const Connection::State& state) {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (!self || !c) return;
        if (std::holds_alternative<Connection::Ready>(state))
            self->sendListen(c);
        else if (std::holds_alternative<Connection::Failed>(state) ||
                 std::holds_alternative<Connection::Cancelled>(state))
            self->listenerLost(c);
    });
    connection->start(queue_);
}

void UsbmuxClient::stopListening() {
    // Cleared before the cancel: a loss reported for this connection, or a retry already waiting,
    // then opens nothing.
    running_ = false;
    if (listener_) listener_->cancel();
    listener_.reset();
}

void UsbmuxClient::sendListen(const std::shared_ptr<Connection>& connection) {
    // The reply to Listen and the later device events come on the same stream, so one loop reads
    // both.
    request(PlistDict{{"MessageType", PlistValue{std::string("Listen")}}}, connection);
    messageLoop(connection);
}

void UsbmuxClient::messageLoop(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<UsbmuxClient> weak = shared_from_this();
    // Weak: the connection keeps this handler, which must not keep the connection.
    std::weak_ptr<Connection> weakConnection = connection;
    // The next read is requested only after a message has been handled, which keeps messages in
    // order and one read pending at a time.
    readHeader(connection, [weak, weakConnection](DictResult result) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;
        if (!result) {
            // After a stop listener_ is null, so the read that the cancel ends is not logged as a
            // loss.
            if (self->listener_ == connection)
                platform::Log::net().info("usbmuxd listener ended: {}", result.error().describe());
            // This also leads to the retry: the state handler takes Cancelled to listenerLost.
            connection->cancel();
            return;
        }
        if (auto refusal = self->handleMessage(*result)) {
            // A daemon that refuses to report devices would otherwise leave an empty list for good.
            if (self->listener_ == connection)
                platform::Log::net().warn("usbmuxd refused Listen: {}", refusal->describe());
            connection->cancel();
            return;
        }
        self->messageLoop(connection);
    });
}

void UsbmuxClient::listenerLost(const std::shared_ptr<Connection>& connection) {
    // Ignores connections that were stopped or replaced. As listener_ is reset next, a second
    // report for the same connection does not schedule another retry.
    if (connection != listener_) return;
    listener_.reset();
    // Without the listener a detach would go unseen, so the known devices are dropped. An empty
    // map has nothing new to publish.
    if (!devices_.empty()) {
        devices_.clear();
        publishDevices();
    }
    if (!running_) return;
    // Weak: a pending retry must not keep a stopped client (and its queue) alive.
    after(relistenDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        // Checked again when the delay ends: a stop clears running_, and a stop followed by a
        // start has already opened a listener that must not be replaced.
        if (self && self->running_ && !self->listener_) self->openListener();
    });
}

void UsbmuxClient::publishDevices() {
    std::vector<Device> list;
    for (const auto& [id, device] : devices_) list.push_back(device);  // the map keeps ids ascending
    // The main queue gets its own copy and so does not touch devices_. The strong pointer keeps
    // the client alive until the callback has run.
    mainQueue_->async([self = shared_from_this(), list = std::move(list)] {
        if (self->onChange) self->onChange(list);
    });
}

std::optional<UsbmuxError> UsbmuxClient::handleMessage(const PlistDict& message) {
    auto type = message.find("MessageType");
    // Messages without a type, like those of a type not handled below, are skipped and the loop
    // goes on.
    if (type == message.end() || !type->second.string()) return std::nullopt;
    const std::string& kind = *type->second.string();
    if (kind == "Result") {
        // The listener's only reply is the one to Listen; anything but 0 refused it (-1 without a number).
        const auto number = integerAt(message, "Number").value_or(-1);
        if (number != 0) return UsbmuxError{UsbmuxError::Kind::refused, number};
    } else if (kind == "Attached") {
        auto id = integerAt(message, "DeviceID");
        if (!id) return std::nullopt;
        // Stands in for missing properties so that the lookups below need no null check. An
        // Attached message with only DeviceID 7 thus gives a USB device with serial "7" and no
        // product id.
        static const PlistDict empty;
        const PlistDict* properties = &empty;
        if (auto it = message.find("Properties"); it != message.end() && it->second.dict())
            properties = it->second.dict();
        std::string connectionType = "USB";
        if (auto it = properties->find("ConnectionType"); it != properties->end() && it->second.string())
            connectionType = *it->second.string();
        // Devices reached in another way are not stored, so their later Detached finds nothing to
        // erase.
        if (connectionType != "USB") return std::nullopt;
        Device device;
        device.id = *id;
        device.serial = std::to_string(*id);
        if (auto it = properties->find("SerialNumber"); it != properties->end() && it->second.string())
            device.serial = *it->second.string();
        device.productID = integerAt(*properties, "ProductID");
        // A repeated Attached for the same id replaces the entry instead of adding a second one.
        devices_[*id] = device;
        publishDevices();
    } else if (kind == "Detached") {
        auto id = integerAt(message, "DeviceID");
        // Published only if something was erased, so an unknown id causes no callback.
        if (id && devices_.erase(*id) > 0) publishDevices();
    }
    return std::nullopt;
}

void UsbmuxClient::request(PlistDict dict, const std::shared_ptr<Connection>& connection) {
    dict["ClientVersionString"] = PlistValue{std::string("lumitravex-1")};
    dict["ProgName"] = PlistValue{std::string("Lumitravex")};
    dict["kLibUSBMuxVersion"] = PlistValue{std::int64_t{3}};
    // Raised before use, so the first request carries tag 2. A connection carries a single request
    // here, so its reply is not matched by tag.
    ++tag_;  // unsigned: wraps at 2^32
    connection->send(frame(dict, tag_));
}

// Reads a whole frame despite the name: the fixed header, then the payload it announces. Of the
// header only the length is used. Failures go through done as errors; closing the connection is
// left to the caller.
void UsbmuxClient::readHeader(const std::shared_ptr<Connection>& connection,
                              std::function<void(DictResult)> done) {
    // Weak: the connection keeps its pending handler, which must not keep the connection.
    std::weak_ptr<Connection> weakConnection = connection;
    connection->receive(
        headerLength, headerLength,
        [weakConnection, done = std::move(done)](ByteView header, bool,
                                                 std::optional<platform::NetError> error) {
            if (error) {
                done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::connection, 0, *error}));
                return;
            }
            // Minimum and maximum are equal, so a short header is taken as the end of the stream.
            if (header.size() != headerLength) {
                done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::closed}));
                return;
            }
            // Signed arithmetic: a length below the header must not wrap to a huge read.
            const std::int64_t length = getLE32(header.data());
            const std::int64_t payload = length - std::int64_t{headerLength};
            // The limit includes the header: a length of 1048575 leaves the largest payload
            // accepted, 1048559, while a length of 10 gives -6 and is malformed.
            if (payload < 0 || payload > std::int64_t{maxMessageLength} - headerLength) {
                done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::malformed}));
                return;
            }
            // A length of exactly 16 is a valid empty message. The listener skips it; connect()
            // finds no number in it and reports refused(-1).
            if (payload == 0) {
                done(PlistDict{});
                return;
            }
            const auto size = static_cast<std::size_t>(payload);
            auto connection = weakConnection.lock();
            if (!connection) {
                done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::closed}));
                return;
            }
            connection->receive(
                size, size, [done, size](ByteView body, bool, std::optional<platform::NetError> e) {
                    if (e) {
                        done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::connection, 0, *e}));
                        return;
                    }
                    std::optional<PlistDict> dict;
                    // A short body is not parsed and ends as malformed, the same as an unreadable
                    // property list.
                    if (body.size() == size) dict = platform::PropertyList::dictFrom(body);
                    if (!dict) {
                        done(tl::unexpected(UsbmuxError{UsbmuxError::Kind::malformed}));
                        return;
                    }
                    done(std::move(*dict));
                });
        });
}

void UsbmuxClient::connect(std::int64_t deviceID, std::uint16_t port,
                           std::function<void(ConnectResult)> completion) {
    auto connection = Connection::makeUnix(socketPath_, platform::ConnectionParameters{});
    // Copies of finish sit in several handlers, so the flag and the timeout handle are shared
    // between them.
    auto finished = std::make_shared<bool>(false);
    auto timeout = std::make_shared<platform::CancelHandle>();
    auto finish = [connection, finished, timeout, completion = std::move(completion)](ConnectResult result) {
        if (*finished) return;
        *finished = true;
        timeout->cancel();  // the pending timeout holds this connection and the caller's completion
        if (!result) {
            // The handler holds finish, and finish holds the connection; removing the handler
            // breaks that cycle.
            connection->setStateHandler(nullptr);
            connection->cancel();
        }
        completion(std::move(result));
    };
    std::weak_ptr<UsbmuxClient> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setStateHandler(
        [weak, weakConnection, finish, deviceID, port](const Connection::State& state) {
            auto self = weak.lock();
            auto c = weakConnection.lock();
            if (!self || !c) return;
            if (auto* failed = std::get_if<Connection::Failed>(&state)) {
                finish(tl::unexpected(UsbmuxError{UsbmuxError::Kind::connection, 0, failed->error}));
            } else if (std::holds_alternative<Connection::Cancelled>(state)) {
                finish(tl::unexpected(UsbmuxError{UsbmuxError::Kind::closed}));
            } else if (std::holds_alternative<Connection::Ready>(state)) {
                // Breaks the cycle through finish on the success path too. From here the outcome
                // comes from the reply or the timeout.
                c->setStateHandler(nullptr);
                self->request(PlistDict{{"MessageType", PlistValue{std::string("Connect")}},
                                        {"DeviceID", PlistValue{deviceID}},
                                        {"PortNumber", PlistValue{swappedPort(port)}}},
                              c);
                self->readHeader(c, [finish, c, queue = self->queue_](DictResult reply) {
                    if (!reply) {
                        finish(tl::unexpected(reply.error()));
                        return;
                    }
                    // A reply without a number counts as a refusal with -1, as for Listen.
                    const auto number = integerAt(*reply, "Number").value_or(-1);
                    if (number != 0) {
                        finish(tl::unexpected(UsbmuxError{UsbmuxError::Kind::refused, number}));
                        return;
                    }
                    // The tunnel's owner reads it on its own queue: the socket, with whatever of the
                    // device's bytes came behind the reply, moves to a connection not yet started. Once
                    // this receive has returned, so that nothing of ours is pending on it.
                    queue->async([finish, c] {
                        if (auto tunnel = c->handOver())
                            finish(tunnel);
                        else
                            finish(tl::unexpected(UsbmuxError{UsbmuxError::Kind::closed}));
                    });
                });
            }
        });
    // Armed before the start, so that `finish` never reads the handle while it is being set.
    *timeout =
        after(connectTimeout, [finish] { finish(tl::unexpected(UsbmuxError{UsbmuxError::Kind::closed})); });
    // Started last, with the state handler already in place to see the first change.
    connection->start(queue_);
}

void UsbmuxClient::fetchHello(std::int64_t deviceID, std::uint16_t port,
                              std::function<void(std::optional<core::HelloMessage>)> completion) {
    // Moves to queue_, where the probe's state is used without a lock.
    queue_->async([self = shared_from_this(), deviceID, port, completion = std::move(completion)] {
        self->probeHello(deviceID, port, completion);
    });
}

void UsbmuxClient::probeHello(std::int64_t deviceID, std::uint16_t port,
                              std::function<void(std::optional<core::HelloMessage>)> completion) {
    // The probe ends once: with the hello, or with nothing when the tunnel fails, the frame is bad, or the
    // deadline passes first. A device that accepts the tunnel and never speaks is thus retried by the
    // owner like any other failure, instead of hiding the tablet until it is unplugged.
    struct Probe {
        bool finished = false;
        std::shared_ptr<Connection> tunnel;
        platform::CancelHandle deadline;
    };
    auto probe = std::make_shared<Probe>();
    auto finish = [probe, completion = std::move(completion)](std::optional<core::HelloMessage> hello) {
        if (probe->finished) return;
        probe->finished = true;
        // Drops the pending task, which holds finish and through it the probe.
        probe->deadline.cancel();
        // Empty when the probe ends before a tunnel exists; the connect result then closes a late
        // one.
        if (auto tunnel = std::exchange(probe->tunnel, nullptr)) tunnel->cancel();
        completion(std::move(hello));
    };
    // Armed before connect(), so the time spent on the tunnel counts against the same deadline.
    probe->deadline = after(helloTimeout, [finish] { finish(std::nullopt); });
    connect(deviceID, port, [probe, finish, queue = queue_](ConnectResult result) {
        if (!result) {
            finish(std::nullopt);
            return;
        }
        auto tunnel = *result;
        if (probe->finished) {  // the deadline passed while the tunnel was being made
            tunnel->cancel();
            return;
        }
        // Stored so that finish can close it, whichever outcome comes first.
        probe->tunnel = tunnel;
        // connect() hands the tunnel over unstarted; the probe drives it on the client's queue.
        tunnel->start(queue);
        // Weak: the tunnel keeps its pending handler, which must not keep the tunnel.
        std::weak_ptr<Connection> weakTunnel = tunnel;
        tunnel->receive(
            4, 4, [weakTunnel, finish](ByteView prefix, bool, std::optional<platform::NetError> error) {
                if (error || prefix.size() != 4) {
                    finish(std::nullopt);
                    return;
                }
                core::ByteReader reader(prefix);
                const std::int64_t length = reader.readUInt32().value_or(0);
                auto tunnel = weakTunnel.lock();
                // The least accepted is the type byte and one byte of message. An unreadable
                // prefix became 0 and fails here, and the upper limit is checked before the body
                // is requested.
                if (length < 2 || length > std::int64_t{maxHelloLength} || !tunnel) {
                    finish(std::nullopt);
                    return;
                }
                const auto size = static_cast<std::size_t>(length);
                tunnel->receive(
                    size, size, [finish, size](ByteView body, bool, std::optional<platform::NetError> e) {
                        // The size is compared before body[0] is read, so an empty body is not
                        // indexed.
                        if (e || body.size() != size || body[0] != kHelloType) {
                            finish(std::nullopt);
                            return;
                        }
                        // The decoder gets the body without its type byte; a failed decode ends
                        // like a timeout, with nothing.
                        auto hello = core::MessageCoding::decode<core::HelloMessage>(body.subspan(1));
                        finish(hello ? std::optional(std::move(*hello)) : std::nullopt);
                    });
            });
    });
}

}  // namespace lumi::host
