#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/net/connection.h"
#include "platform/net/connection_parameters.h"
#include "platform/net/net_error.h"

namespace lumi::platform {

class SerialQueue;

// Accepts TCP connections on one address and port and hands each over, not yet started, to the owner,
// who starts it on the queue of its choice. Bind errors (EADDRINUSE…) arrive as the state `failed`. A
// connection its peer already ended (closed or reset, nothing sent) before it was accepted is closed here
// and never handed over.
// State reports and new connections are delivered on the queue given to start().
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    struct Setup {
        bool operator==(const Setup&) const = default;
    };
    struct Ready {
        std::uint16_t port;  // the bound port (the chosen one when 0 was asked for)
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        NetError error;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using State = std::variant<Setup, Ready, Failed, Cancelled>;
    using StateHandler = std::function<void(const State&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    // Port 0 lets the system choose one; the Ready state carries it.
    static std::shared_ptr<Listener> make(std::string bindAddress, std::uint16_t port,
                                          ConnectionParameters parameters);
    ~Listener();

    void setStateHandler(StateHandler handler);
    // Without a handler, accepted connections are closed at once.
    void setNewConnectionHandler(ConnectionHandler handler);
    // Runs on the queue after each connection handed over; false pauses accepting (further connections
    // wait in the system's backlog, first come first served) until resume(). Set before start().
    void setAfterAccept(std::function<bool()> keepAccepting);
    // true: a connection whose peer already shut its sending side is closed here too, whatever it sent (an
    // owner that must hear more from the peer before serving it, such as a handshake, never could). A
    // flood of connections that send their first message and close then costs only the accept. Set before
    // start().
    void setRefuseHalfClosed(bool refuse);
    // Any thread: accepting goes on after a pause; nothing when not paused.
    void resume();
    void start(const std::shared_ptr<SerialQueue>& queue);
    // Any thread: stops accepting and closes the listening socket; state cancelled.
    void cancel();
    State state() const;

  private:
    struct Impl;
    Listener(std::string bindAddress, std::uint16_t port, ConnectionParameters parameters);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumi::platform
