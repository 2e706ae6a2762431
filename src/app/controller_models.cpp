/*
 * Copies what the two controllers show into plain state values that the windows can read and
 * compare. Each model gathers once when it is built, then again in full after every announcement,
 * whichever property it names; GatheredState drops a result equal to the last one. The receiver's
 * model also listens to the network status, which announces its changes separately.
 */
#include "app/controller_models.h"

#include <utility>

namespace lumi::app {

ControllerHostModel::ControllerHostModel(std::shared_ptr<host::HostController> controller)
    : controller_(std::move(controller)), state_([c = controller_.get()] { return stateOf(*c); }) {
    subscription_ = controller_->subscribe([this](host::HostController::Property) { state_.refresh(); });
}

ui::HostState ControllerHostModel::stateOf(const host::HostController& c) {
    ui::HostState s;
    s.receivers = c.receivers();
    s.sessions = c.sessions();
    s.hasScreenPermission = c.hasScreenPermission();
    s.screenPermissionNeedsRelaunch = c.screenPermissionNeedsRelaunch();
    s.hasAccessibilityPermission = c.hasAccessibilityPermission();
    s.lastError = c.lastError();
    s.manualAddresses = c.manualAddresses();
    s.profile = c.profile();
    s.autoConnect = c.autoConnect();
    s.allowsTouchControl = c.allowsTouchControl();
    s.localCursor = c.localCursor();
    s.mirroredReceivers = c.mirroredReceivers();
    s.needsAccessibilityPermission = c.needsAccessibilityPermission();
    s.suggestsUSB = c.suggestsUSB();
    // These two are queries by receiver id, not lists, so they are asked for each receiver listed
    // now. A receiver without a note gets no map entry, and an id that has left the list
    // disappears from both at the next gathering.
    for (const auto& receiver : c.receivers()) {
        if (auto note = c.pointerCrossingNote(receiver.id)) s.pointerCrossingNotes[receiver.id] = *note;
        if (c.hasLiveSession(receiver.id)) s.liveSessions.insert(receiver.id);
    }
    return s;
}

ControllerReceiverModel::ControllerReceiverModel(std::shared_ptr<receiver::ReceiverController> controller)
    : controller_(std::move(controller)), state_([c = controller_.get()] { return stateOf(*c); }) {
    subscription_ =
        controller_->subscribe([this](receiver::ReceiverController::Property) { state_.refresh(); });
    // A controller may have no network status; the model then follows the controller's own
    // announcements alone.
    if (controller_->network())
        networkSubscription_ = controller_->network()->subscribe([this] { state_.refresh(); });
}

ui::ReceiverState ControllerReceiverModel::stateOf(const receiver::ReceiverController& c) {
    ui::ReceiverState s;
    s.phase = c.phase();
    s.fallbackPort = c.fallbackPort();
    s.isEnabled = c.isEnabled();
    s.advertising = c.advertising();
    s.stats = c.stats();
    s.activeLink = c.activeLink();
    s.lastMessage = c.lastMessage();
    s.crossingHint = c.crossingHint();
    s.forwardsKeyboard = c.forwardsKeyboard();
    s.showStatsOverlay = c.showStatsOverlay();
    s.computerName = c.computerName();
    // Without a network status, s.network keeps its default values.
    if (const auto& network = c.network()) {
        s.network.isConnected = network->isConnected();
        s.network.link = network->link();
        s.network.address = network->address();
        s.network.signalBars = network->signalBars();
    }
    return s;
}

}  // namespace lumi::app
