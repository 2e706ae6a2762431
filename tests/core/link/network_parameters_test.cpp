/*
 * Checks the default TCP settings and which interface types a parameter set admits, first with no
 * interface named and then with one.
 */
#include "core/link/network_parameters.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

using platform::InterfaceType;

TEST(NetworkParameters, TcpOptionsAndInterfaceRules) {
    auto p = NetworkParameters::make();
    EXPECT_TRUE(p.noDelay);
    EXPECT_TRUE(p.keepAlive);
    // Two idle seconds plus three unanswered probes one second apart give up on a dead peer after
    // about 5 s.
    EXPECT_EQ(p.keepAliveIdleSeconds, 2);
    EXPECT_EQ(p.keepAliveIntervalSeconds, 1);
    EXPECT_EQ(p.keepAliveCount, 3);
    EXPECT_EQ(p.connectionTimeout, std::chrono::seconds(6));
    for (auto t : {InterfaceType::wiredEthernet, InterfaceType::wifi, InterfaceType::loopback})
        EXPECT_TRUE(p.allows(t));
    auto wired = NetworkParameters::make(InterfaceType::wiredEthernet);
    EXPECT_TRUE(wired.allows(InterfaceType::wiredEthernet));
    EXPECT_FALSE(wired.allows(InterfaceType::wifi));
}

}  // namespace
}  // namespace lumi::core
