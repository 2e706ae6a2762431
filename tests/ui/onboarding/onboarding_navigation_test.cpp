/*
 * Tests the page logic of the guide without any widgets. The navigation object is walked with
 * advance and back, and its current page, back flag and button title are compared with the
 * expected sequence, with and without a host. The last test checks the texts and flags that the
 * pages are filled from.
 */
#include "ui/onboarding/onboarding_navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/onboarding/onboarding_pages.h"

namespace lumi::ui {
namespace {

using Page = OnboardingNavigation::Page;
using Step = OnboardingNavigation::Step;

// What the guide shows on each page, walked forward with the primary button.
struct Shown {
    Page page;
    bool back;
    std::string primary;
    // Lets whole walks be compared as vectors.
    bool operator==(const Shown&) const = default;
};

// Records each page before advancing, so the last one is included; the loop relies on advance
// returning finished there. Without a host that gives welcome and ready, two entries.
std::vector<Shown> walk(bool hasHost) {
    OnboardingNavigation nav(hasHost);
    std::vector<Shown> out;
    for (;;) {
        out.push_back({nav.current(), nav.canGoBack(), std::string(nav.primaryTitle())});
        if (nav.advance() == Step::finished) break;
    }
    return out;
}

TEST(OnboardingNavigation, PagesAndButtonsWithAndWithoutAHost) {
    EXPECT_EQ(walk(false), (std::vector<Shown>{{Page::welcome, false, "Continuer"},  //
                                               {Page::ready, true, "Commencer"}}));
    EXPECT_EQ(walk(true), (std::vector<Shown>{{Page::welcome, false, "Continuer"},
                                              {Page::permissions, true, "Continuer"},
                                              {Page::ready, true, "Commencer"}}));
    EXPECT_EQ(OnboardingNavigation(false).count(), 2);
    EXPECT_EQ(OnboardingNavigation(true).count(), 3);
}

TEST(OnboardingNavigation, FinishingStaysOnTheLastPageAndBackStopsAtTheFirst) {
    OnboardingNavigation nav(true);
    // Going back on the first page does nothing; the index stays 0.
    nav.back();
    EXPECT_EQ(nav.page(), 0);
    EXPECT_EQ(nav.advance(), Step::moved);
    EXPECT_EQ(nav.advance(), Step::moved);
    EXPECT_EQ(nav.advance(), Step::finished);
    // Finishing can be repeated: the index stays 2 and does not run past the three pages.
    EXPECT_EQ(nav.advance(), Step::finished);
    EXPECT_EQ(nav.page(), 2);
    // One step more than needed: the index goes from 2 to 1 to 0 and then stays.
    nav.back();
    nav.back();
    nav.back();
    EXPECT_EQ(nav.current(), Page::welcome);
    EXPECT_FALSE(nav.canGoBack());
}

TEST(OnboardingPages, PermissionRowsFollowTheirOwnFlagAndLocationLineItsOwn) {
    // The two flags differ, so swapped rows would be noticed.
    auto rows = onboarding::permissionRows(true, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Enregistrement de l’écran");
    EXPECT_TRUE(rows[0].granted);
    EXPECT_EQ(rows[1].title, "Accessibilité");
    EXPECT_FALSE(rows[1].granted);
    EXPECT_TRUE(onboarding::locationLine(true).warning);
    EXPECT_FALSE(onboarding::locationLine(false).warning);
    EXPECT_NE(onboarding::locationLine(true).text, onboarding::locationLine(false).text);
}

}  // namespace
}  // namespace lumi::ui
