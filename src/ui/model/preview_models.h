#pragma once

#include <functional>
#include <utility>

#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// Models over a state given from outside, for the screenshot tool and for tests: every action is
// written to `onAction` (a short English line, e.g. "connect demo-imac") and changes nothing, except the
// settings that the windows bind both ways, which take the new value.
class PreviewHostModel : public HostModel {
  public:
    explicit PreviewHostModel(HostState initial = {}) : state_(std::move(initial)) {}

    void publish(HostState state) { state_.set(std::move(state)); }
    template <class Change>
    void update(Change change) {
        HostState next = state_.get();
        change(next);
        state_.set(std::move(next));
    }
    std::function<void(const std::string&)> onAction;

    const platform::Published<HostState>& state() const override { return state_; }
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
    void setAutoConnect(bool on) override {
        act(std::string("autoConnect ") + (on ? "on" : "off"));
        update([&](HostState& s) { s.autoConnect = on; });
    }
    void setAllowsTouchControl(bool on) override {
        act(std::string("allowsTouchControl ") + (on ? "on" : "off"));
        update([&](HostState& s) { s.allowsTouchControl = on; });
    }
    void setLocalCursor(bool on) override {
        act(std::string("localCursor ") + (on ? "on" : "off"));
        update([&](HostState& s) { s.localCursor = on; });
    }
    void requestScreenPermission() override { act("requestScreenPermission"); }
    void requestAccessibilityPermission() override { act("requestAccessibilityPermission"); }
    void relaunch() override { act("relaunch"); }
    void forgetPairedReceivers() override { act("forgetPairedReceivers"); }

  protected:
    void act(const std::string& line) {
        if (onAction) onAction(line);
    }

  private:
    platform::Published<HostState> state_;
};

class PreviewReceiverModel : public ReceiverModel {
  public:
    explicit PreviewReceiverModel(ReceiverState initial = {}) : state_(std::move(initial)) {}

    void publish(ReceiverState state) { state_.set(std::move(state)); }
    template <class Change>
    void update(Change change) {
        ReceiverState next = state_.get();
        change(next);
        state_.set(std::move(next));
    }
    std::function<void(const std::string&)> onAction;

    const platform::Published<ReceiverState>& state() const override { return state_; }
    void answerPairing(bool accept) override {
        act(accept ? "answerPairing accept" : "answerPairing decline");
    }
    void setForwardsKeyboard(bool forwards) override {
        act(std::string("forwardsKeyboard ") + (forwards ? "on" : "off"));
        update([&](ReceiverState& s) { s.forwardsKeyboard = forwards; });
    }
    void setShowStatsOverlay(bool show) override {
        act(std::string("showStatsOverlay ") + (show ? "on" : "off"));
        update([&](ReceiverState& s) { s.showStatsOverlay = show; });
    }
    void forgetTrustedHosts() override { act("forgetTrustedHosts"); }

  protected:
    void act(const std::string& line) {
        if (onAction) onAction(line);
    }

  private:
    platform::Published<ReceiverState> state_;
};

}  // namespace lumi::ui
