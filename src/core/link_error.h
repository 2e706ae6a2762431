#pragma once

#include <string>
#include <variant>

#include "core/wire_error.h"
#include "platform/crypto/crypto_error.h"
#include "platform/net/net_error.h"

namespace lumi::core {

// Why a channel closed or a send failed: a protocol fault, the network, or the cryptographic library.
using LinkError = std::variant<WireError, platform::NetError, platform::CryptoError>;

// Plain textual form: a WireError as "truncated", "invalid(\"duplicate hello\")"; a network error as
// "ECONNRESET (Connection reset by peer)"; a library error as "crypto(<its text>)".
std::string describe(const LinkError& error);

}  // namespace lumi::core
