/*
 * Checks how BitrateBudget divides one total among streams that share a network. Each row passes a
 * list of keyed streams to allocate and compares the resulting map of minimum and maximum
 * bitrates. Wi-Fi and other links count as shared, and limits change only once two streams share;
 * the remaining cases return the plan's own limits.
 */
#include "core/stream/bitrate_budget.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

// The starting bitrate is set to the maximum, so a plan begins at its upper limit.
StreamPlan planOf(std::int64_t width, std::int64_t height, std::int64_t fps, VideoCodec codec,
                  std::int64_t minBitrate, std::int64_t maxBitrate) {
    StreamPlan plan;
    plan.streamWidth = width;
    plan.streamHeight = height;
    plan.fps = fps;
    plan.codec = codec;
    plan.minBitrate = minBitrate;
    plan.maxBitrate = maxBitrate;
    plan.bitrate = maxBitrate;
    return plan;
}

using Limits = BitrateBudget::Limits;
using Stream = BitrateBudget::Stream;

const StreamPlan kMac = planOf(3024, 1964, 60, VideoCodec::h264, 6'000'000, 39'910'993);
const StreamPlan kIPad = planOf(2732, 2048, 60, VideoCodec::hevc, 6'000'000, 26'319'519);
const StreamPlan kSmall = planOf(1440, 810, 30, VideoCodec::h264, 2'000'000, 8'000'000);

TEST(BitrateBudget, Allocations) {
    struct Row {
        const char* name;
        std::vector<Stream> streams;
        std::map<std::string, Limits> expected;
    };
    // In the first row the weights are width * height * fps, with HEVC counted at 0.7: 356,348,160
    // against 234,995,712. Of 32,000,000 that gives 19,283,435 and 12,716,564, rounded down. In
    // the third row the small stream's share would be about 1,790,000, so it is lifted to
    // 4,000,000. The others are not reduced to pay for that, and the maxima add up to more than
    // the total. Zero weights leave nothing to divide by, so those plans stay as they are.
    const Row rows[] = {
        {"two wifi streams share by pixel rate",
         {{"mac", kMac, LinkType::wifi}, {"ipad", kIPad, LinkType::wifi}},
         {{"mac", {3'000'000, 19'283'435}}, {"ipad", {3'000'000, 12'716'564}}}},
        {"one shared stream keeps its plan",
         {{"mac", kMac, LinkType::wifi}, {"ipad", kIPad, LinkType::ethernet}},
         {{"mac", {6'000'000, 39'910'993}}, {"ipad", {6'000'000, 26'319'519}}}},
        {"a small stream on other gets the share floor",
         {{"mac", kMac, LinkType::wifi}, {"ipad", kIPad, LinkType::wifi}, {"tv", kSmall, LinkType::other}},
         {{"mac", {3'000'000, 18'206'112}},
          {"ipad", {3'000'000, 12'006'118}},
          {"tv", {2'000'000, 4'000'000}}}},
        {"wired streams keep their plans",
         {{"a", kMac, LinkType::usb}, {"b", kIPad, LinkType::loopback}},
         {{"a", {6'000'000, 39'910'993}}, {"b", {6'000'000, 26'319'519}}}},
        {"no stream", {}, {}},
        {"zero weights keep plans",
         {{"a", planOf(0, 0, 0, VideoCodec::h264, 1, 2), LinkType::wifi},
          {"b", planOf(0, 0, 0, VideoCodec::h264, 3, 4), LinkType::wifi}},
         {{"a", {1, 2}}, {"b", {3, 4}}}},
        {"the later stream of a key wins",
         {{"a", kSmall, LinkType::ethernet}, {"a", kMac, LinkType::ethernet}},
         {{"a", {6'000'000, 39'910'993}}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BitrateBudget::allocate(row.streams, BitrateBudget::sharedTotal), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace lumi::core
