#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace lumi::core {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), as byte strings travel in JSON.
std::string base64Encode(ByteView bytes);
// Strict: the length must be a multiple of 4, padding only at the end, no whitespace or other characters.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace lumi::core
