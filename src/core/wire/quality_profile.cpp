/*
 * Maps each quality choice to its raw text and back. The reverse lookup compares against the
 * forward mapping, so each spelling lives only in the switch.
 */
#include "core/wire/quality_profile.h"

namespace lumi::core {

std::string_view rawValue(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_:
            return "auto";
        case QualityProfile::text:
            return "text";
        case QualityProfile::smooth:
            return "smooth";
        case QualityProfile::lowBandwidth:
            return "lowBandwidth";
    }
    return "auto";
}

// The match is exact and case-sensitive: "lowbandwidth" gives nullopt.
std::optional<QualityProfile> qualityProfileFromRaw(std::string_view text) {
    for (auto profile : kAllQualityProfiles) {
        if (rawValue(profile) == text) return profile;
    }
    return std::nullopt;
}

}  // namespace lumi::core
