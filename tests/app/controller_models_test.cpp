/*
 * Runs the two models that stand between the controllers and the windows against real controllers.
 * On the host side, changes are made through the model and read back from both the model and the
 * controller. On the receiver side, changes go straight to the controller, and the paint count of
 * the boxes over the video shows what came through the model. Counts are compared right after the
 * calls, with no loop run in between, so these updates have to arrive synchronously.
 */
#include "app/controller_models.h"

#include <gtest/gtest.h>

#include "fakes/fake_app_folder.h"
#include "fakes/fake_power_assertions.h"
#include "host/controller/controller_fixture.h"
#include "platform/queue/clock.h"
#include "receiver/render/renderer_surface.h"
#include "ui/offscreen_app.h"
#include "ui/queue/qt_main_queue.h"
#include "ui/receiver/video_overlays.h"

namespace lumi::app {
namespace {

class ControllerHostModelTest : public host::testing::ControllerTest {};

// The model shows what the controller holds, after each of its changes, and its actions reach it.
TEST_F(ControllerHostModelTest, FollowsTheControllerAndPassesActionsOn) {
    auto controller = make(true, false);
    ControllerHostModel model(controller);
    int published = 0;
    // Subscribing calls the callback at once with the current state, which is why the count is 1
    // before any change.
    auto subscription = model.state().subscribe([&](const ui::HostState&) { ++published; });
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(model.state().get().receivers.empty());

    EXPECT_EQ(model.addManualAddress("192.168.1.20"), std::nullopt);
    EXPECT_EQ(model.state().get().manualAddresses, std::vector<std::string>{"192.168.1.20"});
    ASSERT_EQ(model.state().get().receivers.size(), 1u);
    EXPECT_EQ(model.state().get().receivers[0].id, "manual:192.168.1.20");
    // Compares the whole state with one computed afresh from the controller, so a stale field the
    // lines above do not read would still fail here.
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
    // Without this rise, the equality check below would also pass for a subscription that had
    // stopped firing.
    EXPECT_GT(afterProfile, before);
    model.setProfile(core::QualityProfile::text);
    EXPECT_EQ(published, afterProfile);

    model.setLocalCursor(false);
    EXPECT_FALSE(controller->localCursor());
    EXPECT_FALSE(model.state().get().localCursor);

    // Removal takes the receiver's id, with its prefix, not the bare address that was added.
    model.removeManualReceiver("manual:192.168.1.20");
    EXPECT_TRUE(model.state().get().receivers.empty());
    EXPECT_TRUE(model.state().get().manualAddresses.empty());
}

class ControllerReceiverModelTest : public test::OffscreenWidgetTest {};

// The program's wiring: the boxes over the video follow the receiver's model, so its switch, figures and
// hint.
TEST_F(ControllerReceiverModelTest, TheBoxesOverTheVideoFollowTheSwitchFiguresAndHint) {
    auto queue = ui::QtMainQueue::make();
    test::FakeAppFolder folder;
    // The environment keeps a plain pointer to this object. Being declared before the controller,
    // it is destroyed after it.
    platform::Defaults defaults{folder.path() / "defaults.json"};
    receiver::ReceiverController::Environment e;
    e.mainQueue = queue;
    e.power = std::make_shared<test::FakePowerAssertions>();
    e.defaults = &defaults;
    e.computerName = "Poste";
    // These functions answer with an empty path and no values, so the result does not depend on
    // the network of the machine running the test.
    e.network =
        receiver::NetworkStatus::make(queue, {[] { return receiver::NetworkStatus::Path{}; },
                                              [](const std::string&) { return std::optional<std::string>(); },
                                              [](const std::string&) { return std::optional<int>(); }});
    auto surface = std::make_shared<receiver::RendererSurface>(
        nullptr, [](ByteView) { return std::optional<receiver::CursorImage>(); },
        platform::SystemClock::shared());
    auto controller = receiver::ReceiverController::make(core::DeviceIdentity::makeEphemeral(), folder.path(),
                                                         0, surface, e);
    // Sets the phase and the figures without a connection, before the overlays exist, so the zero
    // paints below come from the switch and not from missing data.
    controller->applyDemoState(receiver::StreamingPhase{"Bureau"}, true, false,
                               receiver::ReceiverStats{60, 20, 2, "1920×1080", "H.264", true});

    ControllerReceiverModel model(controller);
    ui::VideoOverlays overlays(nullptr, model);
    EXPECT_EQ(overlays.paints(), 0);  // figures, but the switch is off
    controller->setShowStatsOverlay(true);
    EXPECT_EQ(overlays.paints(), 1);
    controller->showCrossingHint("Poussez le pointeur", 7);
    EXPECT_EQ(overlays.paints(), 2);
    controller->setShowStatsOverlay(false);
    controller->setShowStatsOverlay(true);
    // Off and on again add one paint between them: from 2 to 3, not to 4.
    EXPECT_EQ(overlays.paints(), 3);
}

}  // namespace
}  // namespace lumi::app
