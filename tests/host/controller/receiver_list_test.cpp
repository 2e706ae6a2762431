/*
 * Checks how receivers from three sources, the network, USB and typed addresses, end up in one
 * merged list. Typed text is parsed into a host and port first, and text that fails to parse stays
 * out of the list. The result is read back through merged(), where a receiver seen both on the
 * network and over USB is a single entry. The last test asks which receivers have an address that
 * can be used directly, and which must have their network endpoint resolved instead.
 */
#include "host/controller/receiver_list.h"

#include <gtest/gtest.h>

namespace lumi::host {
namespace {

using Parsed = std::optional<std::pair<std::string, std::uint16_t>>;

// Stands for a receiver seen on the network: the endpoint is filled in and usbDeviceID stays
// unset. directAddress gives nothing for such a receiver, so a USB-only one has to be built
// without this helper.
DiscoveredReceiver found(std::string id, std::string name) {
    DiscoveredReceiver r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.endpoint = {r.name, "_lumitravex._tcp", "local"};
    return r;
}

core::HelloMessage hello(std::string id, std::string name) {
    return core::HelloMessage{1, core::DeviceRole::receiver, std::move(id), std::move(name), "iPad8,1"};
}

TEST(ReceiverList, ParsesTypedAddresses) {
    // Without a port the result takes 52801. A single colon splits host from port, so both sides
    // must be present; the port must be all digits, though a leading plus is accepted, and 0 and
    // 65536 are refused. Several colons without a closing bracket make the whole text the host:
    // fe80::1 is not split at its last colon, and [fe80::1 keeps its bracket. After a closing
    // bracket there may be nothing, or a colon with a port.
    const std::vector<std::pair<std::string, Parsed>> cases = {
        {"192.168.1.20", std::pair{std::string("192.168.1.20"), std::uint16_t{52801}}},
        {"192.168.1.20:52802", std::pair{std::string("192.168.1.20"), std::uint16_t{52802}}},
        {"  mac.local:+80 \n", std::pair{std::string("mac.local"), std::uint16_t{80}}},
        {"[fe80::1]:52802", std::pair{std::string("fe80::1"), std::uint16_t{52802}}},
        {"[fe80::1]", std::pair{std::string("fe80::1"), std::uint16_t{52801}}},
        {"fe80::1", std::pair{std::string("fe80::1"), std::uint16_t{52801}}},
        {"[fe80::1", std::pair{std::string("[fe80::1"), std::uint16_t{52801}}},
        {"host:", std::nullopt},
        {":52802", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:80a", std::nullopt},
        {"host:-1", std::nullopt},
        {"[fe80::1]x", std::nullopt},
        {"[fe80::1]:", std::nullopt},
        {"my mac", std::nullopt},
        {"  \t\n", std::nullopt},
        // Unicode spaces, as pasted text carries them: trimmed at the ends, refused inside.
        {"192.168.1.20\u00A0", std::pair{std::string("192.168.1.20"), std::uint16_t{52801}}},
        {"\u3000\u2009mac.local:80\u202F\uFEFF\u2028",
         std::pair{std::string("mac.local"), std::uint16_t{80}}},
        {"\u200B[fe80::1]:52802\u0085", std::pair{std::string("fe80::1"), std::uint16_t{52802}}},
        {"my\u00A0mac", std::nullopt},
        {"host:\u200980", std::nullopt},
        {"\u00A0\u3000", std::nullopt},
        {"caf\u00E9.local", std::pair{std::string("caf\u00E9.local"), std::uint16_t{52801}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReceiverList::parseManualAddress(text), expected) << text;
}

// Each case feeds the three sources and reads the merged list as "id[@usb device]" in list order.
TEST(ReceiverList, MergesTheThreeSourcesSortedByNameIgnoringCase) {
    struct Case {
        const char* what;
        std::vector<DiscoveredReceiver> network;
        std::vector<std::pair<std::int64_t, core::HelloMessage>> usb;
        std::vector<std::string> typed;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}},
        {"the host itself is left out", {found("SELF", "Moi"), found("B", "bureau")}, {}, {}, {"B"}},
        {"sorted ignoring case, equal names keep their order",
         {found("Z", "Zinc"), found("a2", "atelier"), found("A1", "Atelier"), found("b", "Bureau")},
         {},
         {},
         {"a2", "A1", "b", "Z"}},
        {"a USB receiver also on the network is one entry with its device",
         {found("I", "iPad de Léa")},
         {{7, hello("I", "iPad de Léa")}},
         {},
         {"I@7"}},
        {"USB only, typed and network together",
         {found("B", "bureau")},
         {{9, hello("U", "atelier")}},
         {"10.0.0.5"},
         {"manual:10.0.0.5", "U@9", "B"}},
        {"an invalid stored address is not listed",
         {},
         {},
         {"host:", "10.0.0.5:52802"},
         {"manual:10.0.0.5:52802"}},
    };
    for (const auto& c : cases) {
        // A fresh list for each case keeps USB and typed receivers from leaking into the next one.
        ReceiverList list("SELF");
        list.setNetwork(c.network);
        for (const auto& [device, h] : c.usb) list.setUsbReceiver(device, h);
        list.setManualAddresses(c.typed);
        std::vector<std::string> seen;
        // The suffix appears only when a device is set, so "I@7" shows that the network entry
        // gained device 7 and that no second "I" was added.
        for (const auto& r : list.merged())
            seen.push_back(r.usbDeviceID ? r.id + "@" + std::to_string(*r.usbDeviceID) : r.id);
        EXPECT_EQ(seen, c.expected) << c.what;
    }
}

TEST(ReceiverList, DetachedDevicesAndTypedAddressesComeAndGo) {
    ReceiverList list;
    list.setUsbReceiver(4, hello("U", "Tab"));
    list.setUsbReceiver(5, hello("V", "Vue"));
    // The argument names the devices to keep, so 4 goes and 5 stays.
    list.keepUsbDevices({5});
    EXPECT_FALSE(list.hasUsbReceiver(4));
    EXPECT_TRUE(list.hasUsbReceiver(5));

    EXPECT_EQ(list.addManualAddress("host:"), std::nullopt);
    // The no-break space is gone from the stored address, so removal uses the trimmed form. If
    // this entry stayed, it would show up in the list checked below.
    EXPECT_EQ(list.addManualAddress("192.168.1.20\u00A0")->address, "192.168.1.20");
    list.removeManualAddress("192.168.1.20");
    const auto first = list.addManualAddress(" 10.0.0.5 \n");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->address, "10.0.0.5");
    EXPECT_TRUE(first->isNew);
    EXPECT_FALSE(list.addManualAddress("10.0.0.5")->isNew);
    EXPECT_EQ(list.manualAddresses(), std::vector<std::string>{"10.0.0.5"});
    // Taken before the removal below, so that sameIds can compare it with a later list that has
    // lost the typed entry.
    const auto merged = list.merged();
    EXPECT_EQ(ReceiverList::describe(merged), "10.0.0.5, Vue (USB)");
    list.removeManualAddress("10.0.0.5");
    EXPECT_TRUE(list.manualAddresses().empty());
    EXPECT_FALSE(ReceiverList::sameIds(list.merged(), merged));
    EXPECT_TRUE(ReceiverList::sameIds(merged, merged));
}

TEST(ReceiverList, DirectAddressOnlyForTypedAndUsbOnlyReceivers) {
    DiscoveredReceiver usbOnly;
    usbOnly.id = "U";
    usbOnly.usbDeviceID = 9;
    DiscoveredReceiver usbOnNetwork = found("I", "iPad");
    usbOnNetwork.usbDeviceID = 7;
    EXPECT_EQ(ReceiverList::directAddress(*ReceiverList::manualReceiver("10.0.0.5")),
              (Parsed{{"10.0.0.5", 52801}}));
    // A USB-only receiver has no network host, so the pair carries the device number, 9, in the
    // port's place. The .invalid domain is reserved and cannot name a real host.
    EXPECT_EQ(ReceiverList::directAddress(usbOnly), (Parsed{{"usb.invalid", 9}}));
    EXPECT_EQ(ReceiverList::directAddress(usbOnNetwork), std::nullopt) << "found on the network: resolved";
    EXPECT_EQ(ReceiverList::directAddress(found("B", "bureau")), std::nullopt);
    EXPECT_EQ(ReceiverList::manualReceiver("my mac"), std::nullopt);
}

}  // namespace
}  // namespace lumi::host
