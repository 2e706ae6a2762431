#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/bytes.h"
#include "platform/net/connection_parameters.h"
#include "platform/net/net_error.h"
#include "platform/net/path_facts.h"

namespace lumi::platform {

class SerialQueue;

// One TCP byte stream, driven on its owner's serial queue.
//
// States: setup (made, not started) → preparing (resolving, connecting) → ready; `waiting` while the peer
// refuses or cannot be reached (a new attempt follows about every second until the owner cancels);
// `failed` on any other error or when one attempt outlasts the connection timeout; `cancelled` after
// cancel(). failed and cancelled are final. State reports, receive handlers and send completions all run
// on the queue given to start().
//
// Reads are exact when minimum == maximum. The end of the peer's stream is not an error: the receive that
// meets it is marked complete (with whatever bytes came before it). The read buffer follows the bytes that
// arrived, not the announced length: it grows to at most twice what is buffered (128 KiB at least), its
// new storage is not zero-filled (capacity not yet read into is not resident), and it is given back when
// idle above 4 MiB and when the connection ends.
//
// Sends may come from any thread. They leave in the order the calls were made, one write in flight at a
// time (consecutive queued sends are gathered into one writev). Setting TCP_NOTSENT_LOWAT keeps the
// backlog here rather than in the kernel, so unsentBytes() tells how far the network is behind.
//
// Lifetime: the queue must outlive the connection's work; cancel (or let the queue go) before dropping
// the last owner reference. Pending operations hold the connection, so a started connection lives until
// it is cancelled or fails.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    struct Setup {
        bool operator==(const Setup&) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    struct Waiting {
        NetError error;
        bool operator==(const Waiting&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        NetError error;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using State = std::variant<Setup, Preparing, Waiting, Ready, Failed, Cancelled>;

    using StateHandler = std::function<void(const State&)>;
    // `content` is valid only during the call. `isComplete`: the peer ended its stream at this point.
    using ReceiveHandler =
        std::function<void(ByteView content, bool isComplete, std::optional<NetError> error)>;
    using SendCompletion = std::function<void(std::optional<NetError> error)>;
    // The buffer given to receiveInto, back with the bytes read into it.
    using FilledHandler = std::function<void(Bytes filled, bool isComplete, std::optional<NetError> error)>;

    // An outgoing connection to host:port (a name or a numeric address).
    static std::shared_ptr<Connection> make(std::string host, std::uint16_t port,
                                            ConnectionParameters parameters);
    // An outgoing connection to a Unix-domain stream socket (a local daemon such as usbmuxd). It does not
    // wait for the socket to appear: a missing path or a refused connect fails at once, and the owner
    // decides when to try again. TCP socket options do not apply; currentPath() stays empty.
    static std::shared_ptr<Connection> makeUnix(std::string path, ConnectionParameters parameters);
    // Takes over an already connected stream socket (accepted by a Listener, a tunnel, a socketpair);
    // it reports ready as soon as it is started. The descriptor is closed by the connection.
    static std::shared_ptr<Connection> adopt(int fd, ConnectionParameters parameters);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread; the handler runs on the queue. Clearing it (nullptr) stops further reports.
    void setStateHandler(StateHandler handler);
    State state() const;
    // Once; later calls are ignored.
    void start(const std::shared_ptr<SerialQueue>& queue);

    // One receive at a time. Completes once at least `minimum` bytes (at most `maximum`) are there, or
    // the stream ends (complete mark), or the connection fails (with its error). After cancel nothing is
    // delivered any more, not even bytes already buffered: the pending handler is released uncalled and
    // the `cancelled` state report is the end.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler);
    // The same for exactly `length` bytes, read into `into`: what was read ahead is copied, the rest is
    // read from the socket straight into it, so a large message lands where its reader keeps it without a
    // second copy. Old bytes in `into` are written over, not cleared first; it grows with the bytes that
    // arrive, as the read buffer does. The handler gets the buffer back, sized to what it holds: whole, or
    // what arrived before the stream ended (complete mark) or the connection failed (with its error).
    void receiveInto(Bytes into, std::size_t length, FilledHandler handler);

    // Queues `data` for writing; the completion runs on the queue once the kernel took every byte, or
    // with an error when the connection failed or was cancelled first.
    void send(Bytes data, SendCompletion completion = {});
    // Closes the write side after everything queued before it has been written.
    void sendFinal(SendCompletion completion = {});
    // Bytes handed to send() whose write has not completed.
    std::size_t unsentBytes() const;

    // Any thread: a buffer an earlier send left once written, of at least `capacity` bytes (its old bytes
    // still in it), or an empty one. Written buffers of writtenKeptFrom bytes and more (up to 4 MiB) are
    // kept for this, the latest first, up to writtenKeptBytes together; they go when the connection ends.
    // A sender of large frames writes over pages already there instead of the allocator's fresh ones (a
    // page fault each, and a heap trimmed and grown again with every batch). Bounded by bytes, not by a
    // count: a sender that refills its window in a burst gets back as many frames as the burst needs
    // (measured with 64 KiB frames: a bound of 8 left two page faults per message).
    [[nodiscard]] Bytes takeWrittenBuffer(std::size_t capacity);
    static constexpr std::size_t writtenKeptFrom = 32 * 1024;
    static constexpr std::size_t writtenKeptBytes = 8 * 1024 * 1024;

    // Any thread. Ends the connection at once: state cancelled, pending sends fail with ECANCELED.
    void cancel();

    // Thread: this connection's queue, between operations (no receive waiting, every send written).
    // Gives the open socket, with the bytes already read ahead, to a new unstarted connection that its
    // next owner starts on a queue of its own (a usbmuxd tunnel becoming a session's link). This one
    // ends cancelled without closing the socket. Null when it is not ready or is busy.
    [[nodiscard]] std::shared_ptr<Connection> handOver();

    // What the current route runs over; none before the connection is ready.
    std::optional<PathFacts> currentPath() const;
    // Any thread, before start() (false after it): bytes from the peer, or the end of its stream, already
    // wait on an adopted socket or were handed over. An owner pacing many accepted connections tells a
    // peer with something to read from one that has sent nothing yet.
    bool hasWaitingInput() const;
    // Before start(): `callback` runs once on the queue, the first time a receive has to wait for bytes the
    // peer has not sent yet (nothing read ahead meets it and the socket holds no unread byte). An owner
    // pacing many accepted connections learns that this one waits on its peer and costs nothing meanwhile.
    void setOnAwaitingPeer(std::function<void()> callback);
    // Any thread: how many bytes have come from the peer so far (those read ahead before a hand-over
    // included).
    std::uint64_t receivedBytes() const;

    // "address:port" of the peer once connected, for log lines.
    std::string remoteDescription() const;

  private:
    struct Impl;
    Connection(std::string host, std::uint16_t port, std::string unixPath, ConnectionParameters parameters,
               int adoptedFd);
    std::unique_ptr<Impl> impl_;
};

// The plain textual name of a state, "waiting(ECONNREFUSED (Connection refused))", for logs and tests.
std::string describe(const Connection::State& state);

}  // namespace lumi::platform
