/*
 * Maps a zero-based index to a page, skipping permissions without a host, and keeps the index in
 * range when moving: index 1 is then ready.
 */
#include "ui/onboarding/onboarding_navigation.h"

namespace lumi::ui {

OnboardingNavigation::Page OnboardingNavigation::pageAt(int index) const {
    if (index <= 0) return Page::welcome;
    if (hasHost_ && index == 1) return Page::permissions;
    return Page::ready;
}

OnboardingNavigation::Step OnboardingNavigation::advance() {
    if (isLast()) return Step::finished;
    ++page_;
    return Step::moved;
}

void OnboardingNavigation::back() {
    if (page_ > 0) --page_;
}

}  // namespace lumi::ui
