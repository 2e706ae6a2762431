#pragma once

#include <functional>
#include <memory>

#include "host/controller/host_controller.h"
#include "platform/queue/published.h"
#include "platform/queue/subscription.h"
#include "receiver/controller/receiver_controller.h"
#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::app {

// A role's state gathered from its controller and published again on `refresh` only when it differs:
// the controllers announce equal assignments too, and the windows redraw only for a change. Main thread.
template <class State>
class GatheredState {
  public:
    explicit GatheredState(std::function<State()> gather) : gather_(std::move(gather)), state_(gather_()) {}

    const platform::Published<State>& published() const { return state_; }
    void refresh() {
        State next = gather_();
        if (next != state_.get()) state_.set(std::move(next));
    }

  private:
    std::function<State()> gather_;
    platform::Published<State> state_;
};

// The host role of the running program: the controller's published properties gathered into one
// ui::HostState, published again after every assignment the controller announces (only when the state
// differs), and each action passed on. Keeps the controller alive. Main thread, the controller's queue.
class ControllerHostModel final : public ui::HostModel {
  public:
    explicit ControllerHostModel(std::shared_ptr<host::HostController> controller);

    // The state a controller shows now, queries included.
    static ui::HostState stateOf(const host::HostController& controller);

    const platform::Published<ui::HostState>& state() const override { return state_.published(); }
    void connect(const host::DiscoveredReceiver& receiver) override { controller_->connect(receiver); }
    void disconnect(const std::string& id) override { controller_->disconnect(id); }
    void setMirrored(bool on, const std::string& id) override { controller_->setMirrored(on, id); }
    std::optional<std::string> addManualAddress(std::string_view text) override {
        return controller_->addManualAddress(text);
    }
    void removeManualAddress(const std::string& address) override {
        controller_->removeManualAddress(address);
    }
    void removeManualReceiver(const std::string& receiverID) override {
        controller_->removeManualReceiver(receiverID);
    }
    void setProfile(core::QualityProfile profile) override { controller_->setProfile(profile); }
    void setAutoConnect(bool on) override { controller_->setAutoConnect(on); }
    void setAllowsTouchControl(bool on) override { controller_->setAllowsTouchControl(on); }
    void setLocalCursor(bool on) override { controller_->setLocalCursor(on); }
    void requestScreenPermission() override { controller_->requestScreenPermission(); }
    void requestAccessibilityPermission() override { controller_->requestAccessibilityPermission(); }
    void relaunch() override { controller_->relaunch(); }
    void forgetPairedReceivers() override { controller_->forgetPairedReceivers(); }

  private:
    std::shared_ptr<host::HostController> controller_;
    GatheredState<ui::HostState> state_;
    platform::Subscription subscription_;
};

// The receiver role of the running program, the same way: the controller's published properties and its
// network status in one ui::ReceiverState.
class ControllerReceiverModel final : public ui::ReceiverModel {
  public:
    explicit ControllerReceiverModel(std::shared_ptr<receiver::ReceiverController> controller);

    static ui::ReceiverState stateOf(const receiver::ReceiverController& controller);

    const platform::Published<ui::ReceiverState>& state() const override { return state_.published(); }
    void answerPairing(bool accept) override { controller_->answerPairing(accept); }
    void setForwardsKeyboard(bool forwards) override { controller_->setForwardsKeyboard(forwards); }
    void setShowStatsOverlay(bool show) override { controller_->setShowStatsOverlay(show); }
    void forgetTrustedHosts() override { controller_->forgetTrustedHosts(); }

  private:
    std::shared_ptr<receiver::ReceiverController> controller_;
    GatheredState<ui::ReceiverState> state_;
    platform::Subscription subscription_;
    platform::Subscription networkSubscription_;
};

}  // namespace lumi::app
