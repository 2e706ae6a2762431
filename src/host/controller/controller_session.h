#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/link/link_type.h"
#include "core/stream/stream_plan.h"
#include "core/wire/control_messages.h"
#include "core/wire/quality_profile.h"
#include "host/discovery/receiver_browser.h"
#include "host/session/host_session_state.h"
#include "host/session/host_stats.h"
#include "platform/net/path_facts.h"

namespace lumi::host {

// What the host controller needs of one running host session: the controls it calls and the facts it
// reads when the session reports. The streaming session offers all of it; tests use a scripted one.
// Thread: the host's main thread, except updateLimits and stopNow (any thread).
class ControllerSession {
  public:
    struct Hooks {
        std::function<void(const HostSessionState&)> onStateChange;           // on the main queue
        std::function<void(const HostStats&)> onStats;                        // on the main queue
        std::function<void(const core::StreamPlan&, core::LinkType)> onPlan;  // at each stream start
    };
    virtual ~ControllerSession() = default;

    // Set before start.
    virtual void setHooks(Hooks hooks) = 0;
    virtual void start() = 0;
    // Ends with a bye on the session's own queue; the ended state comes back later on the main queue.
    virtual void stop() = 0;
    // The application's termination path: the session has ended when it returns; `byeSent` (any thread)
    // is called once its bye has been written, or could not be.
    virtual void stopNow(std::function<void()> byeSent) = 0;
    virtual void setHostIsAway(bool away) = 0;
    virtual void setProfile(core::QualityProfile profile) = 0;
    virtual void pointerCrossingSettingChanged() = 0;
    virtual void restartStream() = 0;
    virtual void updateLimits(std::int64_t minimum, std::int64_t maximum) = 0;

    virtual const DiscoveredReceiver& receiver() const = 0;
    virtual const HostSessionState& state() const = 0;
    virtual std::optional<std::string> peerName() const = 0;
    virtual std::optional<std::uint32_t> streamedDisplayID() const = 0;
    virtual std::optional<core::ReceiverInfo> receiverInfoSnapshot() const = 0;
    virtual bool announcedPointerCrossing() const = 0;
    virtual bool requiresTrustedPeer() const = 0;
    virtual bool didStream() const = 0;
    virtual bool wasRefused() const = 0;
    virtual bool stoppedByUser() const = 0;
    virtual bool endedByReceiver() const = 0;
    // Ended on a fault that a new attempt would meet again (a display the screen cannot show).
    virtual bool endedForGood() const = 0;
};

// Everything a new session is built with.
struct SessionRequest {
    DiscoveredReceiver receiver;
    std::optional<platform::InterfaceType> requiredInterface;
    bool mirrored = false;  // the main display instead of a new virtual one
    core::QualityProfile profile = core::QualityProfile::auto_;
    std::string localName;
    bool requiresTrustedPeer = false;
    bool hostIsAway = false;
    bool useTestPattern = false;
    // Read by the session while it runs; each holds the controller weakly.
    std::function<bool()> localCursorAllowed;
    std::function<bool()> pointerCrossingAllowed;
    std::function<bool()> allowsInput;  // on the session's queue: reads a plain flag
};

// Makes the sessions and owns the display registries they lease from.
// Thread: the host's main thread.
class SessionFactory {
  public:
    virtual ~SessionFactory() = default;
    virtual std::shared_ptr<ControllerSession> make(SessionRequest request) = 0;
    // Releases every virtual display at once (pending delayed releases too); the main display stays.
    virtual void releaseAllDisplays() = 0;
};

}  // namespace lumi::host
