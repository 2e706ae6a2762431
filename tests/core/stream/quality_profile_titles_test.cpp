/*
 * Pins the French texts and the raw names of the quality profiles, and the one-line summary of
 * what automatic mode chose. Raw names must convert to a profile and back without loss. The
 * summary is built from one entry per display, holding its name, profile and link.
 */
#include "core/stream/quality_profile_titles.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

TEST(QualityProfile, CasesTextsAndRawValues) {
    struct Row {
        QualityProfile profile;
        const char* raw;
        const char* title;
        const char* subtitle;
    };
    const Row rows[] = {
        {QualityProfile::auto_, "auto", "Auto", "S\u2019adapte \u00e0 la connexion"},
        {QualityProfile::text, "text", "Texte", "Nettet\u00e9 maximale, id\u00e9al pour lire et coder"},
        {QualityProfile::smooth, "smooth", "Fluide", "Priorit\u00e9 \u00e0 la fluidit\u00e9"},
        {QualityProfile::lowBandwidth, "lowBandwidth", "\u00c9conomie", "Pour un Wi-Fi charg\u00e9"},
    };
    // Stops the test on a wrong size, because the loop below indexes the list up to 3.
    ASSERT_EQ(kAllQualityProfiles.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(kAllQualityProfiles[i], row.profile);
        EXPECT_EQ(rawValue(row.profile), row.raw);
        EXPECT_EQ(qualityProfileFromRaw(row.raw), row.profile);
        EXPECT_EQ(title(row.profile), row.title);
        EXPECT_EQ(subtitle(row.profile), row.subtitle);
    }
    // The match is exact: other capitals, an empty string or a trailing space give no profile.
    for (const char* bad : {"Auto", "lowbandwidth", "", "auto "})
        EXPECT_FALSE(qualityProfileFromRaw(bad)) << bad;
}

// No entries give no summary. If all entries agree on both profile and link, one short form
// without names covers them; a single difference lists every entry in the given order. In the last
// case A and C agree, but B's link differs, so all three are named.
TEST(QualityProfile, AutoSummary) {
    using E = AutoSummaryEntry;
    EXPECT_FALSE(autoSummary({}).has_value());
    EXPECT_EQ(autoSummary({E{"Bureau", QualityProfile::text, LinkType::ethernet}}),
              "Auto : Texte (Ethernet)");
    EXPECT_EQ(autoSummary({E{"Bureau", QualityProfile::text, LinkType::ethernet},
                           E{"iPad", QualityProfile::text, LinkType::ethernet}}),
              "Auto : Texte (Ethernet)");
    EXPECT_EQ(autoSummary({E{"Bureau", QualityProfile::text, LinkType::ethernet},
                           E{"iPad", QualityProfile::smooth, LinkType::wifi}}),
              "Auto : Bureau Texte (Ethernet) \u00b7 iPad Fluide (Wi-Fi)");
    // Same profile on another link is the list form too.
    EXPECT_EQ(autoSummary({E{"A", QualityProfile::smooth, LinkType::wifi},
                           E{"B", QualityProfile::smooth, LinkType::other},
                           E{"C", QualityProfile::smooth, LinkType::wifi}}),
              "Auto : A Fluide (Wi-Fi) \u00b7 B Fluide (R\u00e9seau) \u00b7 C Fluide (Wi-Fi)");
}

}  // namespace
}  // namespace lumi::core
