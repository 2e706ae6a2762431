/*
 * Checks that the times stored for a picture at `decoded` reach the sink at its first `drawn`,
 * matched by buffer address, and that the file writer turns them into one line of text. The first
 * test has a timeline of its own; the second goes through `FrameTimeline::shared()`, so it must
 * run in the order open, decode, draw, stop, read.
 */
#include "core/probe/frame_timeline.h"

#include "core/probe/frame_times_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumi::core {
namespace {

TEST(FrameTimeline, ReportsEachPictureOnceAtItsFirstDrawAndNothingWhenOff) {
    FrameTimeline timeline;
    // Only the addresses matter: they stand for picture buffers.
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
    // Three draws give two reports: frame 2 at 400 and frame 4 at 600. Frame 3 was replaced before
    // it was drawn.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].frameNumber, 2u);
    EXPECT_EQ(seen[0].captureNanos, 100u);
    EXPECT_EQ(seen[0].drawnNanos, 400u);
    EXPECT_EQ(seen[1].frameNumber, 4u);

    timeline.decoded(&a, {.frameNumber = 5});
    // Turning the sink off between decode and draw drops the picture that was waiting.
    timeline.setSink(nullptr);
    timeline.drawn(&a, 700);
    EXPECT_EQ(seen.size(), 2u);
}

// The lines the pair latency benchmark parses; a file that cannot be made is an error, not a crash.
TEST(FrameTimesFile, WritesOneLinePerPictureDrawnAndSaysWhenItCannotWrite) {
    // The returned optional holds the error, so a value here means failure.
    EXPECT_TRUE(writeFrameTimesTo("/nonexistent-folder/times").has_value());

    const auto path = std::filesystem::temp_directory_path() / ("frame-times-" + std::to_string(::getpid()));
    ASSERT_FALSE(writeFrameTimesTo(path.string()).has_value());
    int picture = 0;
    FrameTimeline::shared().decoded(&picture, {.frameNumber = 7,
                                               .captureNanos = 10,
                                               .encodeMicros = 2,
                                               .receivedNanos = 20,
                                               .decodeMicros = 3,
                                               .decodedNanos = 30});
    FrameTimeline::shared().drawn(&picture, 40);
    // Ends the writing before the file is read back.
    stopFrameTimes();
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "frame=7 capture=10 encodeUs=2 received=20 decodeUs=3 decoded=30 drawn=40");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumi::core
