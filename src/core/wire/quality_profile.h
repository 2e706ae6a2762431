#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumi::core {

// The user's choice of picture quality for the host role. `auto_` carries a trailing underscore only
// because `auto` is a C++ keyword; its raw text is "auto".
enum class QualityProfile { auto_, text, smooth, lowBandwidth };

inline constexpr std::array<QualityProfile, 4> kAllQualityProfiles = {
    QualityProfile::auto_, QualityProfile::text, QualityProfile::smooth, QualityProfile::lowBandwidth};

// The raw text: stored in the defaults, sent in streamStart, and used as the list identifier.
std::string_view rawValue(QualityProfile profile);
std::optional<QualityProfile> qualityProfileFromRaw(std::string_view text);

}  // namespace lumi::core
