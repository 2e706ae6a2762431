/*
 * Turns the controller's session snapshots into single reports by comparing each with the one seen
 * before; sessions that already exist are reported during construction.
 */
#include "host/controller/session_changes.h"

namespace lumi::host {

SessionChanges::SessionChanges(const std::shared_ptr<HostController>& controller, Observer observer)
    : observer_(std::move(observer)) {
    sessionsChanged(*controller);
    std::weak_ptr<HostController> weak = controller;
    // A strong pointer here would let the controller's own subscriber keep it alive.
    subscription_ = controller->subscribe([this, weak](HostController::Property property) {
        if (property != HostController::Property::sessions) return;
        if (auto c = weak.lock()) sessionsChanged(*c);
    });
}

void SessionChanges::sessionsChanged(const HostController& controller) {
    const auto now = controller.sessions();
    for (const auto& [id, info] : now) {
        auto seen = seen_.find(id);
        const bool known = seen != seen_.end();
        if ((!known || !(seen->second.state == info.state)) && observer_.onState)
            observer_.onState(id, info.state);
        if (info.stats && (!known || seen->second.stats != info.stats) && observer_.onStats)
            observer_.onStats(id, *info.stats);
    }
    // Receivers that left are forgotten too, so one that returns is reported afresh.
    seen_ = now;
}

}  // namespace lumi::host
