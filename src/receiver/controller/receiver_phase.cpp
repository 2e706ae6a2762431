/*
 * Reduces the phase variant to two plain values, a fixed word and the host's name, by visiting it
 * with one lambda per alternative.
 */
#include "receiver/controller/receiver_phase.h"

#include "platform/overloaded.h"

namespace lumi::receiver {

using platform::Overloaded;

const char* phaseName(const ReceiverPhase& phase) {
    // There is no catch-all lambda, so a new alternative in ReceiverPhase fails to compile here
    // until it is given a word.
    return std::visit(Overloaded{[](const PairingPhase&) { return "pairing"; },
                                 [](const ConnectingPhase&) { return "connecting"; },
                                 [](const StreamingPhase&) { return "streaming"; },
                                 [](const ReadyPhase&) { return "ready"; }},
                      phase);
}

std::string phaseHostName(const ReceiverPhase& phase) {
    // Each lambda returns a std::string by value, since std::visit needs one common return type.
    return std::visit(Overloaded{[](const PairingPhase& p) { return p.hostName; },
                                 [](const ConnectingPhase& p) { return p.hostName; },
                                 [](const StreamingPhase& p) { return p.hostName; },
                                 [](const ReadyPhase&) { return std::string(); }},
                      phase);
}

}  // namespace lumi::receiver
