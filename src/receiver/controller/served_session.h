#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "receiver/session/receiver_session.h"

namespace lumi::receiver {

// The receiver controller's hold on one host session: what it asks of it and the events it hears. The
// real one wraps a ReceiverSession; tests play the host's part with their own.
// Thread: the owner's main thread for the calls; events arrive as the session sends them (frames from the
// decoder's thread, the rest from the session queue).
class ServedSession {
  public:
    using Event = ReceiverSession::Event;
    using EventHandler = std::function<void(const Event&)>;

    virtual ~ServedSession() = default;

    // May be replaced at any time, also while events are being reported; an empty handler hears nothing.
    void setOnEvent(EventHandler handler) {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::make_shared<EventHandler>(std::move(handler));
    }

    // `firstTurn` as for ReceiverSession::start: called at most once (any thread) and let go, called or
    // not, once the connection has had its first turn on the handshake queue.
    virtual void start(std::function<void()> firstTurn) = 0;
    // Ends with a bye carrying `reason`; `byeSent` (any thread) is called once it has been written, could
    // not be, or none was due.
    virtual void close(std::string reason, std::function<void()> byeSent = {}) = 0;
    // Taken after authentication (not refused): pairing goes on.
    virtual void admit() = 0;
    virtual void answerPairing(bool accept) = 0;
    virtual void resendInfo() = 0;
    virtual void sendInput(const core::InputEvent& event) = 0;
    virtual core::LinkType linkType() const = 0;
    // Any thread: how far the host has come in its handshake (core::PeerLink::handshakeProgress).
    virtual core::HandshakeProgress handshakeProgress() const = 0;
    // Any thread: the connection has not had its first turn yet (ReceiverSession::awaitingTurn).
    virtual bool awaitingTurn() const = 0;

    // A ReceiverSession, reporting through the handler of setOnEvent.
    static std::shared_ptr<ServedSession> wrap(std::shared_ptr<ReceiverSession> session);

  protected:
    void report(const Event& event) {
        std::shared_ptr<EventHandler> handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = handler_;
        }
        if (handler && *handler) (*handler)(event);
    }

  private:
    std::mutex handlerMutex_;
    std::shared_ptr<EventHandler> handler_;
};

}  // namespace lumi::receiver
