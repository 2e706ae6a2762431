/*
 * Polls the machine's network path on the main queue and turns it into the facts the interface
 * shows. A timer that re-arms itself hands each path it reads to update(), which settles link,
 * interface and address before refreshSignalBars() derives the bars from them and notifies the
 * subscribers.
 */
#include "receiver/status/network_status.h"

#include <chrono>

#include "platform/net/network_facts.h"
#include "platform/net/wifi_info.h"
#include "platform/queue/main_queue.h"

namespace lumi::receiver {

std::shared_ptr<NetworkStatus> NetworkStatus::make(std::shared_ptr<platform::Queue> mainQueue,
                                                   Sources sources) {
    if (!mainQueue) mainQueue = platform::MainQueue::get();
    if (!sources.path) sources.path = &NetworkStatus::currentPath;
    if (!sources.address) sources.address = &platform::NetworkFacts::ipv4Address;
    if (!sources.rssi) sources.rssi = [](const std::string& name) { return platform::WifiInfo::rssi(name); };
    std::shared_ptr<NetworkStatus> status(new NetworkStatus(std::move(mainQueue), std::move(sources)));
    // The first read is queued, so a caller may still see the defaults (not connected, 0 bars)
    // until the main queue has run it.
    status->mainQueue_->async([weak = std::weak_ptr<NetworkStatus>(status)] {
        if (auto self = weak.lock()) self->update(self->sources_.path());
    });
    // Uses weak_from_this(), so it has to wait until a shared_ptr owns the object and cannot move
    // into the constructor.
    status->schedule();
    return status;
}

NetworkStatus::NetworkStatus(std::shared_ptr<platform::Queue> mainQueue, Sources sources)
    : mainQueue_(std::move(mainQueue)), sources_(std::move(sources)) {}

NetworkStatus::~NetworkStatus() {
    timer_.cancel();
}

void NetworkStatus::schedule() {
    const auto delay = platform::delayOf(kRefreshSeconds);
    // Holds the object weakly: each tick arms the next, so a strong capture would keep it alive
    // forever.
    timer_ = mainQueue_->asyncAfter(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->update(self->sources_.path());
        self->schedule();
    });
}

void NetworkStatus::update(const Path& path) {
    isConnected_ = path.isSatisfied;
    link_ = isConnected_ ? core::detectLinkType(platform::PathFacts{path.interfaces}) : core::LinkType::other;
    interfaceName_.reset();
    if (!path.interfaces.empty()) interfaceName_ = path.interfaces.front().name;
    address_ = interfaceName_ ? sources_.address(*interfaceName_) : std::nullopt;
    refreshSignalBars();
}

void NetworkStatus::refreshSignalBars() {
    if (!isConnected_) {
        signalBars_ = 0;
    } else if (link_ != core::LinkType::wifi) {
        signalBars_ = 4;
    } else {
        // Without an interface name or a reading the bars are 0 although the machine is connected.
        auto rssi = interfaceName_ ? sources_.rssi(*interfaceName_) : std::nullopt;
        signalBars_ = rssi ? bars(*rssi) : 0;
    }
    changes_.notify();
}

// The first threshold met wins: -60 fails -55 but passes -65, which gives 3.
int NetworkStatus::bars(int rssi) {
    if (rssi > 0) return 0;
    if (rssi >= -55) return 4;
    if (rssi >= -65) return 3;
    if (rssi >= -75) return 2;
    if (rssi >= -85) return 1;
    return 0;
}

NetworkStatus::Path NetworkStatus::currentPath() {
    auto name = platform::NetworkFacts::defaultRouteInterface();
    if (!name) return {};
    return Path{true, {{*name, platform::classifyInterface(*name)}}};
}

}  // namespace lumi::receiver
