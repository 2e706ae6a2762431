#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/link/link_type.h"
#include "platform/net/path_facts.h"
#include "platform/queue/notifier.h"
#include "platform/queue/queue.h"

namespace lumi::receiver {

// How this machine is connected, for the user interface: connected or not, over which kind of link, the
// IPv4 address it can be reached at, and on Wi-Fi the signal as 0 to 4 bars. The path comes from the
// default route and is read again every 3 s with the bars (the kernel tables are polled; a machine with
// only loopback is not connected).
//
// Thread: the main queue given at creation; every refresh happens there and is then told to
// the subscribers.
class NetworkStatus : public std::enable_shared_from_this<NetworkStatus> {
  public:
    // The current network path: satisfied when a route leads off this machine; its interfaces, the one
    // carrying the default route first.
    struct Path {
        bool isSatisfied = false;
        std::vector<platform::NetworkInterface> interfaces;
        bool operator==(const Path&) const = default;
    };

    // What tests replace: where the path, the addresses and the Wi-Fi signal come from.
    struct Sources {
        std::function<Path()> path;                                             // the default route's
        std::function<std::optional<std::string>(const std::string&)> address;  // getifaddrs
        std::function<std::optional<int>(const std::string&)> rssi;             // /proc/net/wireless
    };

    static constexpr double kRefreshSeconds = 3.0;

    // Reads the path once at once, then every 3 s.
    static std::shared_ptr<NetworkStatus> make(std::shared_ptr<platform::Queue> mainQueue = nullptr,
                                               Sources sources = {});
    ~NetworkStatus();

    // Called after each refresh of the facts below (also when nothing changed). Main queue only.
    [[nodiscard]] platform::Subscription subscribe(std::function<void()> observer) const {
        return changes_.subscribe(std::move(observer));
    }

    core::LinkType link() const { return link_; }
    bool isConnected() const { return isConnected_; }
    const std::optional<std::string>& address() const { return address_; }
    int signalBars() const { return signalBars_; }
    const std::optional<std::string>& interfaceName() const { return interfaceName_; }

    void update(const Path& path);
    void refreshSignalBars();

    // 4 bars from -55 dBm up to 0, one bar less per 10 dB below, none below -85 dBm or above 0.
    static int bars(int rssi);
    // The path of the IPv4 default route on this machine.
    static Path currentPath();

  private:
    NetworkStatus(std::shared_ptr<platform::Queue> mainQueue, Sources sources);
    void schedule();

    std::shared_ptr<platform::Queue> mainQueue_;
    Sources sources_;
    platform::CancelHandle timer_;
    core::LinkType link_ = core::LinkType::other;
    bool isConnected_ = false;
    std::optional<std::string> address_;
    int signalBars_ = 0;
    std::optional<std::string> interfaceName_;
    platform::Notifier<> changes_;
};

}  // namespace lumi::receiver
