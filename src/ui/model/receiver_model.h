#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/link/link_type.h"
#include "platform/queue/published.h"
#include "receiver/controller/receiver_phase.h"
#include "receiver/session/receiver_stats.h"

namespace lumi::ui {

// How this computer is connected, as the receiver's network status publishes it.
struct NetworkState {
    bool isConnected = false;
    core::LinkType link = core::LinkType::other;
    std::optional<std::string> address;
    int signalBars = 0;
    bool operator==(const NetworkState&) const = default;
};

// Everything the windows show of the receiver role, as one value.
struct ReceiverState {
    receiver::ReceiverPhase phase = receiver::ReadyPhase{};
    std::optional<std::uint16_t> fallbackPort;
    bool isEnabled = false;
    bool advertising = false;
    std::optional<receiver::ReceiverStats> stats;
    std::optional<core::LinkType> activeLink;
    std::optional<std::string> lastMessage;
    std::optional<std::string> crossingHint;
    bool forwardsKeyboard = true;
    bool showStatsOverlay = false;
    std::string computerName;
    NetworkState network;
    bool operator==(const ReceiverState&) const = default;
};

// The receiver role as the windows see it. Main thread only.
class ReceiverModel {
  public:
    virtual ~ReceiverModel() = default;

    // Subscribers get the current state at once, then each new one.
    virtual const platform::Published<ReceiverState>& state() const = 0;

    virtual void answerPairing(bool accept) = 0;
    virtual void setForwardsKeyboard(bool forwards) = 0;
    virtual void setShowStatsOverlay(bool show) = 0;
    virtual void forgetTrustedHosts() = 0;
};

}  // namespace lumi::ui
