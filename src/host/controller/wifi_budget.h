#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/link/link_type.h"
#include "core/stream/bitrate_budget.h"
#include "core/stream/stream_plan.h"

namespace lumi::host {

// One bitrate budget for the streams that share a Wi-Fi: remembers each receiver's last plan and link,
// and divides the shared total among the Wi-Fi (or unknown) ones; wired streams keep their plan's limits.
// No I/O: the controller passes the limits on to the sessions and publishes the share.
//
// Thread: its owner's (the host controller's main queue).
class WifiBudget {
  public:
    // What the Wi-Fi streams share at the last rebalance: how many, and the sum of their maxima.
    struct Share {
        int wifiStreams = 0;
        double totalMbps = 0;
        bool operator==(const Share&) const = default;
    };

    struct Allocation {
        std::map<std::string, core::BitrateBudget::Limits> limits;  // every stream's, by receiver
        std::vector<std::string> wifi;                              // the Wi-Fi streams' receivers, in order
        Share share;
    };

    void setPlan(const std::string& id, const core::StreamPlan& plan, core::LinkType link) {
        plans_[id] = {plan, link};
    }
    // False when the receiver had no plan.
    [[nodiscard]] bool remove(const std::string& id) { return plans_.erase(id) != 0; }
    std::optional<core::LinkType> link(const std::string& id) const;

    // The limits of the streams whose receiver `isLive` accepts.
    template <typename IsLive>
    Allocation allocate(const IsLive& isLive) const {
        std::vector<core::BitrateBudget::Stream> streams;
        for (const auto& [id, entry] : plans_)
            if (isLive(id)) streams.push_back({id, entry.first, entry.second});
        return allocate(streams);
    }

  private:
    static Allocation allocate(const std::vector<core::BitrateBudget::Stream>& streams);

    std::map<std::string, std::pair<core::StreamPlan, core::LinkType>> plans_;
};

}  // namespace lumi::host
