#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/link_type.h"

namespace lumi::core {

// The user's choice of picture quality for the host role. `auto_` carries a trailing underscore only
// because `auto` is a C++ keyword; its raw text is "auto".
enum class QualityProfile { auto_, text, smooth, lowBandwidth };

inline constexpr std::array<QualityProfile, 4> kAllQualityProfiles = {
    QualityProfile::auto_, QualityProfile::text, QualityProfile::smooth, QualityProfile::lowBandwidth};

// The raw text: stored in the defaults, sent in streamStart, and used as the list identifier.
std::string_view rawValue(QualityProfile profile);
std::optional<QualityProfile> qualityProfileFromRaw(std::string_view text);

// French texts of the quality bar.
std::string_view title(QualityProfile profile);
std::string_view subtitle(QualityProfile profile);

// One live stream as the automatic profile summary lists it.
struct AutoSummaryEntry {
    std::string name;  // the receiver's display name
    QualityProfile profile = QualityProfile::text;
    LinkType link = LinkType::other;

    bool operator==(const AutoSummaryEntry&) const = default;
};

// "Auto : Texte (Ethernet)" when every stream has the first one's profile and link, otherwise
// "Auto : Bureau Texte (Ethernet) · iPad Fluide (Wi-Fi)"; nothing for no stream.
std::optional<std::string> autoSummary(const std::vector<AutoSummaryEntry>& streams);

}  // namespace lumi::core
