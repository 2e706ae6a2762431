#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/link/cipher_workers.h"
#include "core/link/link_error.h"
#include "core/link/link_type.h"
#include "core/link/message_cipher.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/bytes.h"
#include "platform/net/connection.h"
#include "platform/system/system_info.h"

namespace lumi::platform {
class SerialQueue;
}

namespace lumi::core {

// Typed messages over one TCP connection. Every frame is a 4-byte big-endian body length L, then the body:
// the type byte and the payload, or, once ciphers are installed, their AES-GCM sealing (ciphertext and tag).
// The receiving side accepts 1 <= L <= the body limit (LumitravexProtocol::maxMessageSize unless the owner
// lowers it, as the peer link does until the peer is authenticated).
//
// State reports and messages run on the queue. send() may be called from any thread: one lock covers the
// sealing and the hand-over, so frames leave in the order of the cipher's counter. `pending` counts bytes
// handed to the connection whose write has not completed. A channel told to seal aside
// (sealLargeFramesAside) copies a large message into its frame and seals it on threads of its own
// (CipherWorkers) while the sender goes on; frames still leave in counter order.
//
// The queue reads and opens each frame. A channel told to open aside (openLargeFramesAside) opens its
// large sealed frames on threads of its own instead, made at the first such frame and ended when the
// channel closes or is dropped, while the queue reads on; messages are still delivered on the queue, in
// the order they arrived, and none after `closed`.
//
// The queue must stay alive until `closed` has been reported. Dropping the channel without closing it
// cancels its connection, so no descriptor outlives its last user.
class MessageChannel : public std::enable_shared_from_this<MessageChannel> {
  public:
    struct Waiting {
        platform::NetError error;
        bool operator==(const Waiting&) const = default;
    };
    struct Closed {
        std::optional<LinkError> error;  // none after an orderly end or a cancel
        bool operator==(const Closed&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    using State = std::variant<Waiting, Closed, Ready>;

    using StateCallback = std::function<void(const State&)>;
    using MessageCallback = std::function<void(std::uint8_t type, Bytes payload)>;
    using SendCompletion = std::function<void(std::optional<LinkError>)>;

    static std::shared_ptr<MessageChannel> make(std::shared_ptr<platform::Connection> connection,
                                                const std::shared_ptr<platform::SerialQueue>& queue);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Set both before start().
    void setOnState(StateCallback callback) { onState_ = std::move(callback); }
    void setOnMessage(MessageCallback callback) { onMessage_ = std::move(callback); }

    void start();

    // Frames (and seals, once ciphers are installed) and hands the frame to the connection. Dropped with a
    // completion without error after close or drain; a body above the protocol's maximum is refused here
    // with messageTooLarge and nothing is sent.
    void send(MessageType type, ByteView payload, SendCompletion completion = {});
    // The same with a raw type byte (tests, and types this build does not know).
    void sendRaw(std::uint8_t typeByte, ByteView payload, SendCompletion completion = {});

    // On the queue: everything sent after this call is sealed, everything received after it is opened.
    void setCiphers(MessageCipher sendCipher, MessageCipher receiveCipher);

    // Any thread (an owner may call it from the queue it moves to before the move has finished), once the
    // channel will not move again (a later moveTo is refused). Sealed frames of openAsideFrom bytes and
    // more are then opened on the channel's opening threads while the queue reads the next ones: a stream
    // of large frames is read and opened on several cores. Smaller frames are opened on the queue at once,
    // as before, unless frames are still on their way through those threads: then they wait behind them,
    // so that messages keep their order. At most maxAsideBytes of frames wait there (reading pauses
    // beyond). Without threads (a small machine, or none could be made) the queue opens them itself.
    void openLargeFramesAside(
        std::size_t threads = CipherWorkers::countFor(platform::SystemInfo::usableCores()));
    static constexpr std::size_t openAsideFrom = 32 * 1024;
    static constexpr std::size_t maxAsideBytes = 8 * 1024 * 1024;

    // Any thread, once the channel will not move again (a later moveTo is refused): messages of
    // sealAsideFrom bytes and more are then copied into their frame by the sender and sealed on the
    // channel's sealing threads; a smaller message sent meanwhile is sealed at once and waits behind them.
    // Without threads the sender seals them itself, as before.
    void sealLargeFramesAside(
        std::size_t threads = CipherWorkers::countFor(platform::SystemInfo::usableCores()));
    static constexpr std::size_t sealAsideFrom = 32 * 1024;

    // Final write after everything already sent, then the connection is cancelled after `delaySeconds`.
    // Meanwhile sends are dropped and received bodies discarded.
    void drain(double delaySeconds);

    // Ends the connection at once; `closed` follows with no error.
    void cancel();

    // On the queue, from inside a message callback (the next read is not armed; between messages a read
    // is always pending and the socket could not leave): moves the channel, socket, ciphers and read-ahead
    // bytes to `next` (an authenticated link leaving a queue shared by many handshakes for a queue of its
    // own); refused once the channel opens aside (frames may then be read ahead of the message being
    // delivered). Reading stops; sends made meanwhile wait in order; once the writes in flight have
    // completed, `moved` runs on the old queue, then the socket starts on `next` (tasks that `moved` posts to
    // `next` run before the first message read there). When the channel ends first, `moved` never runs and
    // `closed` is reported as usual.
    void moveTo(std::shared_ptr<platform::SerialQueue> next, std::function<void()> moved);

    std::int64_t pending() const { return pending_.load(std::memory_order_relaxed); }

    // The largest body accepted from the peer; a larger announced length ends the channel with
    // messageTooLarge before any of it is read. Any thread.
    void setMaxBodyLength(std::uint32_t length) { maxBodyLength_.store(length, std::memory_order_relaxed); }
    // A send that would leave more than this many bytes waiting behind the frame being written ends the
    // channel instead (a peer that stops reading cannot grow this process without bound); the channel logs
    // that once, naming what did not fit, and refuses every later send. The frame at the head does not
    // count: any one message up to the body limit can be sent on a connection with nothing waiting, however
    // low the bound. Each waiting send counts its bytes plus sendOverhead, what its buffer, completion and
    // queue slot cost besides: a flood of tiny answers (pongs to a peer that never reads them) is bounded
    // by the memory it really takes.
    static constexpr std::int64_t maxPendingBytes = 2 * LumitravexProtocol::maxMessageSize;
    static constexpr std::int64_t sendOverhead = 256;
    // Any thread; a lower bound for a side that only ever sends small messages.
    void setMaxPendingBytes(std::int64_t bytes) { maxPending_.store(bytes, std::memory_order_relaxed); }

    // The link override when set, else the kind of the connection's current path.
    LinkType link() const;
    void setLinkOverride(std::optional<LinkType> link);

    std::shared_ptr<platform::SerialQueue> queue() const;
    std::shared_ptr<platform::Connection> connection() const;

    // Internal end of the channel, on the queue: the first cause wins and is the one reported.
    void close(std::optional<LinkError> error);

  private:
    MessageChannel(std::shared_ptr<platform::Connection> connection,
                   const std::shared_ptr<platform::SerialQueue>& queue);

    void handleConnectionState(const platform::Connection::State& state);
    void becameReady();
    void readHeader();
    void headerArrived(ByteView content, bool isComplete, const std::optional<platform::NetError>& error);
    void bodyArrived(std::uint32_t length, ByteView content, const std::optional<platform::NetError>& error);
    // What a body read of `size` bytes out of `length` leaves to do: nothing (a failed or short read has
    // ended the channel), drop it (draining), or open it.
    enum class BodyRead { ended, dropped, toOpen };
    [[nodiscard]] BodyRead checkBody(std::size_t size, std::uint32_t length,
                                     const std::optional<platform::NetError>& error);
    bool isClosed() const;
    struct Opened {
        std::optional<LinkError> error;  // authenticationFailed, or truncated for an empty clear text
        std::uint8_t type = 0;
        Bytes payload;
        std::size_t bodySize = 0;
    };
    using OpenInto =
        std::function<WireResult<void>(ByteView sealed, std::span<const std::span<std::uint8_t>>)>;
    // Buffers the queue copies sealed frames into for the opening thread, given back once opened: their
    // pages are reused rather than fresh (a page fault each) for every large frame.
    struct SealedBuffers {
        std::mutex mutex;
        std::vector<Bytes> kept;  // the latest last
        std::size_t bytes = 0;
        Bytes take(std::size_t size);
        void give(Bytes buffer);
    };
    // Opens a sealed body into a payload of its own (on the queue, or on an opening thread).
    static Opened open(ByteView body, const OpenInto& openInto);
    bool haveOpeners();
    void largeBodyArrived(std::uint32_t length, Bytes body, const std::optional<platform::NetError>& error);
    void readNextOrPause();
    void openAside(Bytes sealed);
    void openedAside(std::uint64_t sequence, Opened opened);
    void deliver(std::uint8_t type, Bytes payload);
    // Under sendLock_: whether a send of `cost` fits behind what waits; refuses it (and every later one)
    // when not.
    bool admitToBacklog(std::uint8_t typeByte, std::int64_t cost);
    // Ends the channel once the frames still opening aside have been delivered (an orderly end, a read
    // error, a cut frame or a refused length comes after the messages read before it), or at once when
    // none is. The first cause wins.
    void endAfterAside(std::optional<LinkError> error);
    void continueMove(int attempt);
    void finishMove(std::shared_ptr<platform::Connection> next);

    // Both change only on the queue, during a move, under sendLock_; the queue reads them freely, other
    // threads under the lock.
    std::shared_ptr<platform::Connection> connection_;
    std::weak_ptr<platform::SerialQueue> queue_;
    StateCallback onState_;
    MessageCallback onMessage_;

    mutable std::mutex sendLock_;
    std::optional<MessageCipher> sendCipher_;  // sendLock_
    bool isClosed_ = false;                    // sendLock_
    bool draining_ = false;                    // sendLock_
    std::optional<LinkType> linkOverride_;     // sendLock_
    // The socket's path as it was before a move, until the connection that took it over is ready.
    std::optional<platform::PathFacts> pathBeforeMove_;  // sendLock_
    std::atomic<std::int64_t> pending_{0};               // written under sendLock_ (and by send completions)
    // What each waiting send costs (its frame plus sendOverhead), oldest first: writes complete in order,
    // so the front is the frame being written. Its own lock: a refused send's completion may run inside
    // the connection's send, under sendLock_.
    struct Backlog {
        std::mutex mutex;
        std::deque<std::int64_t> costs;
        std::int64_t total = 0;
    };
    Backlog backlog_;
    bool overflowed_ = false;  // sendLock_; the bound was passed: the end is on its way
    std::atomic<std::int64_t> maxPending_{maxPendingBytes};
    std::atomic<std::uint32_t> maxBodyLength_{static_cast<std::uint32_t>(LumitravexProtocol::maxMessageSize)};

    // Queue only. Frames opened aside take their counters from it in arrival order.
    std::optional<MessageCipher> receiveCipher_;

    // Opening aside, queue only.
    std::atomic<bool> opensAside_{false};           // any thread sets it
    std::atomic<std::size_t> openThreads_{0};       // any thread sets it
    std::unique_ptr<CipherWorkers> openers_;        // made at the first large frame, ended by close()
    bool openersTried_ = false;                     // none to be had: the queue opens everything
    std::shared_ptr<SealedBuffers> sealedBuffers_;  // made with them
    std::size_t asideBytes_ = 0;                    // bodies' bytes handed to the openers, not yet delivered
    // Frames handed to the openers and not yet delivered, in arrival order, with their results once back.
    std::deque<std::optional<Opened>> aside_;
    std::uint64_t asideFirst_ = 0;  // the sequence number of aside_.front()
    bool readPaused_ = false;       // maxAsideBytes reached: the next read waits
    std::optional<std::optional<LinkError>> endAfterAside_;

    // Sealing aside: frames wait here in counter order until sealed, then go to the connection. Shared with
    // the sealing threads' work, which never holds the channel itself.
    struct SealLane {
        struct Slot {
            Bytes frame;  // empty while it is being sealed
            platform::Connection::SendCompletion done;
        };
        std::mutex mutex;
        std::shared_ptr<platform::Connection> connection;  // fixed: a channel that seals aside does not move
        std::deque<Slot> queued;                           // mutex
        std::uint64_t first = 0;                           // mutex; the sequence number of queued.front()
        bool ended = false;                                // mutex; nothing more goes to the connection
        bool finalAfterQueued = false;                     // mutex; a drain's final write waits for them
        // Under mutex: the sealed frames at the head go to the connection, then a final write waiting on
        // them.
        void flush();
    };
    // Under sendLock_: makes the sealing threads at the first large message; false without them.
    bool haveSealers();
    // Under sendLock_: seals a frame whose body holds the clear type and payload, in place, on a sealing
    // thread.
    void sealAside(Bytes frame, platform::Connection::SendCompletion done);
    // Ends the sealing threads (a seal under way is waited for, its frame dropped); returns the sends still
    // waiting in the lane, to be answered by the caller.
    static std::deque<SealLane::Slot> stopSealing(std::unique_ptr<CipherWorkers> sealers,
                                                  const std::shared_ptr<SealLane>& lane);
    std::atomic<bool> sealsAside_{false};      // any thread sets it
    std::atomic<std::size_t> sealThreads_{0};  // any thread sets it
    std::unique_ptr<CipherWorkers> sealers_;   // sendLock_; made at the first large message
    bool sealersTried_ = false;                // sendLock_
    std::shared_ptr<SealLane> sealLane_;       // sendLock_; made with the sealers

    // A move under way: sends wait here (sendLock_) until the socket is on its new queue.
    struct Held {
        Bytes frame;
        platform::Connection::SendCompletion completion;
    };
    bool moving_ = false;                                // sendLock_
    std::vector<Held> held_;                             // sendLock_
    std::optional<double> drainAfterMove_;               // sendLock_
    bool cancelRequested_ = false;                       // sendLock_
    std::shared_ptr<platform::SerialQueue> moveTarget_;  // queue only
    std::function<void()> moveDone_;                     // queue only
    bool delivering_ = false;                            // queue only
};

}  // namespace lumi::core
