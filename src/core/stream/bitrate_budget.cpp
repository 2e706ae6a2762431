/*
 * Starts every stream at its own plan's limits, then overwrites those of the streams on shared
 * links with a weighted part of the total. A lone shared stream has nobody to divide with and
 * keeps its plan.
 */
#include "core/stream/bitrate_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/stream/whole_part.h"

namespace lumi::core {

namespace {

bool isShared(LinkType link) {
    return link == LinkType::wifi || link == LinkType::other;
}

// streamWidth x streamHeight x fps, as an integer product where it fits (always, for planned streams).
double pixelRate(const StreamPlan& plan) {
    std::int64_t area = 0;
    std::int64_t rate = 0;
    if (!__builtin_mul_overflow(plan.streamWidth, plan.streamHeight, &area) &&
        !__builtin_mul_overflow(area, plan.fps, &rate)) {
        return static_cast<double>(rate);
    }
    return static_cast<double>(plan.streamWidth) * static_cast<double>(plan.streamHeight) *
           static_cast<double>(plan.fps);
}

}  // namespace

std::map<std::string, BitrateBudget::Limits> BitrateBudget::allocate(const std::vector<Stream>& streams,
                                                                     std::int64_t total) {
    std::map<std::string, Limits> result;
    std::vector<const Stream*> shared;
    for (const auto& stream : streams) {
        result[stream.key] = Limits{stream.plan.minBitrate, stream.plan.maxBitrate};
        if (isShared(stream.link)) shared.push_back(&stream);
    }
    // Pointers in shared stay valid because the input vector is not touched during the call.
    if (shared.size() < 2) return result;

    std::vector<double> weights;
    double sum = 0;
    for (const auto* stream : shared) {
        // HEVC counts for 0.7 of its pixel rate, the same factor the planner applies to its bits
        // per pixel.
        double weight = pixelRate(stream->plan) * (stream->plan.codec == VideoCodec::hevc ? 0.7 : 1.0);
        weights.push_back(weight);
        sum += weight;
    }
    // Guards the division below; written as a negation so that a NaN sum also leaves the plan
    // limits.
    if (!(sum > 0)) return result;

    for (std::size_t i = 0; i < shared.size(); ++i) {
        const auto& plan = shared[i]->plan;
        const std::int64_t share = wholePart(weights[i] * static_cast<double>(total) / sum);
        // With a total of 32 Mbit/s, H.264 streams at 1080p60 and 4K60 weigh 1 to 4 and get 6.4
        // and 25.6. The floor can push the sum above the total, but the plan's own maximum still
        // wins over it.
        const std::int64_t maximum = std::min(std::max(share, shareFloor), plan.maxBitrate);
        // Including maximum in the list keeps minimum from exceeding it.
        const std::int64_t minimum = std::min({plan.minBitrate, maximum, minimumCap});
        result[shared[i]->key] = Limits{minimum, maximum};
    }
    return result;
}

}  // namespace lumi::core
