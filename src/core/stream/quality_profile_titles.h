#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/link_type.h"
#include "core/wire/quality_profile.h"

namespace lumi::core {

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
