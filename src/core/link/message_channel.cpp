#include "core/link/message_channel.h"

#include <chrono>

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
                self->close(networkError(failed->error));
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
        close(networkError(failed->error));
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
        close(networkError(*error));
        return;
    }
    if (content.size() == kHeaderSize) {
        const std::uint32_t length = readBigEndian32(content);
        if (length < 1 || length > maxBodyLength_.load(std::memory_order_relaxed)) {
            close(LinkError(WireError::messageTooLarge(length)));
            return;
        }
        std::weak_ptr<MessageChannel> weak = weak_from_this();
        connection_->receive(
            length, length, [weak, length](ByteView body, bool, std::optional<platform::NetError> bodyError) {
                if (auto self = weak.lock()) self->bodyArrived(length, body, bodyError);
            });
        return;
    }
    // The peer ended its stream between frames (or inside a header): an orderly end.
    close(isComplete ? std::nullopt : std::optional<LinkError>(WireError::truncated()));
}

void MessageChannel::bodyArrived(std::uint32_t length, ByteView body,
                                 const std::optional<platform::NetError>& error) {
    LUMI_ASSERT_ON_QUEUE(queue_.lock().get());
    if (error) {
        close(networkError(*error));
        return;
    }
    if (body.size() != length) {
        close(LinkError(WireError::truncated()));
        return;
    }
    bool draining;
    {
        std::lock_guard lock(sendLock_);
        draining = draining_;
    }
    if (draining) {
        // While draining the peer's last bytes are read and dropped until the delayed cancel.
        if (!isClosed()) readHeader();
        return;
    }

    std::uint8_t type = 0;
    Bytes payload;
    if (receiveCipher_) {
        if (body.size() < MessageCipher::tagSize) {
            close(LinkError(WireError::authenticationFailed()));
            return;
        }
        const std::size_t clearLength = body.size() - MessageCipher::tagSize;
        payload.resize(clearLength > 0 ? clearLength - 1 : 0);
        std::span<std::uint8_t> outputs[2];
        std::size_t count = 0;
        if (clearLength > 0) {
            outputs[count++] = std::span<std::uint8_t>(&type, 1);
            if (!payload.empty()) outputs[count++] = payload;
        }
        if (auto opened = receiveCipher_->openInto(body, std::span(outputs, count)); !opened) {
            close(LinkError(opened.error()));
            return;
        }
        if (clearLength == 0) {
            close(LinkError(WireError::truncated()));
            return;
        }
    } else {
        type = body[0];
        payload.assign(body.begin() + 1, body.end());
    }
    if (onMessage_) onMessage_(type, std::move(payload));
    if (!isClosed()) readHeader();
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
    // One buffer, sized once: header, then the body sealed straight into it.
    Bytes frame;
    frame.reserve(kHeaderSize + bodyLength);
    const auto l = static_cast<std::uint32_t>(bodyLength);
    frame.insert(frame.end(),
                 {std::uint8_t(l >> 24), std::uint8_t(l >> 16), std::uint8_t(l >> 8), std::uint8_t(l)});
    if (sendCipher_) {
        const ByteView parts[] = {ByteView(&typeByte, 1), payload};
        if (auto sealed = sendCipher_->sealAppend(parts, frame); !sealed) {
            lock.unlock();
            if (completion) completion(LinkError(sealed.error()));
            return;
        }
    } else {
        frame.push_back(typeByte);
        frame.insert(frame.end(), payload.begin(), payload.end());
    }
    const auto size = static_cast<std::int64_t>(frame.size());
    if (pending_.load(std::memory_order_relaxed) + size > maxPendingBytes) {
        const auto waiting = pending_.load(std::memory_order_relaxed);
        lock.unlock();
        platform::Log::net().error(
            "the peer does not read: {} bytes already wait to be sent; ending the link", waiting);
        if (completion) completion(networkError(platform::NetError::fromErrno(ENOBUFS)));
        if (auto queue = queue_.lock()) {
            queue->async([weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->close(networkError(platform::NetError::fromErrno(ENOBUFS)));
            });
        }
        return;
    }
    pending_.fetch_add(size, std::memory_order_relaxed);
    std::weak_ptr<MessageChannel> weak = weak_from_this();
    connection_->send(std::move(frame), [weak, size, completion = std::move(completion)](
                                            std::optional<platform::NetError> error) {
        if (auto self = weak.lock()) self->pending_.fetch_sub(size, std::memory_order_relaxed);
        if (completion) completion(error ? std::optional<LinkError>(*error) : std::nullopt);
    });
}

void MessageChannel::setCiphers(MessageCipher sendCipher, MessageCipher receiveCipher) {
    {
        std::lock_guard lock(sendLock_);
        sendCipher_.emplace(std::move(sendCipher));
    }
    receiveCipher_.emplace(std::move(receiveCipher));
}

void MessageChannel::drain(double delaySeconds) {
    {
        std::lock_guard lock(sendLock_);
        if (isClosed_) {
            draining_ = true;
            return;
        }
        if (draining_) return;
        draining_ = true;
        connection_->sendFinal();
    }
    auto queue = queue_.lock();
    if (!queue) return;
    auto delay =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delaySeconds));
    queue->asyncAfter(delay, [self = shared_from_this()] { self->connection_->cancel(); });
}

void MessageChannel::cancel() {
    connection_->cancel();
}

void MessageChannel::close(std::optional<LinkError> error) {
    {
        std::lock_guard lock(sendLock_);
        if (isClosed_) return;
        isClosed_ = true;
    }
    connection_->setStateHandler(nullptr);
    connection_->cancel();
    if (onState_) onState_(Closed{std::move(error)});
}

LinkType MessageChannel::link() const {
    {
        std::lock_guard lock(sendLock_);
        if (linkOverride_) return *linkOverride_;
    }
    return detectLinkType(connection_->currentPath());
}

void MessageChannel::setLinkOverride(std::optional<LinkType> link) {
    std::lock_guard lock(sendLock_);
    linkOverride_ = link;
}

}  // namespace lumi::core
