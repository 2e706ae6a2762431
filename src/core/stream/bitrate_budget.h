#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/link/link_type.h"
#include "core/stream/stream_plan.h"

namespace lumi::core {

// Divides one total among the streams that share a Wi-Fi (or unknown) link, weighted by pixel rate.
// Streams on wired links keep their plan's limits. Stateless.
class BitrateBudget {
  public:
    static constexpr std::int64_t sharedTotal = 32'000'000;
    static constexpr std::int64_t shareFloor = 4'000'000;
    static constexpr std::int64_t minimumCap = 3'000'000;

    struct Stream {
        std::string key;  // the receiver's identifier, chosen by the caller
        StreamPlan plan;
        LinkType link = LinkType::other;

        bool operator==(const Stream&) const = default;
    };

    struct Limits {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;

        bool operator==(const Limits&) const = default;
    };

    // Limits for every stream's key; a later stream with the same key replaces an earlier one.
    static std::map<std::string, Limits> allocate(const std::vector<Stream>& streams, std::int64_t total);
};

}  // namespace lumi::core
