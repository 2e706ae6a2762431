#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/controller/host_controller.h"
#include "platform/queue/subscription.h"

namespace lumi::host {

// Follows a host controller's published sessions and tells an observer each receiver's new state and
// each new statistics report, as the controller publishes them (consecutive equal values are one). For
// the diagnostic tool, tests and benchmarks, which print or count every step.
// Thread: the controller's main queue; destroy it there (or after the controller is gone).
class SessionChanges {
  public:
    struct Observer {
        std::function<void(const std::string& receiverID, const HostSessionState&)> onState;
        std::function<void(const std::string& receiverID, const HostStats&)> onStats;
    };

    SessionChanges(const std::shared_ptr<HostController>& controller, Observer observer);
    void cancel() { subscription_.cancel(); }

  private:
    void sessionsChanged(const HostController& controller);

    Observer observer_;
    std::map<std::string, HostController::SessionInfo> seen_;
    platform::Subscription subscription_;
};

}  // namespace lumi::host
