// The windows that name their symbols in data (resolved while running, not while compiling): every name
// must be in the symbol table, or the symbol would be drawn as nothing.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ui/onboarding/onboarding_pages.h"
#include "ui/settings/settings_forms.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {
namespace {

TEST(WindowSymbols, EveryNameInTheGuideAndSettingsDataIsInTheTable) {
    std::vector<std::string_view> names = {onboarding::grantedSymbol};
    for (const auto& feature : onboarding::features) names.push_back(feature.symbol);
    for (bool granted : {true, false}) {
        for (const auto& row : onboarding::permissionRows(granted, granted)) names.push_back(row.symbol);
        names.push_back(settings::accessibilityStatus(granted).symbol);
    }
    for (const auto& tab : settings::tabs(true)) names.push_back(tab.symbol);
    for (auto name : names) EXPECT_TRUE(SymbolName::lookup(name).has_value()) << name;
}

}  // namespace
}  // namespace lumi::ui
