#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/wire/control_messages.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/bytes.h"
#include "platform/net/connection.h"
#include "platform/net/net_error.h"
#include "platform/plist/property_list.h"
#include "platform/queue/queue.h"

namespace lumi::platform {
class Queue;
class SerialQueue;
}  // namespace lumi::platform

namespace lumi::host {

// Why a usbmuxd request failed: the daemon's refusal (its result number, -1 without one), a frame that
// could not be read, a daemon that closed or stayed silent, or the socket's own error.
struct UsbmuxError {
    enum class Kind : std::uint8_t { refused, malformed, closed, connection };
    Kind kind = Kind::closed;
    std::int64_t number = 0;     // refused only
    platform::NetError error{};  // connection only
    // "refused(3)", "malformed", "closed", or the socket error's description.
    std::string describe() const;
    bool operator==(const UsbmuxError&) const = default;
};

// Client of the USB multiplexing daemon (usbmuxd): keeps the list of tablets attached by USB and opens
// tunnels to their TCP ports.
//
// The listener connection asks the daemon for attach/detach events and rebuilds itself 3 s after it is
// lost or its Listen is refused, for as long as the client runs. connect() opens a fresh daemon connection
// per tunnel; a tunnel is an ordinary Connection carrying the device port's bytes, handed over not yet
// started so that its owner drives it on a queue of its own. fetchHello() reads the
// first frame a receiver sends on a new connection (its hello) through such a tunnel and closes it; a
// probe that has no hello 5 s after its start ends with nothing, like any other failure.
//
// Threads: socket work and every field live on the client's own serial queue ("lumitravex.usbmux");
// start/stop/connect/fetchHello may be called from any thread. onChange runs on the main queue given
// at construction; connect and fetchHello complete on the client's queue. Delays (relisten, connect
// timeout) run on the timer queue when one is given (tests use a manual loop), else on the client's.
class UsbmuxClient : public std::enable_shared_from_this<UsbmuxClient> {
  public:
    struct Device {
        std::int64_t id = 0;
        std::string serial;
        std::optional<std::int64_t> productID;
        bool operator==(const Device&) const = default;
    };
    using ConnectResult = tl::expected<std::shared_ptr<platform::Connection>, UsbmuxError>;

    static constexpr std::uint32_t headerLength = 16;
    static constexpr std::uint32_t maxMessageLength = 1'048'575;
    // A hello probe takes what the link takes from a peer not yet authenticated.
    static constexpr auto maxHelloLength =
        static_cast<std::uint32_t>(core::LumitravexProtocol::maxBodyBeforeAuthentication);
    static constexpr auto relistenDelay = std::chrono::seconds(3);
    static constexpr auto connectTimeout = std::chrono::seconds(5);
    // How long a hello probe may take from its start, tunnel included (the connect's deadline).
    static constexpr auto helloTimeout = std::chrono::seconds(5);

    // USBMUXD_SOCKET_ADDRESS ("UNIX:/path") when set, else "/var/run/usbmuxd".
    static std::string defaultSocketPath();

    static std::shared_ptr<UsbmuxClient> make(std::string socketPath,
                                              std::shared_ptr<platform::Queue> mainQueue,
                                              std::shared_ptr<platform::Queue> timerQueue = nullptr);
    ~UsbmuxClient();

    // Set on the main queue before start(); called there with all devices sorted by id.
    std::function<void(const std::vector<Device>&)> onChange;

    void start();
    void stop();
    void connect(std::int64_t deviceID, std::uint16_t port, std::function<void(ConnectResult)> completion);
    void fetchHello(std::int64_t deviceID, std::uint16_t port,
                    std::function<void(std::optional<core::HelloMessage>)> completion);

    // One framed message: little-endian length, version 1, kind 8 (plist), tag, then the XML payload.
    static Bytes frame(const platform::PlistDict& dict, std::uint32_t tag);
    // The Connect request's port field: the port's two bytes swapped (52801 → 16846).
    static std::int64_t swappedPort(std::uint16_t port);

    const std::string& socketPath() const { return socketPath_; }
    std::shared_ptr<platform::SerialQueue> queue() const { return queue_; }

  private:
    using DictResult = tl::expected<platform::PlistDict, UsbmuxError>;
    UsbmuxClient(std::string socketPath, std::shared_ptr<platform::Queue> mainQueue,
                 std::shared_ptr<platform::Queue> timerQueue);

    void listen();
    void openListener();
    void stopListening();
    void sendListen(const std::shared_ptr<platform::Connection>& connection);
    void messageLoop(const std::shared_ptr<platform::Connection>& connection);
    void listenerLost(const std::shared_ptr<platform::Connection>& connection);
    void publishDevices();
    // A listener message; the refusal when it is a non-zero reply to Listen.
    [[nodiscard]] std::optional<UsbmuxError> handleMessage(const platform::PlistDict& message);
    void probeHello(std::int64_t deviceID, std::uint16_t port,
                    std::function<void(std::optional<core::HelloMessage>)> completion);
    void request(platform::PlistDict dict, const std::shared_ptr<platform::Connection>& connection);
    void readHeader(const std::shared_ptr<platform::Connection>& connection,
                    std::function<void(DictResult)> done);
    platform::CancelHandle after(std::chrono::nanoseconds delay, std::function<void()> task);

    const std::string socketPath_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<platform::Queue> timerQueue_;
    // On queue_ only.
    std::map<std::int64_t, Device> devices_;
    std::shared_ptr<platform::Connection> listener_;
    bool running_ = false;
    std::uint32_t tag_ = 1;
};

}  // namespace lumi::host
