#pragma once

#include <functional>
#include <utility>

#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// Models over a state given from outside, for the screenshot tool and for tests: every action is
// written to `onAction` (a short English line, e.g. "connect demo-imac") and changes nothing, except the
// settings that the windows bind both ways, which take the new value.
template <class Model, class State>
class PreviewModel : public Model {
  public:
    explicit PreviewModel(State initial) : state_(std::move(initial)) {}

    void publish(State state) { state_.set(std::move(state)); }
    template <class Change>
    void update(Change change) {
        State next = state_.get();
        change(next);
        state_.set(std::move(next));
    }
    std::function<void(const std::string&)> onAction;

    const platform::Published<State>& state() const override { return state_; }

  protected:
    void act(const std::string& line) {
        if (onAction) onAction(line);
    }
    // A setting the windows bind both ways: "<name> on" or "<name> off", and the state takes the value.
    void toggle(const std::string& name, bool State::*field, bool on) {
        act(name + (on ? " on" : " off"));
        update([&](State& s) { s.*field = on; });
    }

  private:
    platform::Published<State> state_;
};

class PreviewHostModel : public PreviewModel<HostModel, HostState> {
  public:
    explicit PreviewHostModel(HostState initial = {}) : PreviewModel(std::move(initial)) {}

    void connect(const host::DiscoveredReceiver& receiver) override { act("connect " + receiver.id); }
    void disconnect(const std::string& id) override { act("disconnect " + id); }
    void setMirrored(bool on, const std::string& id) override {
        act(std::string(on ? "mirror " : "extend ") + id);
    }
    std::optional<std::string> addManualAddress(std::string_view text) override {
        act("add " + std::string(text));
        return std::nullopt;
    }
    void removeManualAddress(const std::string& address) override { act("remove " + address); }
    void removeManualReceiver(const std::string& receiverID) override {
        act("remove-receiver " + receiverID);
    }
    void setProfile(core::QualityProfile profile) override {
        act("profile " + std::string(core::rawValue(profile)));
        update([&](HostState& s) { s.profile = profile; });
    }
    void setAutoConnect(bool on) override { toggle("autoConnect", &HostState::autoConnect, on); }
    void setAllowsTouchControl(bool on) override {
        toggle("allowsTouchControl", &HostState::allowsTouchControl, on);
    }
    void setLocalCursor(bool on) override { toggle("localCursor", &HostState::localCursor, on); }
    void requestScreenPermission() override { act("requestScreenPermission"); }
    void requestAccessibilityPermission() override { act("requestAccessibilityPermission"); }
    void relaunch() override { act("relaunch"); }
    void forgetPairedReceivers() override { act("forgetPairedReceivers"); }
};

class PreviewReceiverModel : public PreviewModel<ReceiverModel, ReceiverState> {
  public:
    explicit PreviewReceiverModel(ReceiverState initial = {}) : PreviewModel(std::move(initial)) {}

    void answerPairing(bool accept) override {
        act(accept ? "answerPairing accept" : "answerPairing decline");
    }
    void setForwardsKeyboard(bool forwards) override {
        toggle("forwardsKeyboard", &ReceiverState::forwardsKeyboard, forwards);
    }
    void setShowStatsOverlay(bool show) override {
        toggle("showStatsOverlay", &ReceiverState::showStatsOverlay, show);
    }
    void forgetTrustedHosts() override { act("forgetTrustedHosts"); }
};

}  // namespace lumi::ui
