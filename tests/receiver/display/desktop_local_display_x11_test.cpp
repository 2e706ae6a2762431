#include <gtest/gtest.h>

#include <memory>

#include "platform/display/display_system.h"
#include "receiver/display/desktop_local_display.h"
#include "support/x_server.h"

namespace lumi::receiver {
namespace {

// The main output's mode as xrandr reports it on the test's own server.
bool inMode(const test::XServer& server, const char* size) {
    return server.run(std::string("xrandr | grep -q '^DUMMY0 connected primary ") + size + "+'") == 0;
}

TEST(DesktopLocalDisplayOnX11, SwitchesToThePanelsModeAndBackOnItsOwnServer) {
    // A 1600x1200 panel that the user runs at 1920x1080.
    auto server = test::XServer::start({.xorgDummy = true, .size = "1920x1080", .preferred = "1600x1200"});
    if (!server) GTEST_SKIP() << "Xorg with the dummy driver did not start (it needs root)";
    auto system = platform::makeX11DisplaySystem(server->display());
    ASSERT_TRUE(system);
    ASSERT_EQ(server->run("echo 'Xft.dpi: 192' | xrdb -merge"), 0);

    auto display = std::make_unique<DesktopLocalDisplay>(
        DesktopLocalDisplay::Environment{.displays = system,
                                         .variable = [](const char*) { return std::optional<std::string>(); },
                                         .hardwareDecode = [](core::VideoCodec) { return false; }});
    auto info = display->mainScreenInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pixelWidth, 1600);
    EXPECT_EQ(info->pixelHeight, 1200);
    EXPECT_DOUBLE_EQ(info->scale, 2.0) << "from the desktop's Xft.dpi";
    EXPECT_NEAR(info->refreshRate, 60, 0.1) << "the mode in force, not the panel's";

    EXPECT_TRUE(display->applyBestMode());
    EXPECT_TRUE(inMode(*server, "1600x1200"));
    display->restore();
    EXPECT_TRUE(inMode(*server, "1920x1080"));

    // The process ending without a restore puts the user's mode back too.
    EXPECT_TRUE(display->applyBestMode());
    EXPECT_TRUE(inMode(*server, "1600x1200"));
    display.reset();
    EXPECT_TRUE(inMode(*server, "1920x1080"));
}

}  // namespace
}  // namespace lumi::receiver
