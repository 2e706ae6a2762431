/*
 * Wraps sessions so that an observer hears of their state and statistics ahead of the owner.
 * make() puts a session from the inner factory into a wrapper, and the wrappers of one factory
 * share its observer. A wrapper adds behaviour only in setHooks(), where it places its own
 * functions in front of the owner's; the other calls go straight to the inner session. Nothing
 * reaches the observer until setHooks() has been called on the wrapper.
 */
#include "host/controller/observed_session_factory.h"

namespace lumi::host {

namespace {

class ObservedSession final : public ControllerSession {
  public:
    ObservedSession(std::shared_ptr<ControllerSession> inner,
                    std::shared_ptr<const ObservedSessionFactory::Observer> observer)
        : inner_(std::move(inner)), observer_(std::move(observer)) {}

    void setHooks(Hooks hooks) override {
        // The hooks hold copies of the id and of the observer pointer, not the wrapper. Holding
        // the wrapper would close an ownership cycle: inner session, hooks, wrapper, inner
        // session.
        const std::string id = inner_->receiver().id;
        auto observer = observer_;
        // Copied before the moves below, so hooks that are not replaced here reach the inner
        // session as the owner gave them.
        Hooks wrapped = hooks;
        wrapped.onStateChange = [id, observer,
                                 next = std::move(hooks.onStateChange)](const HostSessionState& s) {
            // Either side may be empty: a missing observer function or owner hook is skipped
            // without silencing the other.
            if (observer->onState) observer->onState(id, s);
            if (next) next(s);
        };
        wrapped.onStats = [id, observer, next = std::move(hooks.onStats)](const HostStats& s) {
            if (observer->onStats) observer->onStats(id, s);
            if (next) next(s);
        };
        inner_->setHooks(std::move(wrapped));
    }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    void stopNow() override { inner_->stopNow(); }
    void setHostIsAway(bool away) override { inner_->setHostIsAway(away); }
    void setProfile(core::QualityProfile profile) override { inner_->setProfile(profile); }
    void pointerCrossingSettingChanged() override { inner_->pointerCrossingSettingChanged(); }
    void restartStream() override { inner_->restartStream(); }
    void updateLimits(std::int64_t minimum, std::int64_t maximum) override {
        inner_->updateLimits(minimum, maximum);
    }

    const DiscoveredReceiver& receiver() const override { return inner_->receiver(); }
    const HostSessionState& state() const override { return inner_->state(); }
    std::optional<std::string> peerName() const override { return inner_->peerName(); }
    std::optional<std::uint32_t> streamedDisplayID() const override { return inner_->streamedDisplayID(); }
    std::optional<core::ReceiverInfo> receiverInfoSnapshot() const override {
        return inner_->receiverInfoSnapshot();
    }
    bool announcedPointerCrossing() const override { return inner_->announcedPointerCrossing(); }
    bool requiresTrustedPeer() const override { return inner_->requiresTrustedPeer(); }
    bool didStream() const override { return inner_->didStream(); }
    bool wasRefused() const override { return inner_->wasRefused(); }
    bool stoppedByUser() const override { return inner_->stoppedByUser(); }
    bool endedByReceiver() const override { return inner_->endedByReceiver(); }

  private:
    std::shared_ptr<ControllerSession> inner_;
    std::shared_ptr<const ObservedSessionFactory::Observer> observer_;
};

}  // namespace

std::shared_ptr<ControllerSession> ObservedSessionFactory::make(SessionRequest request) {
    return std::make_shared<ObservedSession>(inner_->make(std::move(request)), observer_);
}

}  // namespace lumi::host
