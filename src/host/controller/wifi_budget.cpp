/*
 * Splits the shared bitrate total over the given streams through core::BitrateBudget and sums the
 * part that goes to the streams not on a wire.
 */
#include "host/controller/wifi_budget.h"

namespace lumi::host {

std::optional<core::LinkType> WifiBudget::link(const std::string& id) const {
    auto found = plans_.find(id);
    if (found == plans_.end()) return std::nullopt;
    return found->second.second;
}

WifiBudget::Allocation WifiBudget::allocate(const std::vector<core::BitrateBudget::Stream>& streams) {
    Allocation out;
    out.limits = core::BitrateBudget::allocate(streams, core::BitrateBudget::sharedTotal);
    for (const auto& stream : streams) {
        if (core::isWired(stream.link)) continue;
        out.wifi.push_back(stream.key);
        // Maxima of 12,000,000 and 8,000,000 add up to 20.0; a stream without a limit still counts
        // in wifiStreams.
        if (auto limit = out.limits.find(stream.key); limit != out.limits.end())
            out.share.totalMbps += static_cast<double>(limit->second.maximum) / 1'000'000.0;
    }
    out.share.wifiStreams = static_cast<int>(out.wifi.size());
    return out;
}

}  // namespace lumi::host
