/*
 * Adapts a ReceiverSession to the ServedSession interface. Calls pass straight through to the
 * session, while its events come back through the one handler installed on it and go out by
 * report() to whichever handler the owner has set. Construction takes two steps, build and then
 * attach, and wrap() is what keeps them in order.
 */
#include "receiver/controller/served_session.h"

namespace lumi::receiver {

namespace {

class WrappedSession final : public ServedSession, public std::enable_shared_from_this<WrappedSession> {
  public:
    explicit WrappedSession(std::shared_ptr<ReceiverSession> session) : session_(std::move(session)) {}

    void attach() {
        // The wrapper owns the session and the session owns this handler, so a strong capture
        // would make a cycle and neither would be freed. Events that come after the wrapper is
        // gone are dropped; during a report, `self` keeps it alive.
        session_->onEvent = [weak = weak_from_this()](const Event& event) {
            if (auto self = weak.lock()) self->report(event);
        };
    }
    void start(std::function<void()> firstTurn) override { session_->start(std::move(firstTurn)); }
    void close(std::string reason, std::function<void()> byeSent) override {
        session_->close(std::move(reason), std::move(byeSent));
    }
    void admit() override { session_->admit(); }
    void answerPairing(bool accept) override { session_->answerPairing(accept); }
    void resendInfo() override { session_->resendInfo(); }
    void sendInput(const core::InputEvent& event) override { session_->sendInput(event); }
    core::LinkType linkType() const override { return session_->linkType(); }
    core::HandshakeProgress handshakeProgress() const override { return session_->handshakeProgress(); }
    bool awaitingTurn() const override { return session_->awaitingTurn(); }

  private:
    std::shared_ptr<ReceiverSession> session_;
};

}  // namespace

std::shared_ptr<ServedSession> ServedSession::wrap(std::shared_ptr<ReceiverSession> session) {
    auto wrapped = std::make_shared<WrappedSession>(std::move(session));
    // Cannot move into the constructor: weak_from_this() is empty until make_shared has finished,
    // and every event would then be dropped.
    wrapped->attach();
    return wrapped;
}

}  // namespace lumi::receiver
