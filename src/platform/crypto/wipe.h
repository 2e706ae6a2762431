#pragma once

#include <cstdint>
#include <span>

namespace lumi::platform {

// Overwrites secret bytes (keys, shared secrets) in a way the compiler cannot drop as a dead store.
void wipe(std::span<std::uint8_t> secret);

}  // namespace lumi::platform
