#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/discovery/service_browser.h"
#include "platform/net/path_facts.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// One receiver the host can connect to.
struct DiscoveredReceiver {
    std::string id;
    std::string name;
    std::string model;
    std::optional<std::string> pixelSize;
    platform::ServiceEndpoint endpoint;
    std::vector<platform::InterfaceType> interfaceTypes;
    std::optional<std::int64_t> usbDeviceID;

    bool isWired() const;
    std::string kind() const;
    bool operator==(const DiscoveredReceiver&) const = default;
};

// Turns the DNS-SD results for "_lumitravex._tcp" into one DiscoveredReceiver per receiver id.
//
// Threads: the main queue. start/stop and the callbacks run there; a failed browse is restarted 2 s
// later on that queue (a stop or the browser's release cancels the restart).
class ReceiverBrowser {
  public:
    using BrowserFactory = std::function<std::unique_ptr<platform::ServiceBrowser>()>;
    static constexpr auto restartDelay = std::chrono::seconds(2);

    ReceiverBrowser(std::shared_ptr<platform::Queue> mainQueue, BrowserFactory factory);
    ~ReceiverBrowser();

    std::function<void(const std::vector<DiscoveredReceiver>&)> onChange;
    std::function<void(const std::set<std::string>&)> onAnnounced;

    void start();
    void stop();

    // The list a results report gives: grouped by id, sorted by name ignoring case.
    static std::vector<DiscoveredReceiver> receiversFrom(const std::vector<platform::ServiceResult>& results);
    // The ids that a set of changes touches (identical changes touch nothing).
    static std::set<std::string> announcedIds(const std::vector<platform::ServiceChange>& changes);

  private:
    void handleResults(const std::vector<platform::ServiceResult>& results,
                       const std::vector<platform::ServiceChange>& changes);
    void handleFailure(platform::ServiceBrowser::Failure failure);

    std::shared_ptr<platform::Queue> mainQueue_;
    BrowserFactory factory_;
    std::unique_ptr<platform::ServiceBrowser> browser_;
    platform::CancelHandle restart_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumi::host
