/*
 * Feeds a controller typed addresses, network lists and attached USB devices, and checks the one
 * receiver list it builds from them. USB entries take two steps: an attached device causes a hello
 * request, which the test answers by hand through `done`, and the loop then has to run before the
 * list shows the answer. Time passes through the loop, so retry delays are counted in steps
 * instead of waited for.
 */
#include <gtest/gtest.h>

#include "host/controller/controller_fixture.h"

namespace lumi::host::testing {
namespace {

using Parsed = std::optional<std::pair<std::string, std::uint16_t>>;

TEST_F(ControllerTest, TypedAddressesAreStoredTrimmedOnceAndRemovedById) {
    auto c = make();
    EXPECT_EQ(c->addManualAddress("host:"), std::string(ReceiverList::invalidAddressText));
    // Success is `nullopt`, and a repeat of a stored address also succeeds without adding an
    // entry. An explicit port makes a different entry, even though the plain form resolves to that
    // same port 52801 below.
    EXPECT_EQ(c->addManualAddress(" 10.0.0.5 \n"), std::nullopt);
    EXPECT_EQ(c->addManualAddress("10.0.0.5"), std::nullopt);
    EXPECT_EQ(c->addManualAddress("10.0.0.5:52801"), std::nullopt);
    EXPECT_EQ(c->manualAddresses(), (std::vector<std::string>{"10.0.0.5", "10.0.0.5:52801"}));
    EXPECT_EQ(defaults_.getStringArray("manualAddresses", {}), c->manualAddresses());
    // The three accepted calls are recorded, the repeat included; the refused `host:` is not.
    EXPECT_EQ(events("discovery", "manual").size(), 3u);
    ASSERT_EQ(c->receivers().size(), 2u);
    const auto& typed = c->receivers()[0];
    EXPECT_EQ(typed.id, "manual:10.0.0.5");
    EXPECT_EQ(typed.model, "manual");
    EXPECT_EQ(ReceiverList::directAddress(typed), (Parsed{{"10.0.0.5", 52801}}));

    // Removing a streaming one stops its session; one without a session loses its shown state.
    c->connect(typed);
    c->removeManualReceiver("manual:10.0.0.5");
    EXPECT_EQ(last("manual:10.0.0.5")->stops, 1);
    EXPECT_FALSE(c->isWanted("manual:10.0.0.5"));
    EXPECT_EQ(c->manualAddresses(), std::vector<std::string>{"10.0.0.5:52801"});
    last("manual:10.0.0.5")->end();
    EXPECT_FALSE(c->sessions().count("manual:10.0.0.5"));
    EXPECT_EQ(factory_->of("manual:10.0.0.5").size(), 1u) << "a removed address is not reconnected";
    EXPECT_EQ(events("session", "disconnect").at(0).s->at("origin"), "adresse retirée");
}

TEST_F(ControllerTest, ListMergesNetworkUsbAndTypedEntriesSortedByName) {
    auto c = make();
    c->networkReceiversChanged({receiver("B", "bureau"), receiver(identity_->deviceID(), "Moi"),
                                receiver("I", "iPad de Léa", "iPad13,1")});
    EXPECT_EQ(events("discovery", "receivers").size(), 1u);
    c->usbDevicesChanged({{7, "serial-7", std::nullopt}, {9, "serial-9", std::nullopt}});
    ASSERT_EQ(helloRequests_.size(), 2u);
    EXPECT_EQ(helloRequests_[0].port, 52801);
    core::HelloMessage same{1, core::DeviceRole::receiver, "I", "iPad de Léa", "iPad13,1"};
    core::HelloMessage usbOnly{1, core::DeviceRole::receiver, "U", "atelier", "iPad8,1"};
    // Device 7 answers with the id of a network entry, so both become one receiver; device 9
    // brings a new id. Three network entries, less the host's own id, plus one from USB give the
    // three checked here.
    helloRequests_[0].done(same);
    helloRequests_[1].done(usbOnly);
    loop_->runUntilIdle();
    ASSERT_EQ(c->receivers().size(), 3u);
    EXPECT_EQ(c->receivers()[0].name, "atelier");
    EXPECT_EQ(c->receivers()[0].usbDeviceID, 9);
    // A receiver known by USB alone has the device number in the port's place.
    EXPECT_EQ(ReceiverList::directAddress(c->receivers()[0]), (Parsed{{"usb.invalid", 9}}));
    EXPECT_EQ(c->receivers()[1].name, "bureau");
    EXPECT_EQ(c->receivers()[2].id, "I");
    EXPECT_EQ(c->receivers()[2].usbDeviceID, 7);
    EXPECT_EQ(ReceiverList::directAddress(c->receivers()[2]), std::nullopt)
        << "found on the network: resolved";
    const auto listed = events("discovery", "receivers");
    EXPECT_EQ(listed.back().s->at("names"), "atelier (USB), bureau, iPad de Léa (USB)");

    // Same ids in the same order: assigned again, no event.
    const auto before = listed.size();
    int assigned = 0;
    auto subscription = c->subscribe(
        [&](HostController::Property p) { assigned += p == HostController::Property::receivers; });
    c->rebuildReceivers();
    EXPECT_EQ(assigned, 1);
    EXPECT_EQ(events("discovery", "receivers").size(), before);
}

// One probe in flight per device; a host's hello or silence is retried after 2, 3, ... then 10 s; a
// detached device's pending retry stops, and a re-attached device starts over.
TEST_F(ControllerTest, UsbProbeRetriesWithGrowingDelayOneAtATime) {
    auto c = make();
    const std::vector<UsbmuxClient::Device> attached = {{4, "s", std::nullopt}};
    c->usbDevicesChanged(attached);
    c->usbDevicesChanged(attached);
    ASSERT_EQ(helloRequests_.size(), 1u);
    helloRequests_[0].done(core::HelloMessage{1, core::DeviceRole::host, "H", "Mac", "Mac"});
    loop_->runUntilIdle();
    std::vector<int> delays;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        int waited = 0;
        // The retry shows as a new request. Pass 1 therefore waits while the size is 1, and the
        // cap of 20 steps ends the loop if no retry comes.
        while (helloRequests_.size() == static_cast<std::size_t>(attempt) && waited < 20) {
            loop_->advance(1s);
            ++waited;
        }
        delays.push_back(waited);
        // This silence schedules the delay that the next pass measures, so the last pass leaves a
        // retry pending for the detach below to cancel.
        helloRequests_.back().done(std::nullopt);
        loop_->runUntilIdle();
    }
    EXPECT_EQ(delays, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));

    c->usbDevicesChanged({});
    loop_->advance(20s);
    // One first probe and ten retries; 20 s is twice the longest delay.
    EXPECT_EQ(helloRequests_.size(), 11u);
    c->usbDevicesChanged(attached);
    // The new attachment is probed at once, with no loop run in between.
    ASSERT_EQ(helloRequests_.size(), 12u);
    helloRequests_.back().done(core::HelloMessage{1, core::DeviceRole::receiver, "U", "Tab", "iPad8,1"});
    loop_->runUntilIdle();
    ASSERT_EQ(c->receivers().size(), 1u);
    EXPECT_EQ(c->receivers()[0].usbDeviceID, 4);
}

}  // namespace
}  // namespace lumi::host::testing
