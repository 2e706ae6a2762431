#include "core/link/message_channel.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/log/log.h"
#include "platform/queue/on_queue.h"
#include "platform/queue/serial_queue.h"

namespace lumi::core {

namespace {
constexpr std::size_t kHeaderSize = 4;

std::uint32_t readBigEndian32(ByteView b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}
}  // namespace

std::shared_ptr<MessageChannel> MessageChannel::make(std::shared_ptr<platform::Connection> connection,
                                                     const std::shared_ptr<platform::SerialQueue>& queue) {
    return std::shared_ptr<MessageChannel>(new MessageChannel(std::move(connection), queue));
}

MessageChannel::MessageChannel(std::shared_ptr<platform::Connection> connection,
                               const std::shared_ptr<platform::SerialQueue>& queue)
    : connection_(std::move(connection)), queue_(queue) {}

MessageChannel::~MessageChannel() {
    if (!isClosed()) {
        connection_->setStateHandler(nullptr);
        connection_->cancel();
    }
    // Dropped without a close: the sends still being sealed are answered all the same.
    for (auto& slot : stopSealing(std::move(sealers_), sealLane_))
        if (slot.done) slot.done(platform::NetError::fromErrno(ECANCELED));
}

bool MessageChannel::isClosed() const {
    std::lock_guard lock(sendLock_);
    return isClosed_;
}

void MessageChannel::start() {
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    auto queue = queue_.lock();
    if (!queue) return;
    if (std::holds_alternative<platform::Connection::Ready>(connection_->state())) {
        // Handed over ready: only its end matters from now on; report ready from the queue.
        connection_->setStateHandler([weak](const platform::Connection::State& s) {
            auto self = weak.lock();
            if (!self) return;
            if (auto* failed = std::get_if<platform::Connection::Failed>(&s))
                self->endAfterAside(networkError(failed->error));
            else if (std::holds_alternative<platform::Connection::Cancelled>(s))
                self->close(std::nullopt);
        });
        queue->async([weak] {
            if (auto self = weak.lock()) self->becameReady();
        });
        return;
    }
    connection_->setStateHandler([weak](const platform::Connection::State& s) {
        if (auto self = weak.lock()) self->handleConnectionState(s);
    });
    connection_->start(queue);
}

void MessageChannel::handleConnectionState(const platform::Connection::State& state) {
    using C = platform::Connection;
    if (auto* waiting = std::get_if<C::Waiting>(&state)) {
        if (onState_) onState_(Waiting{waiting->error});
    } else if (auto* failed = std::get_if<C::Failed>(&state)) {
        // A reset still lets the messages read before it reach their owner.
        endAfterAside(networkError(failed->error));
    } else if (std::holds_alternative<C::Ready>(state)) {
        becameReady();
    } else if (std::holds_alternative<C::Cancelled>(state)) {
        close(std::nullopt);
    }
}

void MessageChannel::becameReady() {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    if (isClosed()) return;
    // The owner's reaction to ready (the peer link sends its hello) comes before the first read is armed.
    if (onState_) onState_(Ready{});
    if (!isClosed()) readHeader();
}

void MessageChannel::readHeader() {
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    connection_->receive(kHeaderSize, kHeaderSize,
                         [weak](ByteView content, bool isComplete, std::optional<platform::NetError> error) {
                             if (auto self = weak.lock()) self->headerArrived(content, isComplete, error);
                         });
}

void MessageChannel::headerArrived(ByteView content, bool isComplete,
                                   const std::optional<platform::NetError>& error) {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    if (error) {
        endAfterAside(networkError(*error));
        return;
    }
    if (content.size() == kHeaderSize) {
        const std::uint32_t length = readBigEndian32(content);
        if (length < 1 || length > maxBodyLength_.load(std::memory_order_relaxed)) {
            endAfterAside(LinkError(WireError::messageTooLarge(length)));
            return;
        }
        std::weak_ptr<MessageChannel> weak = weak_from_this();
        if (receiveCipher_ && opensAside_.load() && length >= openAsideFrom && haveOpeners()) {
            // Read straight into a buffer the opening threads gave back: no copy on the way.
            connection_->receiveInto(
                sealedBuffers_->take(length), length,
                [weak, length](Bytes body, bool, std::optional<platform::NetError> bodyError) {
                    if (auto self = weak.lock()) self->largeBodyArrived(length, std::move(body), bodyError);
                });
            return;
        }
        connection_->receive(
            length, length, [weak, length](ByteView body, bool, std::optional<platform::NetError> bodyError) {
                if (auto self = weak.lock()) self->bodyArrived(length, body, bodyError);
            });
        return;
    }
    // The peer ended its stream between frames (or inside a header): an orderly end.
    endAfterAside(isComplete ? std::nullopt : std::optional<LinkError>(WireError::truncated()));
}

void MessageChannel::bodyArrived(std::uint32_t length, ByteView body,
                                 const std::optional<platform::NetError>& error) {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    const BodyRead read = checkBody(body.size(), length, error);
    if (read == BodyRead::ended) return;
    if (read == BodyRead::dropped) {
        // While draining the peer's last bytes are read and dropped until the delayed cancel.
        if (!isClosed()) readHeader();
        return;
    }
    // Behind frames still opening aside: opened aside too, so that messages keep their order.
    if (!aside_.empty()) {
        Bytes sealed = sealedBuffers_->take(body.size());
        sealed.assign(body.begin(), body.end());  // over the old bytes: nothing cleared first
        openAside(std::move(sealed));
        readNextOrPause();
        return;
    }

    std::uint8_t type = 0;
    Bytes payload;
    if (receiveCipher_) {
        auto opened = open(body, [this](ByteView sealed, std::span<const std::span<std::uint8_t>> outputs) {
            return receiveCipher_->openInto(sealed, outputs);
        });
        if (opened.error) {
            close(std::move(opened.error));
            return;
        }
        type = opened.type;
        payload = std::move(opened.payload);
    } else {
        type = body[0];
        payload.assign(body.begin() + 1, body.end());
    }
    deliver(type, std::move(payload));
    if (isClosed()) return;
    if (!moveTarget_) {
        readHeader();
        return;
    }
    // The connection is still inside this receive's callback: the socket moves once it has returned.
    if (auto queue = this->queue())
        queue->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->continueMove(0);
        });
}

MessageChannel::BodyRead MessageChannel::checkBody(std::size_t size, std::uint32_t length,
                                                   const std::optional<platform::NetError>& error) {
    if (error) {
        endAfterAside(networkError(*error));
        return BodyRead::ended;
    }
    if (size != length) {
        endAfterAside(LinkError(WireError::truncated()));
        return BodyRead::ended;
    }
    std::lock_guard lock(sendLock_);
    return draining_ ? BodyRead::dropped : BodyRead::toOpen;
}

void MessageChannel::deliver(std::uint8_t type, Bytes payload) {
    delivering_ = true;
    if (onMessage_) onMessage_(type, std::move(payload));
    delivering_ = false;
}

void MessageChannel::openLargeFramesAside(std::size_t threads) {
    openThreads_.store(threads);
    opensAside_.store(true);
}

// Makes the opening threads at the first large frame; false without them (the queue opens everything).
bool MessageChannel::haveOpeners() {
    if (openers_) return true;
    if (openersTried_) return false;
    openersTried_ = true;
    openers_ = CipherWorkers::make(receiveCipher_->key(), openThreads_.load(), "lumitravex.open");
    if (!openers_) return false;
    sealedBuffers_ = std::make_shared<SealedBuffers>();
    return true;
}

void MessageChannel::largeBodyArrived(std::uint32_t length, Bytes body,
                                      const std::optional<platform::NetError>& error) {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    const BodyRead read = checkBody(body.size(), length, error);
    if (read == BodyRead::ended) return;
    if (read == BodyRead::dropped) {
        sealedBuffers_->give(std::move(body));
        if (!isClosed()) readHeader();
        return;
    }
    openAside(std::move(body));
    readNextOrPause();
}

void MessageChannel::readNextOrPause() {
    if (asideBytes_ < maxAsideBytes)
        readHeader();
    else
        readPaused_ = true;
}

// Hands a sealed frame to an opening thread with the next counter; its result comes back to the queue.
void MessageChannel::openAside(Bytes sealed) {
    const std::uint64_t sequence = asideFirst_ + aside_.size();
    aside_.emplace_back();
    asideBytes_ += sealed.size();
    openers_->post([weak = weak_from_this(), home = queue_, buffers = sealedBuffers_,
                    sealed = std::move(sealed), counter = receiveCipher_->takeCounter(),
                    sequence](const SymmetricKey& key, platform::AesGcm& gcm) mutable {
        auto opened = open(sealed, [&](ByteView frame, std::span<const std::span<std::uint8_t>> outputs) {
            return MessageCipher::openIntoAt(key, counter, gcm, frame, outputs);
        });
        buffers->give(std::move(sealed));
        if (auto queue = home.lock())
            queue->async([weak, sequence, opened = std::move(opened)]() mutable {
                if (auto self = weak.lock()) self->openedAside(sequence, std::move(opened));
            });
    });
}

MessageChannel::Opened MessageChannel::open(ByteView body, const OpenInto& openInto) {
    Opened opened;
    opened.bodySize = body.size();
    if (body.size() < MessageCipher::tagSize) {
        opened.error = LinkError(WireError::authenticationFailed());
        return opened;
    }
    const std::size_t clearLength = body.size() - MessageCipher::tagSize;
    opened.payload.resize(clearLength > 0 ? clearLength - 1 : 0);
    std::span<std::uint8_t> outputs[2];
    std::size_t count = 0;
    if (clearLength > 0) {
        outputs[count++] = std::span<std::uint8_t>(&opened.type, 1);
        if (!opened.payload.empty()) outputs[count++] = opened.payload;
    }
    if (auto ok = openInto(body, std::span(outputs, count)); !ok)
        opened.error = LinkError(ok.error());
    else if (clearLength == 0)
        opened.error = LinkError(WireError::truncated());
    return opened;
}

Bytes MessageChannel::SealedBuffers::take(std::size_t size) {
    std::lock_guard lock(mutex);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->capacity() < size) continue;
        Bytes buffer = std::move(*it);
        kept.erase(std::next(it).base());
        bytes -= buffer.capacity();
        return buffer;
    }
    return {};
}

// Keeps as many bytes as may wait aside, none above 4 MiB; the oldest go first. Bounded by bytes, not by a
// count: a burst of frames read ahead comes back whole, and the next one reads into pages already there.
void MessageChannel::SealedBuffers::give(Bytes buffer) {
    constexpr std::size_t kLargest = 4 * 1024 * 1024;
    const std::size_t size = buffer.capacity();
    if (size > kLargest) return;
    std::lock_guard lock(mutex);
    while (!kept.empty() && bytes + size > maxAsideBytes) {
        bytes -= kept.front().capacity();
        kept.erase(kept.begin());
    }
    bytes += size;
    kept.push_back(std::move(buffer));
}

// Results come back in any order; messages are delivered in the order their frames arrived.
void MessageChannel::openedAside(std::uint64_t sequence, Opened opened) {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    if (sequence < asideFirst_ || sequence - asideFirst_ >= aside_.size()) return;
    aside_[sequence - asideFirst_] = std::move(opened);
    while (!aside_.empty() && aside_.front()) {
        Opened next = std::move(*aside_.front());
        aside_.pop_front();
        ++asideFirst_;
        asideBytes_ -= next.bodySize;
        if (isClosed()) continue;  // nothing after the end
        if (next.error) {
            close(std::move(next.error));
            continue;
        }
        bool draining;
        {
            std::lock_guard lock(sendLock_);
            draining = draining_;
        }
        if (!draining) deliver(next.type, std::move(next.payload));
    }
    if (isClosed()) return;
    if (aside_.empty() && endAfterAside_) {
        auto error = std::move(*endAfterAside_);
        endAfterAside_.reset();
        close(std::move(error));
        return;
    }
    if (readPaused_ && asideBytes_ < maxAsideBytes && !endAfterAside_) {
        readPaused_ = false;
        readHeader();
    }
}

void MessageChannel::endAfterAside(std::optional<LinkError> error) {
    if (aside_.empty()) {
        close(std::move(error));
        return;
    }
    if (!endAfterAside_) endAfterAside_ = std::move(error);
}

void MessageChannel::send(MessageType type, ByteView payload, SendCompletion completion) {
    sendRaw(rawValue(type), payload, std::move(completion));
}

void MessageChannel::sendRaw(std::uint8_t typeByte, ByteView payload, SendCompletion completion) {
    std::unique_lock lock(sendLock_);
    if (isClosed_ || draining_) {
        lock.unlock();
        if (completion) completion(std::nullopt);
        return;
    }
    const std::size_t bodyLength = 1 + payload.size() + (sendCipher_ ? MessageCipher::tagSize : 0);
    if (bodyLength > static_cast<std::size_t>(LumitravexProtocol::maxMessageSize)) {
        // The peer would end the link on it; refuse it here and keep the link.
        lock.unlock();
        if (completion)
            completion(LinkError(WireError::messageTooLarge(static_cast<std::int64_t>(bodyLength))));
        return;
    }
    const std::size_t frameLength = kHeaderSize + bodyLength;
    const auto size = static_cast<std::int64_t>(frameLength);
    const auto cost = size + sendOverhead;
    if (!admitToBacklog(typeByte, cost)) {
        lock.unlock();
        if (completion) completion(networkError(platform::NetError::fromErrno(ENOBUFS)));
        return;
    }
    // One buffer, sized once: header, then the body sealed straight into it. A large frame goes into a
    // buffer the connection wrote before, when it kept one: its pages are there already, and only the bytes
    // past its old size are cleared before being written over.
    Bytes frame;
    if (frameLength >= platform::Connection::writtenKeptFrom)
        frame = connection_->takeWrittenBuffer(frameLength);
    const auto l = static_cast<std::uint32_t>(bodyLength);
    const std::uint8_t header[kHeaderSize] = {std::uint8_t(l >> 24), std::uint8_t(l >> 16),
                                              std::uint8_t(l >> 8), std::uint8_t(l)};
    const bool aside =
        sendCipher_ && 1 + payload.size() >= sealAsideFrom && sealsAside_.load() && !moving_ && haveSealers();
    if (sendCipher_ && !aside) {
        frame.resize(frameLength);
        std::memcpy(frame.data(), header, kHeaderSize);
        const ByteView parts[] = {ByteView(&typeByte, 1), payload};
        if (auto sealed = sendCipher_->sealInto(parts, std::span<std::uint8_t>(frame).subspan(kHeaderSize));
            !sealed) {
            lock.unlock();
            if (completion) completion(LinkError(sealed.error()));
            return;
        }
    } else {
        // In the clear, or the clear text a sealing thread seals in place (with room for the tag): appended,
        // so that nothing is cleared before being written over.
        frame.clear();
        frame.reserve(frameLength);
        frame.insert(frame.end(), header, header + kHeaderSize);
        frame.push_back(typeByte);
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.resize(frameLength);
    }
    pending_.fetch_add(size, std::memory_order_relaxed);
    {
        std::lock_guard backlogLock(backlog_.mutex);
        backlog_.costs.push_back(cost);
        backlog_.total += cost;
    }
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    platform::Connection::SendCompletion done =
        [weak, size, cost, completion = std::move(completion)](std::optional<platform::NetError> error) {
            if (auto self = weak.lock()) {
                self->pending_.fetch_sub(size, std::memory_order_relaxed);
                std::lock_guard backlogLock(self->backlog_.mutex);
                if (!self->backlog_.costs.empty()) self->backlog_.costs.pop_front();
                self->backlog_.total -= cost;
            }
            if (completion) completion(error ? std::optional<LinkError>(*error) : std::nullopt);
        };
    if (moving_) {
        held_.push_back({std::move(frame), std::move(done)});
    } else if (aside) {
        sealAside(std::move(frame), std::move(done));
    } else if (sealLane_) {
        std::lock_guard laneLock(sealLane_->mutex);
        if (sealLane_->queued.empty())
            connection_->send(std::move(frame), std::move(done));
        else
            sealLane_->queued.push_back({std::move(frame), std::move(done)});  // behind the ones being sealed
    } else {
        connection_->send(std::move(frame), std::move(done));
    }
}

bool MessageChannel::admitToBacklog(std::uint8_t typeByte, std::int64_t cost) {
    if (overflowed_) return false;  // the end is on its way; said once
    std::int64_t behind = 0;
    std::int64_t waiting = 0;
    {
        std::lock_guard backlogLock(backlog_.mutex);
        // The frame being written does not count: one message alone always goes.
        if (backlog_.costs.empty()) return true;
        waiting = backlog_.total;
        behind = backlog_.total - backlog_.costs.front();
    }
    const auto bound = maxPending_.load(std::memory_order_relaxed);
    if (behind + cost <= bound) return true;
    overflowed_ = true;
    const auto type = messageTypeFromRaw(typeByte);
    platform::Log::net().error(
        "the peer does not read: a {} frame of {} bytes does not fit behind the {} bytes already waiting to "
        "be sent "
        "({} with their bookkeeping, at most {} may wait behind the one being written); ending the link",
        type ? name(*type) : std::string_view("message"), cost - sendOverhead,
        pending_.load(std::memory_order_relaxed), waiting, bound);
    if (auto queue = queue_.lock()) {
        queue->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->close(networkError(platform::NetError::fromErrno(ENOBUFS)));
        });
    }
    return false;
}

void MessageChannel::sealLargeFramesAside(std::size_t threads) {
    sealThreads_.store(threads);
    sealsAside_.store(true);
}

bool MessageChannel::haveSealers() {
    if (sealers_) return true;
    if (sealersTried_) return false;
    sealersTried_ = true;
    sealers_ = CipherWorkers::make(sendCipher_->key(), sealThreads_.load(), "lumitravex.seal");
    if (!sealers_) return false;
    sealLane_ = std::make_shared<SealLane>();
    sealLane_->connection = connection_;
    return true;
}

// Under sendLock_: the counter is taken here, in the order of the sends, and the frame's place in the lane
// with it; the sealing thread fills the place, and the frames at the head leave in order.
void MessageChannel::sealAside(Bytes frame, platform::Connection::SendCompletion done) {
    std::uint64_t sequence = 0;
    {
        std::lock_guard laneLock(sealLane_->mutex);
        sequence = sealLane_->first + sealLane_->queued.size();
        sealLane_->queued.push_back({{}, std::move(done)});
    }
    sealers_->post([lane = sealLane_, frame = std::move(frame), counter = sendCipher_->takeCounter(),
                    sequence, weak = weak_from_this(),
                    home = queue_](const SymmetricKey& key, platform::AesGcm& gcm) mutable {
        const auto body = std::span<std::uint8_t>(frame).subspan(kHeaderSize);
        const ByteView parts[] = {ByteView(body.data(), body.size() - MessageCipher::tagSize)};
        auto sealed = MessageCipher::sealIntoAt(key, counter, gcm, parts, body);
        {
            std::lock_guard laneLock(lane->mutex);
            if (lane->ended) return;
            if (sealed) {
                lane->queued[sequence - lane->first].frame = std::move(frame);
                lane->flush();
                return;
            }
            // The peer counts this frame: nothing sent after it could be opened there.
            lane->ended = true;
        }
        platform::Log::net().error("a large message could not be sealed ({}); ending the link",
                                   sealed.error().message);
        if (auto queue = home.lock())
            queue->async([weak, error = sealed.error()] {
                if (auto self = weak.lock()) self->close(LinkError(error));
            });
    });
}

void MessageChannel::SealLane::flush() {
    while (!queued.empty() && !queued.front().frame.empty()) {
        connection->send(std::move(queued.front().frame), std::move(queued.front().done));
        queued.pop_front();
        ++first;
    }
    if (queued.empty() && finalAfterQueued) {
        finalAfterQueued = false;
        connection->sendFinal();
    }
}

std::deque<MessageChannel::SealLane::Slot> MessageChannel::stopSealing(
    std::unique_ptr<CipherWorkers> sealers, const std::shared_ptr<SealLane>& lane) {
    std::deque<SealLane::Slot> waiting;
    if (lane) {
        std::lock_guard laneLock(lane->mutex);
        lane->ended = true;
        waiting.swap(lane->queued);
    }
    sealers.reset();  // waits for a seal under way, whose result is dropped
    return waiting;
}

void MessageChannel::setCiphers(MessageCipher sendCipher, MessageCipher receiveCipher) {
    {
        std::lock_guard lock(sendLock_);
        sendCipher_.emplace(std::move(sendCipher));
    }
    receiveCipher_.emplace(std::move(receiveCipher));
}

void MessageChannel::drain(double delaySeconds) {
    std::shared_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard lock(sendLock_);
        if (isClosed_) {
            draining_ = true;
            return;
        }
        if (draining_) return;
        draining_ = true;
        if (moving_) {
            // The final write goes to the socket on its new queue.
            drainAfterMove_ = delaySeconds;
            return;
        }
        if (sealLane_) {
            std::lock_guard laneLock(sealLane_->mutex);
            if (sealLane_->queued.empty())
                connection_->sendFinal();
            else
                sealLane_->finalAfterQueued = true;  // after the frames still being sealed
        } else {
            connection_->sendFinal();
        }
        queue = queue_.lock();
    }
    if (!queue) return;
    auto delay = platform::delayOf(delaySeconds);
    queue->asyncAfter(delay, [self = shared_from_this()] { self->connection()->cancel(); });
}

void MessageChannel::cancel() {
    // The flag is set in the same step as the socket is read: a move finishing after it sees the flag, one
    // finished before it gave us the new socket.
    std::shared_ptr<platform::Connection> current;
    {
        std::lock_guard lock(sendLock_);
        cancelRequested_ = true;
        current = connection_;
    }
    current->cancel();
}

void MessageChannel::close(std::optional<LinkError> error) {
    std::shared_ptr<platform::Connection> connection;
    std::vector<Held> held;
    std::unique_ptr<CipherWorkers> sealers;
    std::shared_ptr<SealLane> lane;
    {
        std::lock_guard lock(sendLock_);
        if (isClosed_) return;
        isClosed_ = true;
        connection = connection_;
        held.swap(held_);
        sealers = std::move(sealers_);
        lane = sealLane_;
    }
    moveTarget_.reset();
    moveDone_ = nullptr;
    // Waits for the opens under way; what the threads had not begun is dropped, what they posted is not
    // delivered (the channel is closed).
    openers_.reset();
    auto unsealed = stopSealing(std::move(sealers), lane);
    connection->setStateHandler(nullptr);
    connection->cancel();
    for (auto& h : held) h.completion(platform::NetError::fromErrno(ECANCELED));
    for (auto& slot : unsealed)
        if (slot.done) slot.done(platform::NetError::fromErrno(ECANCELED));
    if (onState_) onState_(Closed{std::move(error)});
}

std::shared_ptr<platform::SerialQueue> MessageChannel::queue() const {
    std::lock_guard lock(sendLock_);
    return queue_.lock();
}

std::shared_ptr<platform::Connection> MessageChannel::connection() const {
    std::lock_guard lock(sendLock_);
    return connection_;
}

void MessageChannel::moveTo(std::shared_ptr<platform::SerialQueue> next, std::function<void()> moved) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (opensAside_.load() || sealsAside_.load()) {
        platform::Log::net().error(
            "a channel that opens or seals aside does not move; it stays on its queue");
        return;
    }
    if (isClosed() || moveTarget_ || !next) return;
    {
        std::lock_guard lock(sendLock_);
        moving_ = true;
    }
    moveTarget_ = std::move(next);
    moveDone_ = std::move(moved);
    // Inside a message callback the move goes on once the callback has returned (no read is armed then).
    if (delivering_) return;
    if (auto queue = this->queue())
        queue->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->continueMove(0);
        });
}

// Waits for the writes in flight (a hello and a proof: a few hundred bytes), then moves the socket. A
// socket whose writes do not complete within the bound is not worth moving: the channel ends.
void MessageChannel::continueMove(int attempt) {
    constexpr int kAttempts = 2000;  // 1 ms apart
    if (isClosed() || !moveTarget_) return;
    // The old connection ends cancelled by the hand-over; that end is not the channel's.
    connection_->setStateHandler(nullptr);
    const auto path = connection_->currentPath();
    auto next = connection_->handOver();
    if (next) {
        {
            std::lock_guard lock(sendLock_);
            pathBeforeMove_ = path;
        }
        finishMove(std::move(next));
        return;
    }
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    connection_->setStateHandler([weak](const platform::Connection::State& s) {
        if (auto self = weak.lock()) self->handleConnectionState(s);
    });
    if (!std::holds_alternative<platform::Connection::Ready>(connection_->state()))
        return;  // its end follows
    if (attempt >= kAttempts) {
        platform::Log::net().error("the connection's first writes did not complete; ending the link");
        close(networkError(platform::NetError::fromErrno(ETIMEDOUT)));
        return;
    }
    if (auto queue = this->queue())
        queue->asyncAfter(std::chrono::milliseconds(1), [weak, attempt] {
            if (auto self = weak.lock()) self->continueMove(attempt + 1);
        });
}

void MessageChannel::finishMove(std::shared_ptr<platform::Connection> next) {
    auto target = std::move(moveTarget_);
    moveTarget_.reset();
    if (auto moved = std::move(moveDone_)) {
        moveDone_ = nullptr;
        moved();
    }
    std::optional<double> drainDelay;
    bool cancelled = false;
    {
        std::lock_guard lock(sendLock_);
        connection_ = next;
        queue_ = target;
        moving_ = false;
        // In their order, before any later send.
        for (auto& h : held_) next->send(std::move(h.frame), std::move(h.completion));
        held_.clear();
        drainDelay = drainAfterMove_;
        drainAfterMove_.reset();
        cancelled = cancelRequested_;
    }
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    next->setStateHandler([weak](const platform::Connection::State& s) {
        auto self = weak.lock();
        if (!self) return;
        if (std::holds_alternative<platform::Connection::Ready>(s)) {
            if (!self->isClosed()) self->readHeader();
        } else {
            self->handleConnectionState(s);
        }
    });
    next->start(target);
    if (cancelled) {
        next->cancel();
        return;
    }
    if (drainDelay) {
        next->sendFinal();
        auto delay = platform::delayOf(*drainDelay);
        target->asyncAfter(delay, [self = shared_from_this()] { self->connection()->cancel(); });
    }
}

LinkType MessageChannel::link() const {
    std::shared_ptr<platform::Connection> connection;
    std::optional<platform::PathFacts> before;
    {
        std::lock_guard lock(sendLock_);
        if (linkOverride_) return *linkOverride_;
        connection = connection_;
        before = pathBeforeMove_;
    }
    // A moved socket's new connection is ready a moment after the move; the socket is the same one.
    const auto path = connection->currentPath();
    return detectLinkType(path ? path : before);
}

void MessageChannel::setLinkOverride(std::optional<LinkType> link) {
    std::lock_guard lock(sendLock_);
    linkOverride_ = link;
}

}  // namespace lumi::core
