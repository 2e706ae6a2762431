#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/queue/queue.h"

namespace lumi::platform {

// Whether the screen is locked: logind's LockedHint on our session (system bus) or the desktop's
// screensaver being active (ActiveChanged on the session bus). A bus that is not there is logged once and
// simply contributes nothing.
// Thread: listens on a thread of its own; `onChange` runs on the queue given to `start`.
class ScreenLockMonitor {
  public:
    struct Buses {
        std::string session;  // bus addresses; empty: the default bus of that kind
        std::string system;
    };
    virtual ~ScreenLockMonitor() = default;
    virtual bool locked() const = 0;

    // Listens until destroyed; `onChange` gets each change of `locked`.
    static std::unique_ptr<ScreenLockMonitor> start(std::shared_ptr<Queue> queue,
                                                    std::function<void(bool locked)> onChange,
                                                    Buses buses = {});
};

}  // namespace lumi::platform
