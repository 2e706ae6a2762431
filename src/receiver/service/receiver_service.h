#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/discovery/service_advertiser.h"
#include "platform/net/connection.h"
#include "platform/net/listener.h"
#include "platform/queue/queue.h"
#include "platform/queue/serial_queue.h"

namespace lumi::receiver {

// Makes this machine reachable as a receiver: one TCP listener, announced on the network, whose accepted
// connections go to the owner unstarted. It prefers the fixed port; after three address-in-use failures
// in a row it moves to a port the system chooses and keeps advertising there, while a second listener
// tries the fixed port again every 30 s (hosts that come by address or USB only know the fixed port).
//
// Thread: the owner's main queue (given at creation) runs every call, timer and callback. The sockets run
// on the service's own "lumitravex.receiver.listener" queue; their reports hop to the main queue.
class ReceiverService : public std::enable_shared_from_this<ReceiverService> {
  public:
    using TxtRecord = platform::TxtRecord;

    struct Environment {
        std::shared_ptr<platform::Queue> mainQueue;               // the process's main queue when null
        std::shared_ptr<platform::ServiceAdvertiser> advertiser;  // Avahi on the main queue when null
        std::string bindAddress = "0.0.0.0";
        std::optional<std::string> modelIdentifier;  // the machine's when none
        // On the listening queue after each connection handed over: false pauses accepting (connections
        // wait in the system's backlog) until resumeAccepting(). Empty: never paused.
        std::function<bool()> afterAccept;
    };

    // `port` 0 asks for a system-chosen port from the start. Nothing starts here.
    static std::shared_ptr<ReceiverService> make(std::string name, std::string deviceID,
                                                 std::string pixelSize, std::uint16_t port,
                                                 Environment environment);
    ~ReceiverService();
    ReceiverService(const ReceiverService&) = delete;
    ReceiverService& operator=(const ReceiverService&) = delete;

    std::function<void(std::shared_ptr<platform::Connection>)> onConnection;
    // The listening state, whenever it may have changed.
    std::function<void(bool)> onStateChange;
    double restartDelay = 2.0;
    double fixedPortRetryInterval = 30.0;

    void start();
    // Accepting goes on after a pause asked by the environment's afterAccept.
    void resumeAccepting();
    // Stops listening and advertising; a pending restart is cancelled. onStateChange is not called.
    void stop();
    // Announces the record again (and tries the fixed port at once when on a fallback port).
    void refresh();

    // The port to show the user while the fixed port is not reachable; none otherwise.
    std::optional<std::uint16_t> fallbackPort() const;
    // The main listener's port once it listens.
    std::optional<std::uint16_t> listenerPort() const { return listenerPort_; }
    bool isListening() const { return isListening_; }
    const std::string& name() const { return name_; }
    const TxtRecord& txt() const { return txt_; }

  private:
    enum class ListenerPhase { setup, ready, ended };

    ReceiverService(std::string name, TxtRecord txt, std::uint16_t port, Environment environment);

    void handleState(const platform::Listener::State& state, bool onFixedPort);
    void handleProbeState(const platform::Listener::State& state);
    void accepted(std::shared_ptr<platform::Connection> connection);
    void advertise();
    void scheduleRestart();
    void scheduleFixedPortProbe(double delay);
    void openFixedPortProbe();
    void closeFixedPortProbe();
    [[nodiscard]] std::shared_ptr<platform::Listener> makeListener(std::uint16_t port, bool isProbe,
                                                                   bool onFixedPort);

    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<platform::SerialQueue> socketQueue_;
    std::shared_ptr<platform::ServiceAdvertiser> advertiser_;
    std::string bindAddress_;
    std::function<bool()> afterAccept_;

    std::shared_ptr<platform::Listener> listener_;
    ListenerPhase listenerPhase_ = ListenerPhase::setup;
    std::optional<std::uint16_t> listenerPort_;
    std::shared_ptr<platform::Listener> fixedPortListener_;
    bool fixedPortListenerReady_ = false;
    platform::CancelHandle restartWork_;
    platform::CancelHandle fixedPortWork_;
    std::string name_;
    TxtRecord txt_;
    std::uint16_t port_;
    bool useAnyPort_ = false;
    int portInUseFailures_ = 0;
    bool isListening_ = false;
};

}  // namespace lumi::receiver
