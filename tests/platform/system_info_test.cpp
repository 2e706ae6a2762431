#include <gtest/gtest.h>

#include <fstream>

#include "platform/net/path_facts.h"
#include "platform/system/system_info.h"

using namespace lumi::platform;
namespace fs = std::filesystem;

TEST(SystemInfo, DeviceKindByModelPrefix) {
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
    fs::create_directory(root / "wlan0" / "wireless");
    make("usb0", 1);
    fs::create_directories(root / "devices" / "pci0000:00" / "usb1" / "1-1");
    fs::create_directory_symlink(root / "devices" / "pci0000:00" / "usb1" / "1-1", root / "usb0" / "device");
    make("tun0", 65534);
    EXPECT_EQ(classifyInterface("lo", root), InterfaceType::loopback);
    EXPECT_EQ(classifyInterface("eth0", root), InterfaceType::wiredEthernet);
    EXPECT_EQ(classifyInterface("wlan0", root), InterfaceType::wifi);
    EXPECT_EQ(classifyInterface("usb0", root), InterfaceType::usb);
    EXPECT_EQ(classifyInterface("tun0", root), InterfaceType::other);
    EXPECT_EQ(classifyInterface("missing", root), InterfaceType::other);
    EXPECT_EQ(classifyInterface("../etc", root), InterfaceType::other);
    fs::remove_all(root);

    auto loopback = pathFactsForLocalAddress("127.0.0.1");
    ASSERT_TRUE(loopback);
    EXPECT_TRUE(loopback->uses(InterfaceType::loopback));
    EXPECT_FALSE(pathFactsForLocalAddress("not an address"));
}
