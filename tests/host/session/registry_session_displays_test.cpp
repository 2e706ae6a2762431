// The sessions' leases over the display registry: every request field reaches the display system, a
// reconfigure keeps them, and a provider's failure becomes the French text the session ends with.
#include "host/session/registry_session_displays.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

// Accepts and keeps every reconfigure request. Its fixed answers (id 42, 2048 by 1536, mode not
// applied) let a test recognise this display when it asks through a lease.
struct RecordingDisplay final : ExtendedDisplay {
    std::vector<DisplayRequest> reconfigured;
    platform::DisplayId displayID() const override { return 42; }
    bool extendsDesktop() const override { return true; }
    std::int64_t pixelWidth() const override { return 2048; }
    std::int64_t pixelHeight() const override { return 1536; }
    bool isModeApplied() const override { return false; }
    bool reconfigure(const DisplayRequest& to, double) override {
        reconfigured.push_back(to);
        return true;
    }
    void release() override {}
};

// Hands out the same display for every request, so a test can look at what the lease passed on to
// it. Setting failure makes the following requests fail until it is changed.
struct RecordingProvider final : DisplayProvider {
    std::vector<DisplayRequest> requests;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::optional<DisplayProviderError> failure;
    bool isSupported() override { return true; }
    tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& r) override {
        // Kept before the failure check, so a refused request is listed too.
        requests.push_back(r);
        if (failure) return tl::unexpected(*failure);
        return display;
    }
};

// Members are built in the order written: the layout needs the main loop, and the displays need
// the provider, the loop and the layout, so they come last.
struct RegistrySessionDisplaysTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> main = std::make_shared<platform::TestLoop>();
    DisplayLayout layout{[] { return DisplayLayout::Snapshot{}; },
                         [](platform::DisplayId) { return platform::DisplayRect{}; }, [] { return 0.0; },
                         main};
    std::shared_ptr<RecordingProvider> provider = std::make_shared<RecordingProvider>();
    RegistrySessionDisplays displays{DisplayRegistry::make(provider, main, layout), layout};

    // The numbers all differ from one another, so two of them swapped on the way to the provider
    // would break the comparison.
    static SessionDisplayRequest ipad() {
        return {"iPad de Léa", 0xA1B2C3D4, 1024, 768, 2048, 1536, true, 120, 197.5, 148.0, true};
    }
};

TEST_F(RegistrySessionDisplaysTest, EveryRequestFieldReachesTheDisplayAndItsReconfigure) {
    auto leased = displays.acquire("R-1", ipad());
    ASSERT_TRUE(leased);
    ASSERT_EQ(provider->requests.size(), 1u);
    // Written out value by value instead of through displayRequest(), so that the conversion
    // itself is checked; the reconfigure check further down can then use it.
    const DisplayRequest expected{"iPad de Léa", 0xA1B2C3D4, 1024,  768,   2048, 1536,
                                  true,          120,        197.5, 148.0, true};
    EXPECT_EQ(provider->requests[0], expected);
    EXPECT_EQ((*leased)->displayID(), 42u);
    EXPECT_EQ((*leased)->pixelWidth(), 2048);
    EXPECT_FALSE((*leased)->isModeApplied());

    auto smaller = ipad();
    smaller.pixelWidth = 1024;
    smaller.pixelHeight = 768;
    smaller.hiDPI = false;
    EXPECT_TRUE((*leased)->reconfigure(smaller, 3));
    ASSERT_EQ(provider->display->reconfigured.size(), 1u);
    EXPECT_EQ(provider->display->reconfigured[0], RegistrySessionDisplays::displayRequest(smaller));
    // Checked on its own because the line above compares with the result of the same conversion,
    // and a flag lost there would be lost on both sides.
    EXPECT_FALSE(provider->display->reconfigured[0].hiDPI);
}

TEST_F(RegistrySessionDisplaysTest, AFailedDisplayEndsWithTheUsersText) {
    for (auto error : {DisplayProviderError::unsupported, DisplayProviderError::creationFailed,
                       DisplayProviderError::notOnline}) {
        provider->failure = error;
        // Each error gets its own key, so no round can be answered from what an earlier round left
        // under the same one.
        auto leased = displays.acquire("R-" + std::to_string(static_cast<int>(error)), ipad());
        ASSERT_FALSE(leased);
        EXPECT_EQ(leased.error().description, std::string(userText(error)));
        // The equality above would also hold for two empty texts, so this makes sure the user is
        // told something.
        EXPECT_FALSE(leased.error().description.empty());
    }
}

}  // namespace
}  // namespace lumi::host
