/*
 * Adapts one host session to the interface the controller drives, so the controller can hold,
 * query and stop a session before the receiver's address is known. Starting takes the receiver's
 * direct address if it has one, otherwise asks the resolver, and only then builds, configures and
 * starts the real session. From that point calls are forwarded to it; until then the handle
 * answers from its own request, state and stop flag. Hooks must be set before starting, because
 * opening copies them into the session.
 */
#include "host/controller/host_session_factory.h"

#include "host/controller/receiver_list.h"
#include "platform/queue/main_queue.h"

namespace lumi::host {

namespace {

// One controller session over one host session, made when the receiver's address is known.
class HostSessionHandle final : public ControllerSession,
                                public std::enable_shared_from_this<HostSessionHandle> {
  public:
    HostSessionHandle(SessionRequest request, std::shared_ptr<const HostSessionFactory::Options> options)
        : request_(std::move(request)), options_(options) {}

    void setHooks(Hooks hooks) override { hooks_ = std::move(hooks); }

    void start() override {
        if (auto address = ReceiverList::directAddress(request_.receiver)) {
            open(*address);
            return;
        }
        if (!options_->resolve) {
            endBeforeOpening(HostSessionFactory::unresolvedText);
            return;
        }
        // The handle is captured weakly, so a pending resolution does not keep it alive once its
        // owner drops it.
        options_->resolve(request_.receiver.endpoint,
                          [weak = weak_from_this()](std::optional<HostSessionFactory::Address> address) {
                              auto self = weak.lock();
                              // A stop during resolution has already set the flag, so a late
                              // address must not open a session.
                              if (!self || self->stopped_) return;
                              if (address)
                                  self->open(*address);
                              else
                                  self->endBeforeOpening(HostSessionFactory::unresolvedText);
                          });
    }

    // Before opening, the first call reports the end and repeated calls do nothing, so the end is
    // reported once. After opening, the host session reports its own end through the copied hooks.
    void stop() override {
        if (session_) {
            session_->stop();
        } else if (!stopped_) {
            stopped_ = true;
            // Nothing was sent yet: the end is the controller's to see, on the main queue as always.
            report(HostSessionState{HostSessionState::Ended{std::nullopt, false}});
        }
    }
    // Without a session there is no bye to write, so the callback runs synchronously, before this
    // method returns. No state is reported on that path.
    void stopNow(std::function<void()> byeSent) override {
        if (session_)
            session_->stopNow(std::move(byeSent));
        else if (byeSent)
            byeSent();
        stopped_ = true;
    }
    // The value is also kept in the request, so a change that arrives during resolution reaches
    // the session when it opens.
    void setHostIsAway(bool away) override {
        request_.hostIsAway = away;
        if (session_) session_->setHostIsAway(away);
    }
    void setProfile(core::QualityProfile profile) override {
        request_.profile = profile;
        if (session_) session_->setProfile(profile);
    }
    void pointerCrossingSettingChanged() override {
        if (session_) session_->pointerCrossingSettingChanged();
    }
    void restartStream() override {
        if (session_) session_->restartStream();
    }
    void updateLimits(std::int64_t minimum, std::int64_t maximum) override {
        if (session_) session_->updateLimits(minimum, maximum);
    }

    const DiscoveredReceiver& receiver() const override { return request_.receiver; }
    // An opened session is the only source of state; the handle's own copy serves ends that happen
    // before opening.
    const HostSessionState& state() const override { return session_ ? session_->state() : state_; }
    std::optional<std::string> peerName() const override {
        return session_ ? session_->peerName() : std::nullopt;
    }
    std::optional<std::uint32_t> streamedDisplayID() const override {
        return session_ ? session_->streamedDisplayID() : std::nullopt;
    }
    std::optional<core::ReceiverInfo> receiverInfoSnapshot() const override {
        return session_ ? session_->receiverInfoSnapshot() : std::nullopt;
    }
    bool announcedPointerCrossing() const override {
        return session_ && session_->announcedPointerCrossing();
    }
    bool requiresTrustedPeer() const override { return request_.requiresTrustedPeer; }
    // This and the four queries below answer false while no host session exists, so a failed
    // resolution does not count as refused.
    bool didStream() const override { return session_ && session_->didStream(); }
    bool wasRefused() const override { return session_ && session_->wasRefused(); }
    bool stoppedByUser() const override { return session_ && session_->stoppedByUser(); }
    bool endedByReceiver() const override { return session_ && session_->endedByReceiver(); }
    bool endedForGood() const override { return session_ && session_->endedForGood(); }

  private:
    void open(const HostSessionFactory::Address& address) {
        const auto& r = request_.receiver;
        auto displays = request_.mirrored ? options_->mirrorDisplays : options_->displays;
        auto source = request_.useTestPattern ? options_->patternSource : options_->screenSource;
        session_ = HostSession::make({r.id, r.name, address.first, address.second, r.usbDeviceID},
                                     request_.requiredInterface, options_->identity, options_->trust,
                                     request_.localName, request_.profile, std::move(displays),
                                     std::move(source), options_->environment);
        session_->requiresTrustedPeer = request_.requiresTrustedPeer;
        session_->usbmux = options_->usbmux;
        // An empty function is not copied, which leaves whatever the session was built with; the
        // two checks below work the same way.
        if (request_.localCursorAllowed) session_->localCursorAllowed = request_.localCursorAllowed;
        if (request_.pointerCrossingAllowed)
            session_->pointerCrossingAllowed = request_.pointerCrossingAllowed;
        session_->setHostIsAway(request_.hostIsAway);
        if (request_.allowsInput) session_->allowsInput = request_.allowsInput;
        // Runs after the request's values are applied, so it can replace them, and before the
        // hooks and the start.
        if (options_->equip) options_->equip(*session_);
        // Hooks go in before the start so that the first state change is not missed.
        session_->onStateChange = hooks_.onStateChange;
        session_->onStats = hooks_.onStats;
        session_->onPlan = hooks_.onPlan;
        session_->start();
    }

    // Setting the flag first makes a later stop a no-op, so no second end follows.
    void endBeforeOpening(const char* reason) {
        stopped_ = true;
        report(HostSessionState{HostSessionState::Ended{std::string(reason), true}});
    }

    // The state is stored at once but the hook runs later from the queue, so a caller inside start
    // or stop is never re-entered. The queued block carries its own copy of the state.
    void report(HostSessionState state) {
        state_ = std::move(state);
        auto queue =
            options_->environment.mainQueue ? options_->environment.mainQueue : platform::MainQueue::get();
        queue->async([weak = weak_from_this(), state = state_] {
            auto self = weak.lock();
            if (self && self->hooks_.onStateChange) self->hooks_.onStateChange(state);
        });
    }

    SessionRequest request_;
    std::shared_ptr<const HostSessionFactory::Options> options_;
    Hooks hooks_;
    std::shared_ptr<HostSession> session_;
    HostSessionState state_;
    bool stopped_ = false;
};

}  // namespace

// Handles share one options object, and nothing is resolved or opened until start is called.
std::shared_ptr<ControllerSession> HostSessionFactory::make(SessionRequest request) {
    return std::make_shared<HostSessionHandle>(std::move(request), options_);
}

}  // namespace lumi::host
