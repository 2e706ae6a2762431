#pragma once

// The receiver's side of a host session for tests and benchmarks: a real receiver-role peer link on
// 127.0.0.1 with its own identity and trust store, answering pairing as scripted, echoing pings, and
// decoding every video frame with the real decoder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/network_parameters.h"
#include "core/link/peer_link.h"
#include "core/video/video_decoder.h"
#include "core/wire/control_messages.h"
#include "core/wire/encoded_video_frame.h"
#include "core/wire/message_coding.h"
#include "platform/net/listener.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::test {

class ScriptedReceiver : public std::enable_shared_from_this<ScriptedReceiver> {
  public:
    enum class Pairing {
        trusted,  // pairingResult accepted at once
        accept,   // pairingRequired with the code, then accepted
        decline,  // pairingRequired with the code, then declined
        skip,     // no pairing message at all: straight to receiverInfo
        manual,   // nothing: the test sends what it wants
    };

    struct Script {
        Pairing pairing = Pairing::trusted;
        std::optional<core::ReceiverInfo> info = core::ReceiverInfo{1280, 720, 1, 60};  // sent after pairing
        bool answerPings = true;
        bool decode = true;
        std::string name = "Tablette";
        std::string address = "127.0.0.1";  // where it listens
    };

    struct Frame {
        bool isKeyframe = false;
        std::uint64_t frameNumber = 0;
        std::uint64_t captureNanos = 0;
        std::uint64_t receivedNanos = 0;
        std::uint32_t encodeMicros = 0;  // the host's capture to encoder output
        bool decoded = false;
        std::size_t bytes = 0;  // the encoded frame's size
    };

    static std::shared_ptr<ScriptedReceiver> start(Script script, const std::filesystem::path& folder) {
        auto r = std::shared_ptr<ScriptedReceiver>(new ScriptedReceiver(std::move(script), folder));
        r->listen();
        return r;
    }

    ~ScriptedReceiver() { shutdown(); }

    // Closes the link, stops listening and lets queued work run out; call it from the test's thread before
    // dropping the receiver, so that the receiver and its queue threads go away there (OpenSSL frees a
    // thread's random state only when the thread exits). Idempotent.
    void shutdown() {
        if (shutDown_.exchange(true)) return;
        std::weak_ptr<core::PeerLink> link;
        queue_->sync([&] {
            if (listener_) listener_->cancel();
            if (link_) link_->close();
            link = link_;
            link_.reset();
        });
        // The link and its queue hold each other until the close has run through.
        for (int i = 0; i < 500 && !link.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        listener_.reset();
        queue_->sync([] {});
        decodeQueue_->sync([this] { decoder_.reset(); });
    }

    std::uint16_t port() const { return port_; }
    const core::DeviceIdentity& identity() const { return *identity_; }
    core::TrustStore& trust() { return *trust_; }

    // Any thread.
    void send(core::MessageType type, const Bytes& payload) {
        queue_->async([weak = weak_from_this(), down = shutDownFlag_, type, payload] {
            if (*down) return;
            if (auto self = weak.lock(); self && self->link_) self->link_->send(type, payload);
        });
    }
    template <class Message>
    void sendJSON(core::MessageType type, const Message& message) {
        send(type, core::MessageCoding::encode(message));
    }
    void sendBye(const std::string& reason) { sendJSON(core::MessageType::bye, core::ByeMessage{reason}); }
    // Ends the connection at once, without a bye.
    void abort() {
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->link_) self->link_->close();
        });
    }

    // Waits (10 s at most, or `timeout`) for a condition on what was received; `pred` runs under the lock.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return pred(*this); });
    }

    // Read under waitFor, or after the session is over.
    std::vector<core::MessageType> types;
    std::vector<core::StreamStartMessage> streamStarts;
    std::vector<Frame> frames;
    std::optional<std::string> pairingCode;
    std::optional<core::HelloMessage> host;
    std::optional<std::string> byeReason;
    bool closed = false;
    std::int64_t decodedFrames = 0;
    std::int64_t connections = 0;         // links accepted so far
    std::vector<std::string> codesShown;  // the codes of every pairingRequired sent

    // The newest decoded picture; none before the first.
    platform::PixelBufferRef lastPicture() {
        std::lock_guard lock(mutex_);
        return lastPicture_;
    }

    std::int64_t count(core::MessageType type) const {
        std::int64_t n = 0;
        for (auto t : types) n += t == type;
        return n;
    }
    // Snapshots under the lock, for reading outside waitFor.
    std::vector<Frame> framesCopy() {
        std::lock_guard lock(mutex_);
        return frames;
    }
    std::vector<core::StreamStartMessage> streamStartsCopy() {
        std::lock_guard lock(mutex_);
        return streamStarts;
    }
    std::int64_t countNow(core::MessageType type) {
        std::lock_guard lock(mutex_);
        return count(type);
    }

  private:
    ScriptedReceiver(Script script, const std::filesystem::path& folder)
        : script_(std::move(script)),
          identity_(core::DeviceIdentity::makeEphemeral()),
          trust_(std::make_shared<core::TrustStore>(folder, core::TrustStore::receiverFileName)),
          queue_(platform::SerialQueue::make("lumitravex.test.receiver")),
          decodeQueue_(platform::SerialQueue::make("lumitravex.test.decode")) {
        decoder_ = core::VideoDecoder::make();
        decoder_->onDecoded = [this](const core::VideoDecoder::Decoded& decoded) {
            std::lock_guard lock(mutex_);
            lastPicture_ = decoded.pixelBuffer;
        };
    }

    void listen() {
        std::promise<std::uint16_t> ready;
        auto future = ready.get_future();
        listener_ = platform::Listener::make(script_.address, 0, core::NetworkParameters::make());
        auto once = std::make_shared<std::once_flag>();
        listener_->setStateHandler([&ready, once](const platform::Listener::State& state) {
            if (auto* r = std::get_if<platform::Listener::Ready>(&state))
                std::call_once(*once, [&] { ready.set_value(r->port); });
            else if (std::holds_alternative<platform::Listener::Failed>(state))
                std::call_once(*once, [&] { ready.set_value(0); });
        });
        listener_->setNewConnectionHandler(
            [weak = weak_from_this()](std::shared_ptr<platform::Connection> c) {
                if (auto self = weak.lock()) self->serve(std::move(c));
            });
        listener_->start(queue_);
        port_ = future.get();
        listener_->setStateHandler(nullptr);
    }

    // On the queue.
    void serve(std::shared_ptr<platform::Connection> connection) {
        if (link_ && !linkClosed_) return;  // one session at a time; a host may come back after a loss
        linkClosed_ = false;
        {
            std::lock_guard lock(mutex_);
            closed = false;
            ++connections;
        }
        link_ = core::PeerLink::make(std::move(connection), core::DeviceRole::receiver, identity_,
                                     script_.name, queue_);
        link_->setOnEvent([weak = weak_from_this()](const core::PeerLink::Event& event) {
            if (auto self = weak.lock()) self->handle(event);
        });
        link_->start(10);
    }

    void handle(const core::PeerLink::Event& event) {
        using core::MessageType;
        if (auto* a = std::get_if<core::PeerLink::Authenticated>(&event)) {
            {
                std::lock_guard lock(mutex_);
                host = a->peer;
                pairingCode = a->pairingCode;
            }
            cv_.notify_all();
            switch (script_.pairing) {
                case Pairing::trusted:
                    answer(true);
                    break;
                case Pairing::accept:
                    // A host paired before is recognised, as a real receiver does.
                    if (trust_->isTrusted(a->peer.identityKey)) {
                        answer(true);
                        break;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        codesShown.push_back(a->pairingCode);
                    }
                    link_->sendJSON(MessageType::pairingRequired,
                                    core::PairingRequiredMessage{a->pairingCode});
                    answer(true);
                    break;
                case Pairing::decline:
                    link_->sendJSON(MessageType::pairingRequired,
                                    core::PairingRequiredMessage{a->pairingCode});
                    answer(false);
                    break;
                case Pairing::skip:
                    if (script_.info) link_->sendJSON(MessageType::receiverInfo, *script_.info);
                    break;
                case Pairing::manual:
                    break;
            }
            return;
        }
        if (auto* m = std::get_if<core::PeerLink::Message>(&event)) {
            if (m->type == MessageType::ping && script_.answerPings)
                link_->send(MessageType::pong, m->payload);
            if (m->type == MessageType::videoFrame) frameArrived(m->payload);
            std::unique_lock lock(mutex_);
            types.push_back(m->type);
            if (m->type == MessageType::streamStart)
                if (auto s = core::MessageCoding::decode<core::StreamStartMessage>(m->payload))
                    streamStarts.push_back(*s);
            if (m->type == MessageType::bye)
                if (auto b = core::MessageCoding::decode<core::ByeMessage>(m->payload)) byeReason = b->reason;
            cv_.notify_all();
            lock.unlock();
            if (m->type == MessageType::bye) link_->close();  // a receiver leaves when the host says goodbye
            return;
        }
        linkClosed_ = true;
        {
            std::lock_guard lock(mutex_);
            closed = true;
        }
        cv_.notify_all();
    }

    void answer(bool accepted) {
        using core::MessageType;
        if (accepted && host)
            trust_->trust({host->deviceID, host->name, host->identityKey, core::TrustedPeer::now()});
        link_->sendJSON(MessageType::pairingResult, core::PairingResultMessage{accepted});
        if (accepted && script_.info) link_->sendJSON(MessageType::receiverInfo, *script_.info);
    }

    void frameArrived(const Bytes& payload) {
        const std::uint64_t arrival = platform::monotonicNanos();
        auto frame = core::EncodedVideoFrame::parse(payload);
        if (!frame) return;
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = frames.size();
            frames.push_back({frame->isKeyframe, frame->frameNumber, frame->captureTimeNanos, arrival,
                              frame->encodeMicros, false, payload.size()});
        }
        if (!script_.decode) return;
        decodeQueue_->async(
            [weak = weak_from_this(), down = shutDownFlag_, frame = std::move(*frame), arrival, index] {
                if (*down) return;
                auto self = weak.lock();
                if (!self || !self->decoder_) return;
                const bool ok = self->decoder_->decode(frame, arrival);
                {
                    std::lock_guard lock(self->mutex_);
                    self->frames[index].decoded = ok;
                    if (ok) ++self->decodedFrames;
                }
                self->cv_.notify_all();
                if (!ok) self->send(core::MessageType::requestKeyframe, {});
            });
    }

    const Script script_;
    std::shared_ptr<const core::DeviceIdentity> identity_;
    std::shared_ptr<core::TrustStore> trust_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<platform::SerialQueue> decodeQueue_;
    std::shared_ptr<platform::Listener> listener_;
    std::shared_ptr<core::PeerLink> link_;
    bool linkClosed_ = false;                      // on the queue
    std::shared_ptr<core::VideoDecoder> decoder_;  // decode queue only
    platform::PixelBufferRef lastPicture_;         // under mutex_
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<std::atomic<bool>> shutDownFlag_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& shutDown_ = *shutDownFlag_;
};

}  // namespace lumi::test
