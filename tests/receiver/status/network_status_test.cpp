/*
 * Checks how network status turns a path, an address lookup and a signal reading into link type,
 * address and bars, and how the parsers beneath it read Linux route and wireless tables. The
 * status test swaps the system for lambdas over local variables, so it changes a local, advances
 * the test loop and then reads the status. The parser tests pass table text directly, while the
 * last test asks the host itself.
 */
#include "receiver/status/network_status.h"

#include <gtest/gtest.h>

#include "platform/net/network_facts.h"
#include "platform/net/wifi_info.h"
#include "platform/queue/test_loop.h"

namespace lumi::receiver {
namespace {

using namespace std::chrono_literals;
using platform::InterfaceType;

TEST(NetworkStatusBars, FollowTheSignalBoundaries) {
    // Each pair of neighbours pins both sides of a cut: -55 still gives 4 bars and -56 gives 3.
    // Zero counts as full signal, but a positive value gives 0 bars.
    const std::pair<int, int> table[] = {{0, 4},   {-55, 4}, {-56, 3}, {-65, 3},  {-66, 2}, {-75, 2},
                                         {-76, 1}, {-85, 1}, {-86, 0}, {-120, 0}, {1, 0}};
    for (auto [rssi, bars] : table) EXPECT_EQ(NetworkStatus::bars(rssi), bars) << rssi;
}

TEST(NetworkStatusUpdate, ShowsTheLinkAddressAndBarsOfEachPath) {
    auto loop = std::make_shared<platform::TestLoop>();
    int rssi = -60;
    // The lambdas capture path and rssi by reference, so later assignments reach the status at its
    // next read. Both are declared before it and so outlive it.
    NetworkStatus::Path path;
    auto status = NetworkStatus::make(loop, {[&] { return path; },
                                             [](const std::string& name) -> std::optional<std::string> {
                                                 if (name == "v6only") return std::nullopt;
                                                 return "192.168.1.20";
                                             },
                                             [&](const std::string& name) -> std::optional<int> {
                                                 if (name != "wlan0") return std::nullopt;
                                                 return rssi;
                                             }});
    int changes = 0;
    auto subscription = status->subscribe([&] { ++changes; });
    loop->runUntilIdle();
    EXPECT_FALSE(status->isConnected());
    EXPECT_EQ(status->link(), core::LinkType::other);

    struct Case {
        NetworkStatus::Path path;
        bool connected;
        core::LinkType link;
        std::optional<std::string> address;
        int bars;
    };
    // Wi-Fi bars come from the reading: -60 lies between -65 and -56, giving 3, and wlan1 has no
    // reading, giving 0. The other connected links show 4 bars without one, and no connection
    // shows 0.
    const Case cases[] = {
        {{true, {{"wlan0", InterfaceType::wifi}}}, true, core::LinkType::wifi, "192.168.1.20", 3},
        {{true, {{"wlan1", InterfaceType::wifi}}}, true, core::LinkType::wifi, "192.168.1.20", 0},
        {{true, {{"eth0", InterfaceType::wiredEthernet}}}, true, core::LinkType::ethernet, "192.168.1.20", 4},
        {{true, {{"usb0", InterfaceType::usb}}}, true, core::LinkType::usb, "192.168.1.20", 4},
        {{true, {{"v6only", InterfaceType::other}}}, true, core::LinkType::other, std::nullopt, 4},
        {{false, {}}, false, core::LinkType::other, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // The empty check comes first because the last row has no interface to index.
        SCOPED_TRACE(c.path.interfaces.empty() ? "none" : c.path.interfaces[0].name);
        path = c.path;
        // Assigning path notifies nobody; the status picks up the new value only as loop time
        // passes.
        loop->advance(3s);
        EXPECT_EQ(status->isConnected(), c.connected);
        EXPECT_EQ(status->link(), c.link);
        EXPECT_EQ(status->address(), c.address);
        EXPECT_EQ(status->signalBars(), c.bars);
    }
    // Every row differs from the one before in at least one checked value, wlan0 to wlan1 only in
    // bars, so the six rows account for six notifications on top of one more.
    EXPECT_EQ(changes, 7);

    // The bars follow the signal between path changes.
    path = cases[0].path;
    loop->advance(3s);
    // Only the signal changes here, with the path left alone, so going from 3 bars to 4 shows that
    // the reading is taken again.
    rssi = -40;
    loop->advance(3s);
    EXPECT_EQ(status->signalBars(), 4);
}

TEST(NetworkFacts, DefaultRouteIgnoresLoopbackAndPrefersTheLowestMetric) {
    const char* header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    EXPECT_EQ(platform::NetworkFacts::defaultRouteInterfaceFromTable(
                  std::string(header) + "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
                  "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"),
              std::nullopt)
        << "only loopback counts as not connected";
    // eth1 has the lowest metric, 0, but its flags 0002 lack the up bit, so it is passed over. Of
    // the two usable default routes, eth0 at 100 beats wlan0 at 600. The last row has a nonzero
    // destination, so it is a subnet route and not a default one.
    EXPECT_EQ(platform::NetworkFacts::defaultRouteInterfaceFromTable(
                  std::string(header) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
                  "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
                  "eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
                  "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
              "eth0");
    EXPECT_EQ(platform::NetworkFacts::defaultRouteInterfaceFromTable(""), std::nullopt);
}

TEST(NetworkFacts, WirelessLevelIsReadForTheNamedInterface) {
    const std::string table =
        "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
        " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
        " wlan1: 0000   30.  -80.  -256        0      0      0      0      0        0\n"
        "wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n";
    EXPECT_EQ(platform::WifiInfo::rssiFromTable(table, "wlan0"), -56);
    EXPECT_EQ(platform::WifiInfo::rssiFromTable(table, "wlan1"), -80);
    // A name must match whole: "wlan" is a prefix of both rows yet finds neither. A matching row
    // without a readable level also gives no value.
    EXPECT_EQ(platform::WifiInfo::rssiFromTable(table, "wlan"), std::nullopt);
    EXPECT_EQ(platform::WifiInfo::rssiFromTable("wlan0: 0000 garbage", "wlan0"), std::nullopt);
}

TEST(NetworkFacts, LoopbackHasItsIPv4Address) {
    // This needs a host whose loopback interface is named lo and has its usual address.
    EXPECT_EQ(platform::NetworkFacts::ipv4Address("lo"), "127.0.0.1");
    EXPECT_EQ(platform::NetworkFacts::ipv4Address("no-such-interface"), std::nullopt);
}

}  // namespace
}  // namespace lumi::receiver
