/*
 * Checks which streams take part in the shared Wi-Fi bitrate budget. Plans are stored per receiver
 * with their link, and allocate filters them through the caller's live predicate before computing
 * limits and a share.
 */
#include "host/controller/wifi_budget.h"

#include <gtest/gtest.h>

#include "host/controller/controller_fixture.h"

namespace lumi::host {
namespace {

using testing::planOf;

// Only live receivers' plans count; wired streams keep their limits and are not part of the share; a
// removed plan leaves the share to the others.
TEST(WifiBudget, SharesTheTotalAmongLiveWifiStreams) {
    const auto a = planOf(1920, 1080, 30'000'000);
    const auto b = planOf(1280, 720, 25'000'000);
    WifiBudget budget;
    budget.setPlan("A", a, core::LinkType::wifi);
    budget.setPlan("B", b, core::LinkType::wifi);
    budget.setPlan("E", a, core::LinkType::ethernet);
    budget.setPlan("G", a, core::LinkType::wifi);
    // G has the same plan and link as A, so only this predicate can keep it out of the result.
    auto live = [](const std::string& id) { return id != "G"; };

    const auto all = budget.allocate(live);
    // The expected limits come from the core allocator, so the test pins which plans are handed to
    // it, not its arithmetic.
    const auto expected = core::BitrateBudget::allocate(
        {{"A", a, core::LinkType::wifi}, {"B", b, core::LinkType::wifi}, {"E", a, core::LinkType::ethernet}},
        core::BitrateBudget::sharedTotal);
    EXPECT_EQ(all.limits, expected);
    EXPECT_EQ(all.wifi, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(all.share.wifiStreams, 2);
    EXPECT_NEAR(all.share.totalMbps, (expected.at("A").maximum + expected.at("B").maximum) / 1e6, 1e-9);
    EXPECT_EQ(all.limits.at("E").maximum, a.maxBitrate);
    EXPECT_EQ(budget.link("E"), core::LinkType::ethernet);
    EXPECT_EQ(budget.link("Z"), std::nullopt);

    EXPECT_TRUE(budget.remove("B"));
    EXPECT_FALSE(budget.remove("B"));
    const auto alone = budget.allocate(live);
    // With B gone, A is the one live Wi-Fi stream and gets its plan's full range back; E is still
    // wired and does not count in the share.
    EXPECT_EQ(alone.limits.at("A"), (core::BitrateBudget::Limits{a.minBitrate, a.maxBitrate}));
    EXPECT_EQ(alone.share, (WifiBudget::Share{1, a.maxBitrate / 1e6}));
}

}  // namespace
}  // namespace lumi::host
