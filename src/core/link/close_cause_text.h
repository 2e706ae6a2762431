#pragma once

#include <string_view>

#include "core/link/close_cause.h"

namespace lumi::core {

// What the user reads when a link ends for this cause (French): a wrong proof, a handshake that timed out
// or a version mismatch each say so rather than "connection lost".
std::string_view userText(CloseCause cause);

}  // namespace lumi::core
