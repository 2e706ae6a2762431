#pragma once

#include <optional>
#include <string_view>

namespace lumi::core {

// Why a peer link ended, for its owner to act on ("wrong code" is not "connection lost").
enum class CloseCause {
    localClose,          // the owner closed it
    peerEnded,           // the peer ended its stream in order
    wrongProof,          // the peer's auth proof did not verify (wrong identity, tampered transcript)
    handshakeTimeout,    // no authentication within the handshake timeout
    unsupportedVersion,  // the peer speaks another protocol version
    sameRole,            // two hosts or two receivers
    protocolFault,       // anything else the peer sent wrong; the detail says what
    connectionLost,      // the network failed (reset, unreachable, refused past the timeout)
    peerSilent,          // nothing arrived for longer than the owner's idle timeout
};

std::string_view rawValue(CloseCause cause);
std::optional<CloseCause> closeCauseFromRaw(std::string_view text);

}  // namespace lumi::core
