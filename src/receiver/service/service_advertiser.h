#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lumi::receiver {

// Announces one service on the local network (DNS-SD): name, type, port and TXT record. The receiver
// service owns one and drives it from its queue; callbacks may arrive on any thread.
class ServiceAdvertiser {
  public:
    using TxtRecord = std::map<std::string, std::string>;
    // The name was taken on the network; the service now runs under `newName`.
    using RenameCallback = std::function<void(const std::string& newName)>;
    // The announcement failed (no daemon, refused record); `description` is for the log.
    using FailureCallback = std::function<void(const std::string& description)>;

    virtual ~ServiceAdvertiser() = default;
    // Replaces any announcement made before.
    virtual void start(const std::string& name, const std::string& type, std::uint16_t port,
                       const TxtRecord& txt, RenameCallback onRename, FailureCallback onFailure) = 0;
    virtual void updateTxt(const TxtRecord& txt) = 0;
    // Withdraws the announcement; no callback follows.
    virtual void stop() = 0;

    // Announces nothing and says so once in the log: for a build or a machine without a discovery daemon,
    // where hosts still reach the receiver by address.
    static std::shared_ptr<ServiceAdvertiser> unavailable();
};

}  // namespace lumi::receiver
