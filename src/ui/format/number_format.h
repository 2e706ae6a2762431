#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

namespace lumi::ui {

// The one way every window writes a number: printf's rounding and digits with "." as the decimal
// separator, whatever LC_NUMERIC the desktop set after the application started. A value that is not
// finite is written "–" (an en dash), never cast; so is one whose whole part would take more than
// maxWholeDigits digits, which no window has room for (a peer may send any figure).
class NumberFormat {
  public:
    static constexpr const char* notANumber = "\u2013";
    static constexpr int maxWholeDigits = 12;

    // printf("%.<decimals>f"); decimals is clamped to 0…9.
    static std::string fixed(double value, int decimals);
    // Rounded to the nearest whole number, halves away from zero; none when not finite or beyond 64 bits.
    static std::optional<std::int64_t> roundHalfAway(double value);
    // roundHalfAway written as an integer, or "–".
    static std::string rounded(double value);
    // The integer's digits, or "–" beyond maxWholeDigits.
    static std::string integer(std::int64_t value);

    static QString qFixed(double value, int decimals) {
        return QString::fromStdString(fixed(value, decimals));
    }
    static QString qRounded(double value) { return QString::fromStdString(rounded(value)); }
    static QString qInteger(std::int64_t value) { return QString::fromStdString(integer(value)); }
};

}  // namespace lumi::ui
