#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumi::core {

// The whole part of a bitrate product, saturated at the ends of the 64-bit range so the conversion is
// always defined (NaN gives 0).
inline std::int64_t wholePart(double value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= twoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value <= -twoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace lumi::core
