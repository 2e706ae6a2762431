/*
 * Converts close causes to text and back by scanning one table, so a name given by rawValue reads
 * back as the same cause.
 */
#include "core/link/close_cause.h"

#include <array>
#include <utility>

namespace lumi::core {

namespace {
constexpr std::array<std::pair<CloseCause, std::string_view>, 9> kNames = {{
    {CloseCause::localClose, "localClose"},
    {CloseCause::peerEnded, "peerEnded"},
    {CloseCause::wrongProof, "wrongProof"},
    {CloseCause::handshakeTimeout, "handshakeTimeout"},
    {CloseCause::unsupportedVersion, "unsupportedVersion"},
    {CloseCause::sameRole, "sameRole"},
    {CloseCause::protocolFault, "protocolFault"},
    {CloseCause::connectionLost, "connectionLost"},
    {CloseCause::peerSilent, "peerSilent"},
}};
}  // namespace

std::string_view rawValue(CloseCause cause) {
    for (const auto& [c, name] : kNames)
        if (c == cause) return name;
    // Reached only by a value with no row in the table; its text then reads back as protocolFault.
    return "protocolFault";
}

// The match is exact, case included: "peerEnded" gives its cause, "peerended" gives nullopt.
std::optional<CloseCause> closeCauseFromRaw(std::string_view text) {
    for (const auto& [c, name] : kNames)
        if (name == text) return c;
    return std::nullopt;
}

}  // namespace lumi::core
