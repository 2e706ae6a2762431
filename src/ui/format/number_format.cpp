#include "ui/format/number_format.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace lumi::ui {

// fmt never reads the C locale unless asked with "L", so these stay locale-free.

namespace {

// Whole parts of up to maxWholeDigits digits print; 1e300 would print 301 digits.
constexpr double kWholeLimit = 1e12;
static_assert(NumberFormat::maxWholeDigits == 12, "kWholeLimit is 10^maxWholeDigits");

}  // namespace

std::string NumberFormat::fixed(double value, int decimals) {
    // Out of reach before formatting, so no long text is ever made.
    if (!std::isfinite(value) || std::fabs(value) >= kWholeLimit) return notANumber;
    const std::string text = fmt::format("{:.{}f}", value, std::clamp(decimals, 0, 9));
    // Rounding may carry into one more digit (999999999999.6 → 1000000000000).
    const auto whole = std::count_if(text.begin(), std::find(text.begin(), text.end(), '.'),
                                     [](char c) { return c >= '0' && c <= '9'; });
    return whole > maxWholeDigits ? std::string(notANumber) : text;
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
    if (value >= static_cast<std::int64_t>(kWholeLimit) || value <= -static_cast<std::int64_t>(kWholeLimit))
        return notANumber;
    return fmt::format("{}", value);
}

}  // namespace lumi::ui
