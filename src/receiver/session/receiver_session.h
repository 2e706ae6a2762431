#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <variant>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/link_type.h"
#include "core/link/pairing_exchange.h"
#include "core/link/peer_link.h"
#include "core/probe/probe.h"
#include "core/stream/rate_meter.h"
#include "core/video/video_decoder.h"
#include "core/wire/control_messages.h"
#include "platform/codec/decompression_session.h"
#include "platform/log/log_limiter.h"
#include "platform/net/connection.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"
#include "platform/queue/serial_queue.h"
#include "receiver/session/receiver_stats.h"

namespace lumi::receiver {

// The receiver's side of one host connection: the authenticated link, pairing by code (or at once for a
// trusted host), the display facts, pings, the stream, decoding with at most three frames in flight,
// keyframe requests, and once a second the statistics and a probe batch for the host.
//
// Threads: until the host has proved itself, the link runs on a handshake queue that many sessions share
// (a flood of connections costs no thread each); once authenticated it moves to the session's own queue
// "lumitravex.receiver.session", which from then on runs link events, message handling, pairing answers
// and the statistics timer. Decoding runs on "lumitravex.receiver.decode", made when the stream starts.
// "The session queue" below is whichever of the two the session is on. A fourth frame waits on
// the session queue for a decode slot, which meanwhile handles nothing else: that is the only
// back-pressure, and it keeps memory bounded whatever the host sends. `frame` events come from the decode
// queue; all other events from the session queue. sendInput() is for the owner's thread.
//
// The owner keeps the session until `ended`; the link's callbacks and the timers hold it weakly.
class ReceiverSession : public std::enable_shared_from_this<ReceiverSession> {
  public:
    struct Authenticated {
        core::HelloMessage hello;
    };
    struct PairingRequest {
        std::string hostName;
        std::string code;
    };
    struct StreamStarted {
        core::StreamStartMessage stream;
    };
    struct Frame {
        platform::PixelBufferRef pixelBuffer;
    };
    struct Cursor {
        core::CursorMessage message;
    };
    struct Stats {
        ReceiverStats stats;
        core::ReceiverStatsMessage sent;  // what the host was told in the same tick
    };
    struct Ended {
        std::optional<std::string> reason;
    };
    using Event = std::variant<Authenticated, PairingRequest, StreamStarted, Frame, Cursor, Stats, Ended>;
    using InfoProvider = std::function<core::ReceiverInfo()>;

    static constexpr int kDecodeSlots = 3;
    static constexpr double kHandshakeTimeoutSeconds = 10;
    // A host sends its whole hello as soon as it is connected (a few hundred bytes); one that has not within
    // this long is slow on purpose or lost, and keeps no place from real hosts.
    static constexpr double kHelloTimeoutSeconds = 3;
    static constexpr double kKeyframeRequestInterval = 0.3;
    // What may wait for a host that does not read (answers to its pings, input, statistics, probe
    // batches: all small); past it the link ends.
    static constexpr std::int64_t kMaxUnsentBytes = 8 * 1024 * 1024;
    // How long the link and its queue outlive the end, so that a draining bye or refusal still leaves.
    static constexpr double kLingerSeconds = 1.5;

    // What tests replace: the clock, where the statistics timer runs, the probe, the decoder's sessions.
    struct Environment {
        const platform::Clock* clock = nullptr;   // the system's monotonic clock when null
        std::shared_ptr<platform::Queue> timers;  // the session queue when null
        core::Probe* probe = nullptr;             // the process's probe when null
        platform::DecompressionSessionFactory decoderFactory = platform::createDecompressionSession;
        // Where the handshake runs, shared by the sessions of one listener; a queue of its own when null.
        std::shared_ptr<platform::SerialQueue> handshakeQueue;
    };

    static std::shared_ptr<ReceiverSession> make(std::shared_ptr<platform::Connection> connection,
                                                 std::shared_ptr<const core::DeviceIdentity> identity,
                                                 std::shared_ptr<core::TrustStore> trust,
                                                 std::string localName, InfoProvider infoProvider,
                                                 Environment environment);
    static std::shared_ptr<ReceiverSession> make(std::shared_ptr<platform::Connection> connection,
                                                 std::shared_ptr<const core::DeviceIdentity> identity,
                                                 std::shared_ptr<core::TrustStore> trust,
                                                 std::string localName, InfoProvider infoProvider);
    ~ReceiverSession();
    ReceiverSession(const ReceiverSession&) = delete;
    ReceiverSession& operator=(const ReceiverSession&) = delete;

    // Set before start().
    std::function<void(const Event&)> onEvent;

    // Starts the link and its handshake (the whole hello within kHelloTimeoutSeconds, the proof within
    // kHandshakeTimeoutSeconds). `firstTurn` (session queue, at most once, let go right after) tells when
    // the connection has had its first turn on the handshake queue: its hello was answered, the link
    // ended, or the link read all the peer had sent and waits for more (nothing yet, or part of a hello).
    // An owner pacing its listener accepts on as turns are taken, so a queue behind a flood never gets
    // further behind, and a slow or stalled peer never holds the accepting of others back.
    void start(std::function<void()> firstTurn = {});
    // Ends the session with a bye carrying `reason` (when the link is authenticated); `byeSent` (any
    // thread) is called once the bye has been written, could not be, or none was due.
    void close(std::string reason, std::function<void()> byeSent = {});
    // The owner takes the authenticated host (it is not refused as busy): a trusted host is paired at
    // once, another one is asked for the code. Nothing of pairing reaches the host before this.
    void admit();
    // The user's answer to a pairing request.
    void answerPairing(bool accept);
    // Sends the display facts again (they changed).
    void resendInfo();
    // Owner's thread: forwards one input event once paired and streaming; dropped otherwise.
    void sendInput(const core::InputEvent& event);

    core::LinkType linkType() const;
    // Any thread: how far the host has come in its handshake (core::PeerLink::handshakeProgress).
    core::HandshakeProgress handshakeProgress() const { return link_->handshakeProgress(); }
    // Any thread: the connection has not had its first turn yet (see start()): it may be a real host whose
    // hello the handshake queue has not got to.
    bool awaitingTurn() const { return awaitingTurn_.load(); }
    bool isPaired() const { return paired_.load(); }
    bool isStreaming() const { return streaming_.load(); }
    // The queue the session is on now (the handshake queue until it authenticates).
    std::shared_ptr<platform::SerialQueue> queue() const;

  private:
    // The figures shared by the session queue, the decode queue and the decoder's output.
    struct DecodeState;

    ReceiverSession(std::shared_ptr<core::TrustStore> trust, InfoProvider infoProvider,
                    Environment environment);

    // Runs `task` on the session queue; a task that finds the session moved on follows it.
    void post(std::function<void(ReceiverSession&)> task);
    void handleLinkEvent(const core::PeerLink::Event& event);
    void takeTurn();
    void moveToOwnQueue(const core::PeerLink::Authenticated& authenticated);
    void handleMessage(core::MessageType type, const Bytes& payload);
    void authenticated(const core::PeerLink::Authenticated& authenticated);
    void admitted();
    void pairingAnswer(bool accept);
    void paired();
    core::ReceiverInfo receiverInfo();
    void streamStart(const Bytes& payload);
    void end(std::optional<std::string> reason, bool sendBye, std::function<void()> byeSent = {});
    void report(const Event& event);

    // Video path.
    void frameIntake(const Bytes& payload);
    void enqueueFrame(core::EncodedVideoFrame frame);
    static void decode(const std::shared_ptr<DecodeState>& state, const core::EncodedVideoFrame& frame,
                       std::int64_t generation, std::uint64_t receivedNanos);
    void decodeFailed();
    void resetStream();
    void requestKeyframe();
    void startStatsTimer();
    void scheduleStatsTick(std::uint64_t timerID, std::uint64_t dueNanos);
    void statsTick();
    void sendProbeBatch();

    double now() const { return clock_->nowSeconds(); }

    const platform::Clock* clock_;
    core::Probe* probe_;
    std::shared_ptr<platform::Queue> timers_;
    mutable std::mutex queueMutex_;
    std::shared_ptr<platform::SerialQueue> queue_;        // queueMutex_; changes once, on the handshake queue
    std::shared_ptr<platform::SerialQueue> decodeQueue_;  // session queue; none before the stream starts
    std::shared_ptr<core::PeerLink> link_;
    std::shared_ptr<core::TrustStore> trust_;
    InfoProvider infoProvider_;
    std::shared_ptr<DecodeState> decodeState_;
    core::RateMeter byteMeter_{1.0};

    // Session queue only.
    std::optional<core::HelloMessage> peer_;
    std::string pairingCode_;
    bool admitted_ = false;
    std::optional<core::StreamStartMessage> stream_;
    std::int64_t dropped_ = 0;
    std::optional<double> lastKeyframeRequest_;  // none until the first request, whatever the clock reads
    platform::LogLimiter unparsedLog_;
    bool linkClosed_ = false;
    // The lingering of an ended session's link, let go by the link's own end (whose callback holds it:
    // the session may be gone by then).
    std::shared_ptr<platform::CancelHandle> lingering_ = std::make_shared<platform::CancelHandle>();
    platform::CancelHandle statsTimer_;
    std::uint64_t statsTimerID_ = 0;
    bool refusing_ = false;
    core::PairingExchange pairing_;
    bool linkStarted_ = false;
    std::function<void()> firstTurn_;

    // Read from other threads.
    std::atomic<bool> ended_{false};  // written on the session queue; read by the destructor
    std::atomic<bool> paired_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> awaitingTurn_{true};  // written on the session queue
};

}  // namespace lumi::receiver
