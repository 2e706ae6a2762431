#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/wire/wire_error.h"
#include "platform/crypto/crypto_error.h"
#include "platform/net/net_error.h"

namespace lumi::core {

// Why a channel closed or a send failed: a protocol fault, the network, or the cryptographic library.
using LinkError = std::variant<WireError, platform::NetError, platform::CryptoError>;

// Plain textual form: a WireError as "truncated", "invalid(\"duplicate hello\")"; a network error as
// "ECONNRESET (Connection reset by peer)"; a library error as "crypto(<its text>)".
std::string describe(const LinkError& error);

// Out of line on purpose: building the variant inline from a NetError trips GCC 12's
// maybe-uninitialized analysis under the sanitizers (a false positive).
std::optional<LinkError> networkError(const platform::NetError& error);

}  // namespace lumi::core
