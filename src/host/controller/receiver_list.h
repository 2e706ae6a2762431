#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wire/control_messages.h"
#include "host/discovery/receiver_browser.h"

namespace lumi::host {

// The receivers the host can reach, merged from three sources: those found on the network (without the
// host itself), those attached by USB that answered with a receiver's hello, and the addresses the user
// typed. A receiver found both on the network and over USB is one entry that carries its USB device; the
// list is sorted by name, ignoring case. No I/O, no queue: the controller feeds it and publishes merged().
//
// Thread: its owner's (the host controller's main queue).
class ReceiverList {
  public:
    static constexpr std::string_view manualPrefix = "manual:";
    static constexpr std::uint16_t usbPlaceholderPort = 9;
    static constexpr const char* invalidAddressText =
        "Adresse invalide. Exemple : 192.168.1.20 ou 192.168.1.20:52802";

    explicit ReceiverList(std::string ownID = {}) : ownID_(std::move(ownID)) {}

    // The browser's whole list; the host's own entry is left out.
    void setNetwork(const std::vector<DiscoveredReceiver>& list);
    // Only the attached devices keep their receiver.
    void keepUsbDevices(const std::set<std::int64_t>& attached);
    void setUsbReceiver(std::int64_t deviceID, core::HelloMessage hello) {
        usb_[deviceID] = std::move(hello);
    }
    bool hasUsbReceiver(std::int64_t deviceID) const { return usb_.count(deviceID) != 0; }

    const std::vector<std::string>& manualAddresses() const { return manual_; }
    void setManualAddresses(std::vector<std::string> addresses) { manual_ = std::move(addresses); }
    struct Added {
        std::string address;  // the typed text trimmed
        bool isNew = false;   // false when it was listed already
    };
    // None, and nothing added, when the text is no address.
    std::optional<Added> addManualAddress(std::string_view text);
    void removeManualAddress(const std::string& address) { std::erase(manual_, address); }

    // The three sources in one list, sorted by name.
    std::vector<DiscoveredReceiver> merged() const;

    // The same ids in the same order: nothing the user sees changed.
    static bool sameIds(const std::vector<DiscoveredReceiver>& a, const std::vector<DiscoveredReceiver>& b);
    // "atelier (USB), bureau": the names as the probe records them.
    static std::string describe(const std::vector<DiscoveredReceiver>& list);

    // Host and port of a typed address (the default port when it names none).
    static std::optional<std::pair<std::string, std::uint16_t>> parseManualAddress(std::string_view text);
    // The entry of a typed address: id "manual:" + address.
    static std::optional<DiscoveredReceiver> manualReceiver(std::string_view address);
    // Where a typed address or a USB-only receiver is reached without a lookup; none for a receiver
    // found on the network, whose address the browser resolves.
    static std::optional<std::pair<std::string, std::uint16_t>> directAddress(
        const DiscoveredReceiver& receiver);

  private:
    std::string ownID_;
    std::vector<DiscoveredReceiver> network_;
    std::map<std::int64_t, core::HelloMessage> usb_;
    std::vector<std::string> manual_;
};

}  // namespace lumi::host
