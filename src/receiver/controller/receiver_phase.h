#pragma once

#include <string>
#include <variant>

namespace lumi::receiver {

// What the receiver role is doing: a plain value, so the windows can show it without the controller.
struct PairingPhase {
    std::string hostName;
    std::string code;
    bool operator==(const PairingPhase&) const = default;
};
struct ConnectingPhase {
    std::string hostName;
    bool operator==(const ConnectingPhase&) const = default;
};
struct StreamingPhase {
    std::string hostName;
    bool operator==(const StreamingPhase&) const = default;
};
struct ReadyPhase {
    bool operator==(const ReadyPhase&) const = default;
};
using ReceiverPhase = std::variant<PairingPhase, ConnectingPhase, StreamingPhase, ReadyPhase>;

// "pairing", "connecting", "streaming" or "ready".
const char* phaseName(const ReceiverPhase& phase);
// The host's name in the phase; empty when ready.
std::string phaseHostName(const ReceiverPhase& phase);

}  // namespace lumi::receiver
