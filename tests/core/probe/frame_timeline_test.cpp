#include "core/probe/frame_timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumi::core {
namespace {

TEST(FrameTimeline, ReportsEachPictureOnceAtItsFirstDrawAndNothingWhenOff) {
    FrameTimeline timeline;
    int a = 0, b = 0;
    timeline.decoded(&a, {.frameNumber = 1});  // off: not kept
    std::vector<FrameTimeline::Times> seen;
    timeline.setSink([&](const FrameTimeline::Times& t) { seen.push_back(t); });
    timeline.drawn(&a, 5);
    EXPECT_TRUE(seen.empty());

    timeline.decoded(&a, {.frameNumber = 2, .captureNanos = 100, .decodedNanos = 300});
    timeline.decoded(&b, {.frameNumber = 3});
    timeline.decoded(&b, {.frameNumber = 4});  // the pooled buffer came back with a newer picture
    timeline.drawn(&a, 400);
    timeline.drawn(&a, 500);  // a redraw of the same picture
    timeline.drawn(&b, 600);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].frameNumber, 2u);
    EXPECT_EQ(seen[0].captureNanos, 100u);
    EXPECT_EQ(seen[0].drawnNanos, 400u);
    EXPECT_EQ(seen[1].frameNumber, 4u);

    timeline.decoded(&a, {.frameNumber = 5});
    timeline.setSink(nullptr);
    timeline.drawn(&a, 700);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace lumi::core
