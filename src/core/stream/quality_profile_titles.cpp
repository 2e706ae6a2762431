/*
 * Maps quality profiles to fixed French texts and joins them with link names into the automatic
 * mode's summary line. The views returned by title() and subtitle() point at string literals and
 * stay valid for the whole run.
 */
#include "core/stream/quality_profile_titles.h"

namespace lumi::core {

std::string_view title(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_:
            return "Auto";
        case QualityProfile::text:
            return "Texte";
        case QualityProfile::smooth:
            return "Fluide";
        case QualityProfile::lowBandwidth:
            return "Économie";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new profile lacks a text.
    return "Auto";
}

std::string_view subtitle(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::auto_:
            return "S\u2019adapte à la connexion";
        case QualityProfile::text:
            return "Netteté maximale, idéal pour lire et coder";
        case QualityProfile::smooth:
            return "Priorité à la fluidité";
        case QualityProfile::lowBandwidth:
            return "Pour un Wi-Fi chargé";
    }
    return "";
}

std::optional<std::string> autoSummary(const std::vector<AutoSummaryEntry>& streams) {
    if (streams.empty()) return std::nullopt;
    // Safe to read only after the empty check above.
    const auto& first = streams.front();
    bool uniform = true;
    for (const auto& entry : streams) {
        // Comparing with the first entry is enough, since equality carries over between the
        // others. Names play no part, so a single stream is always uniform and is shown without
        // its name.
        if (entry.profile != first.profile || entry.link != first.link) uniform = false;
    }
    std::string text = "Auto : ";
    if (uniform) {
        text += title(first.profile);
        text += " (";
        text += displayName(first.link);
        text += ")";
        return text;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // The separator goes before each entry but the first, so none trails.
        if (i > 0) text += " \u00B7 ";
        text += streams[i].name;
        text += " ";
        text += title(streams[i].profile);
        text += " (";
        text += displayName(streams[i].link);
        text += ")";
    }
    return text;
}

}  // namespace lumi::core
