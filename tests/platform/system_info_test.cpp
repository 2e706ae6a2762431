/*
 * Checks the facts the platform layer reports about a machine: device kind, OS version, model,
 * interface types and usable cores. Fixed inputs test the parsing, and live calls are checked only
 * for properties that do not depend on the machine, such as a nonempty name. The interface test
 * builds a small copy of the sysfs tree in a temporary folder and passes it as root, then asks
 * about the real loopback interface.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/net/path_facts.h"
#include "platform/system/system_info.h"

using namespace lumi::platform;
namespace fs = std::filesystem;

TEST(SystemInfo, DeviceKindByModelPrefix) {
    // Prefixes overlap, so the more specific one must win: "MacPro7,1" and "MacBookPro18,3" also
    // begin with "Mac" but have kinds of their own. "Linux" and an empty model both give "mac".
    const std::pair<const char*, const char*> table[] = {
        {"iPad13,8", "ipad"},
        {"MacPro7,1", "macpro"},
        {"Mac14,2", "mac"},
        {"manual", "network"},
        {"", "mac"},
        {"iMac21,1", "imac"},
        {"iMacPro1,1", "imac"},
        {"MacBookPro18,3", "macbook"},
        {"Macmini9,1", "macmini"},
        {"Android Pixel", "android"},
        {"Windows", "windows"},
        {"Linux", "mac"},
    };
    for (const auto& [model, kind] : table) EXPECT_EQ(SystemInfo::deviceKind(model), kind) << model;
}

TEST(SystemInfo, OsVersionAlwaysHasThreeParts) {
    // Missing parts become 0 and what follows the digits is cut: "5.15" gives 5.15.0 and
    // "4.19.112+" gives 4.19.112. Text without a leading number gives 0.0.0.
    const std::pair<const char*, const char*> table[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15", "5.15.0"}, {"6", "6.0.0"},
        {"4.19.112+", "4.19.112"},   {"", "0.0.0"},      {"garbage", "0.0.0"},
    };
    for (const auto& [release, version] : table)
        EXPECT_EQ(SystemInfo::osVersionFromRelease(release), version);
    auto live = SystemInfo::osVersion();
    EXPECT_EQ(std::count(live.begin(), live.end(), '.'), 2);
}

TEST(SystemInfo, ModelFallsBackToLinux) {
    EXPECT_EQ(SystemInfo::modelFromProductName("  Standard PC (Q35 + ICH9, 2009)\n"),
              "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(SystemInfo::modelFromProductName(" \n"), "Linux");
    EXPECT_FALSE(SystemInfo::modelIdentifier().empty());
    EXPECT_FALSE(SystemInfo::computerName().empty());
    // Taken in a statement of its own, since two calls within one comparison could run in either
    // order.
    const auto first = SystemInfo::uptimeNanos();
    EXPECT_LE(first, SystemInfo::uptimeNanos());
}

TEST(PathFacts, ClassifiesInterfacesFromSysfs) {
    fs::path root = fs::temp_directory_path() / ("lumi-sysfs-" + std::to_string(::getpid()));
    auto make = [&](const std::string& name, int type) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "type") << type << "\n";
    };
    make("lo", 772);
    make("eth0", 1);
    make("wlan0", 1);
    // eth0 and wlan0 have the same type, so besides the name only this folder tells them apart.
    fs::create_directory(root / "wlan0" / "wireless");
    // Three cards on the USB bus: a tablet's own link, an Ethernet dongle, a Wi-Fi stick.
    auto onUsb = [&](const std::string& name, const std::string& driver) {
        make(name, 1);
        const fs::path device = root / "devices/pci0000:00/usb1" / ("1-1:" + name);
        fs::create_directories(device);
        fs::create_directories(root / "drivers" / driver);
        // As in sysfs, driver is a link whose target carries the driver's name; besides the
        // interface name it is the only difference between usb0, a usb link, and enx0, a wired
        // one.
        fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
        fs::create_directory_symlink(device, root / name / "device");
    };
    onUsb("usb0", "ipheth");
    onUsb("enx0", "ax88179_178a");
    onUsb("wlx0", "rtl8xxxu");
    fs::create_directory(root / "wlx0" / "wireless");
    make("tun0", 65534);
    EXPECT_EQ(classifyInterface("lo", root), InterfaceType::loopback);
    EXPECT_EQ(classifyInterface("eth0", root), InterfaceType::wiredEthernet);
    EXPECT_EQ(classifyInterface("wlan0", root), InterfaceType::wifi);
    EXPECT_EQ(classifyInterface("usb0", root), InterfaceType::usb);
    EXPECT_EQ(classifyInterface("enx0", root), InterfaceType::wiredEthernet);
    EXPECT_EQ(classifyInterface("wlx0", root), InterfaceType::wifi);
    EXPECT_EQ(classifyInterface("tun0", root), InterfaceType::other);
    EXPECT_EQ(classifyInterface("missing", root), InterfaceType::other);
    EXPECT_EQ(classifyInterface("../etc", root), InterfaceType::other);
    fs::remove_all(root);

    auto loopback = pathFactsForLocalAddress("127.0.0.1");
    ASSERT_TRUE(loopback);
    EXPECT_TRUE(loopback->uses(InterfaceType::loopback));
    EXPECT_FALSE(pathFactsForLocalAddress("not an address"));

    // Link-local paths name their interface in the scope, by name or by index.
    for (const std::string& scoped :
         {std::string("fe80::1%lo"), "fe80::1%" + std::to_string(if_nametoindex("lo"))}) {
        auto facts = pathFactsForLocalAddress(scoped);
        ASSERT_TRUE(facts) << scoped;
        EXPECT_EQ(facts->interfaces.front(), (NetworkInterface{"lo", InterfaceType::loopback})) << scoped;
    }
    // An empty scope, an unknown interface, index 0, a scope on an IPv4 address and a path as
    // scope each give no facts.
    for (const char* bad : {"fe80::1%", "fe80::1%nosuchif0", "fe80::1%0", "127.0.0.1%lo", "fe80::1%../x"})
        EXPECT_FALSE(pathFactsForLocalAddress(bad)) << bad;
}

// The count follows the CPU affinity (what taskset or a container allows), not the machine's cores.
TEST(SystemInfo, UsableCoresFollowTheAffinity) {
    EXPECT_GE(SystemInfo::usableCores(), 1u);
    EXPECT_LE(SystemInfo::usableCores(), std::max(1u, std::thread::hardware_concurrency()));
    unsigned onOneCore = 0;
    // The affinity is narrowed in a thread of its own: on Linux a pid of 0 means the calling
    // thread, so the other tests keep their cores.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) onOneCore = SystemInfo::usableCores();
    });
    pinned.join();
    EXPECT_EQ(onOneCore, 1u);
}
