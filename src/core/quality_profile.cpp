/*
 * Maps each quality profile to its raw identifier and to the French title and subtitle shown for
 * it, and maps raw text back to a profile. Reading back compares against rawValue(), so both
 * directions share one table.
 */
#include "core/quality_profile.h"

namespace lumi::core {

std::string_view rawValue(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_: return "auto";
        case QualityProfile::text: return "text";
        case QualityProfile::smooth: return "smooth";
        case QualityProfile::lowBandwidth: return "lowBandwidth";
    }
    return "auto";
}

// The match is exact and case-sensitive: "lowBandwidth" is found, "Auto" is not. Unknown text
// gives no profile rather than falling back to automatic, leaving that choice to the caller.
std::optional<QualityProfile> qualityProfileFromRaw(std::string_view text) {
    for (auto profile : kAllQualityProfiles) {
        if (rawValue(profile) == text) return profile;
    }
    return std::nullopt;
}

std::string_view title(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_: return "Auto";
        case QualityProfile::text: return "Texte";
        case QualityProfile::smooth: return "Fluide";
        case QualityProfile::lowBandwidth: return "Économie";
    }
    return "Auto";
}

std::string_view subtitle(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_: return "S\u2019adapte à la connexion";
        case QualityProfile::text: return "Netteté maximale, idéal pour lire et coder";
        case QualityProfile::smooth: return "Priorité à la fluidité";
        case QualityProfile::lowBandwidth: return "Pour un Wi-Fi chargé";
    }
    return "";
}

}  // namespace lumi::core
