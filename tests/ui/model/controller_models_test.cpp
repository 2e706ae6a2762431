#include "ui/model/controller_models.h"

#include <gtest/gtest.h>

#include "host/controller/controller_fixture.h"

namespace lumi::ui {
namespace {

class ControllerHostModelTest : public host::testing::ControllerTest {};

// The model shows what the controller holds, after each of its changes, and its actions reach it.
TEST_F(ControllerHostModelTest, FollowsTheControllerAndPassesActionsOn) {
    auto controller = make(true, false);
    ControllerHostModel model(controller);
    int published = 0;
    auto subscription = model.state().subscribe([&](const HostState&) { ++published; });
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(model.state().get().receivers.empty());

    EXPECT_EQ(model.addManualAddress("192.168.1.20"), std::nullopt);
    EXPECT_EQ(model.state().get().manualAddresses, std::vector<std::string>{"192.168.1.20"});
    ASSERT_EQ(model.state().get().receivers.size(), 1u);
    EXPECT_EQ(model.state().get().receivers[0].id, "manual:192.168.1.20");
    EXPECT_EQ(model.state().get(), ControllerHostModel::stateOf(*controller));

    // A refused address changes nothing and says why.
    const int before = published;
    EXPECT_EQ(model.addManualAddress("pas une adresse"), std::string(host::ReceiverList::invalidAddressText));
    EXPECT_EQ(model.state().get().manualAddresses.size(), 1u);

    model.setProfile(core::QualityProfile::text);
    EXPECT_EQ(controller->profile(), core::QualityProfile::text);
    EXPECT_EQ(model.state().get().profile, core::QualityProfile::text);
    // The controller announces an equal assignment too; the windows are not redrawn for it.
    const int afterProfile = published;
    EXPECT_GT(afterProfile, before);
    model.setProfile(core::QualityProfile::text);
    EXPECT_EQ(published, afterProfile);

    model.setLocalCursor(false);
    EXPECT_FALSE(controller->localCursor());
    EXPECT_FALSE(model.state().get().localCursor);

    model.removeManualReceiver("manual:192.168.1.20");
    EXPECT_TRUE(model.state().get().receivers.empty());
    EXPECT_TRUE(model.state().get().manualAddresses.empty());
}

}  // namespace
}  // namespace lumi::ui
