/*
 * Checks that power assertions reach the desktop's services over D-Bus or the X server, and that
 * they are given back. Each test points the object at a fake bus, at a bus address that does not
 * exist or at a private X server, then calls create and release and compares what the other side
 * recorded with heldCount. An id of 0 means that nothing was taken, and releasing it is allowed.
 */
#include "platform/power/power_assertions.h"

#include <gtest/gtest.h>

#include "support/fake_desktop_bus.h"
#include "support/x_server.h"

namespace lumi::platform {
namespace {

using Kind = PowerAssertionKind;

TEST(PowerAssertionsTest, SystemSleepHoldsALogindIdleLockUntilReleased) {
    test::FakeDesktopBus bus;
    ASSERT_TRUE(bus.ok());
    // One fake bus plays both the system and the session bus. With X turned off, no other route
    // can satisfy the request.
    auto power = makeDesktopPowerAssertions(
        {.systemBusAddress = bus.address(), .sessionBusAddress = bus.address(), .useX = false});
    auto id = power->create(Kind::preventUserIdleSystemSleep, "Lumitravex is waiting for a host");
    ASSERT_NE(id, 0u);
    auto inhibits = bus.logindInhibits();
    ASSERT_EQ(inhibits.size(), 1u);
    // The order is that of logind's Inhibit call: what is blocked, who asks, why, and the mode.
    EXPECT_EQ(inhibits[0].args,
              (std::vector<std::string>{"idle", "Lumitravex", "Lumitravex is waiting for a host", "block"}));
    EXPECT_FALSE(bus.lockReleased(0)) << "the lock is held while the assertion lives";
    EXPECT_EQ(power->heldCount(), 1);

    power->release(id);
    // Polled, because the bus side notices the release a little after the call returns.
    EXPECT_TRUE(bus.waitFor([&] { return bus.lockReleased(0); }));
    EXPECT_EQ(power->heldCount(), 0);
    power->release(id);  // twice: nothing
    power->release(0);

    // Dropping the object gives back whatever it still holds.
    ASSERT_NE(power->create(Kind::preventUserIdleSystemSleep, "again"), 0u);
    power.reset();
    // Index 1 is the lock taken by the "again" assertion; index 0 was let go above.
    EXPECT_TRUE(bus.waitFor([&] { return bus.lockReleased(1); }));
}

TEST(PowerAssertionsTest, DisplaySleepInhibitsTheScreenSaverAndGivesTheCookieBack) {
    test::FakeDesktopBus bus;
    ASSERT_TRUE(bus.ok());
    auto power = makeDesktopPowerAssertions({.sessionBusAddress = bus.address(), .useX = false});
    auto first = power->create(Kind::preventUserIdleDisplaySleep, "Lumitravex is showing a remote screen");
    auto second = power->create(Kind::preventUserIdleDisplaySleep, "second");
    ASSERT_NE(first, 0u);
    // Two assertions of the same kind stay separate, each with its own id and its own cookie.
    ASSERT_NE(second, first);
    EXPECT_EQ(bus.screenSaverInhibits().front(),
              (std::vector<std::string>{"Lumitravex", "Lumitravex is showing a remote screen"}));
    power->release(second);
    power->release(first);
    // The cookies come back in the order of release: second held 102 and first held 101.
    EXPECT_EQ(bus.uninhibited(), (std::vector<std::uint32_t>{102, 101}));

    // Reporting activity needs no assertion; both have been released by now.
    power->declareUserActivity("Lumitravex stream");
    EXPECT_TRUE(bus.waitFor([&] { return bus.activityCalls() == 1; }));
}

TEST(PowerAssertionsTest, WithoutABusNothingIsTakenAndNothingFails) {
    auto power = makeDesktopPowerAssertions({.systemBusAddress = "unix:path=/nonexistent/lumi-bus",
                                             .sessionBusAddress = "unix:path=/nonexistent/lumi-bus",
                                             .useX = false});
    EXPECT_EQ(power->create(Kind::preventUserIdleSystemSleep, "s"), 0u);
    // Asked again on purpose: a failed first attempt must not make the next one fail in a
    // different way.
    EXPECT_EQ(power->create(Kind::preventUserIdleSystemSleep, "s"), 0u);
    EXPECT_EQ(power->create(Kind::preventUserIdleDisplaySleep, "d"), 0u);
    power->declareUserActivity("a");
    EXPECT_EQ(power->heldCount(), 0);
}

TEST(PowerAssertionsTest, OnBareXTheScreenSaverIsSuspendedThroughTheServer) {
    auto server = test::XServer::start();
    ASSERT_TRUE(server);
    // Neither bus can be reached and useX keeps its default, so an id other than 0 can only come
    // from the X route.
    auto power = makeDesktopPowerAssertions({.systemBusAddress = "unix:path=/nonexistent/lumi-bus",
                                             .sessionBusAddress = "unix:path=/nonexistent/lumi-bus",
                                             .xDisplay = server->display()});
    auto id = power->create(Kind::preventUserIdleDisplaySleep, "d");
    EXPECT_NE(id, 0u) << "the X server's screen saver suspension counts as the assertion";
    power->declareUserActivity("a");
    power->release(id);
    EXPECT_EQ(power->heldCount(), 0);
}

}  // namespace
}  // namespace lumi::platform
