#include "ui/format/number_format.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace lumi::ui {

// fmt never reads the C locale unless asked with "L", so these stay locale-free.

std::string NumberFormat::fixed(double value, int decimals) {
    if (!std::isfinite(value)) return notANumber;
    return fmt::format("{:.{}f}", value, std::clamp(decimals, 0, 9));
}

std::optional<std::int64_t> NumberFormat::roundHalfAway(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);  // halves away from zero
    // 2^63 itself is not representable as int64; everything below it is.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

std::string NumberFormat::rounded(double value) {
    const auto r = roundHalfAway(value);
    return r ? integer(*r) : std::string(notANumber);
}

std::string NumberFormat::integer(std::int64_t value) {
    return fmt::format("{}", value);
}

}  // namespace lumi::ui
