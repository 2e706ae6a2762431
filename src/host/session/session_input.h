#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/wire/control_messages.h"

namespace lumi::host {

// What a session needs of the input injector. Thread: any.
class SessionInjector {
  public:
    virtual ~SessionInjector() = default;
    virtual void setDisplayID(std::uint32_t id) = 0;
    virtual void setAllowsCrossing(bool allowed) = 0;
    virtual void inject(const core::InputEvent& event) = 0;
    virtual void releaseAll() = 0;
};

// What a session needs of a cursor tracker. Thread: the host's main thread; updates on the tracker's
// own queue.
class SessionCursor {
  public:
    virtual ~SessionCursor() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setSuspended(bool suspended) = 0;
};

struct CursorRequest {
    std::uint32_t displayID = 0;
    bool sendsShape = false;          // the receiver draws the cursor
    std::optional<double> heartbeat;  // seconds; with pointer crossing
    bool acknowledgesMoves = false;   // report the newest relative move the cursor reached
    bool isSuspended = false;         // the host is away
    std::function<void(const core::CursorMessage&)> onUpdate;
};

}  // namespace lumi::host
