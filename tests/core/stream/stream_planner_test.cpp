/*
 * Pins down the stream plan computed from what a receiver reports, the link, the requested quality
 * and the codec preference. Tables of inputs go through StreamPlanner::plan, which needs no
 * object, and whole plans or chosen fields are compared with figures worked out in advance. The
 * first table fixes the bitrate arithmetic and the choice of profile and stream size; the later
 * tests vary single inputs, push them to extremes or bound the picture size. The expected figures
 * are exact integers, so even a change in rounding shows up here.
 */
#include "core/stream/stream_planner.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

// hevcDecode defaults to false, so a test that prefers HEVC still gets H.264 unless it passes true
// here.
ReceiverInfo receiver(std::int64_t width, std::int64_t height, double scale, double refreshRate,
                      bool hevcDecode = false) {
    return ReceiverInfo{width, height, scale, refreshRate, 0, 0, true, hevcDecode};
}

// In these rows auto_ resolves to text on ethernet and USB and to smooth on Wi-Fi and other links.
// The plan carries the resolved profile, not auto_.
TEST(StreamPlanner, WorkedPlans) {
    struct Row {
        const char* name;
        ReceiverInfo info;
        LinkType link;
        QualityProfile requested;
        bool preferHEVC;
        // The rows fill this by position: point size, pixel size, hiDPI, stream size, fps, codec,
        // bitrate, minimum, maximum, effective profile, refresh rate.
        StreamPlan expected;
    };
    using P = QualityProfile;
    using C = VideoCodec;
    // The bitrate is stream width * height * fps times 0.11 for text or 0.07 for smooth, and HEVC
    // takes 0.7 of that: 2560 * 1600 * 60 * 0.11 = 27033600, or 18923520 as HEVC. Fractions are
    // cut off. The maximum is 1.6 times the bitrate, but 1.25 times for text on Wi-Fi, where
    // 6842880 gives 8553600. Small pictures are lifted to 4000000 with a maximum of 8000000, and
    // 8K text on Wi-Fi is held at 45000000 for both.
    const Row rows[] = {
        {"retina ethernet auto",
         receiver(2560, 1600, 2, 60),
         LinkType::ethernet,
         P::auto_,
         false,
         {1280, 800, 2560, 1600, true, 2560, 1600, 60, C::h264, 27033600, 6000000, 43253760, P::text, 60}},
        {"retina ethernet auto hevc",
         receiver(2560, 1600, 2, 60, true),
         LinkType::ethernet,
         P::auto_,
         true,
         {1280, 800, 2560, 1600, true, 2560, 1600, 60, C::hevc, 18923520, 6000000, 30277632, P::text, 60}},
        {"hevc preferred but not decodable",
         receiver(2560, 1600, 2, 60, false),
         LinkType::ethernet,
         P::auto_,
         true,
         {1280, 800, 2560, 1600, true, 2560, 1600, 60, C::h264, 27033600, 6000000, 43253760, P::text, 60}},
        {"120 Hz wifi auto",
         receiver(3024, 1964, 2, 120),
         LinkType::wifi,
         P::auto_,
         false,
         {1512, 982, 3024, 1964, true, 3024, 1964, 60, C::h264, 24944371, 6000000, 39910993, P::smooth, 60}},
        {"4k wifi smooth",
         receiver(3840, 2160, 1, 59.94),
         LinkType::wifi,
         P::smooth,
         false,
         {3840, 2160, 3840, 2160, false, 2880, 1620, 60, C::h264, 19595520, 6000000, 31352832, P::smooth,
          60}},
        {"1080p low bandwidth",
         receiver(1920, 1080, 1, 60),
         LinkType::ethernet,
         P::lowBandwidth,
         false,
         {1920, 1080, 1920, 1080, false, 1440, 810, 30, C::h264, 4000000, 2000000, 8000000, P::lowBandwidth,
          60}},
        {"24 Hz wifi text",
         receiver(1920, 1080, 1, 24),
         LinkType::wifi,
         P::text,
         false,
         {1920, 1080, 1920, 1080, false, 1920, 1080, 30, C::h264, 6842880, 6000000, 8553600, P::text, 30}},
        {"1x1 at 0 Hz",
         receiver(1, 1, 1, 0),
         LinkType::ethernet,
         P::text,
         false,
         {2, 2, 2, 2, false, 2, 2, 30, C::h264, 4000000, 4000000, 8000000, P::text, 30}},
        {"odd sizes round down",
         receiver(1921, 1081, 1, 60),
         LinkType::usb,
         P::auto_,
         false,
         {1920, 1080, 1920, 1080, false, 1920, 1080, 60, C::h264, 13685760, 6000000, 21897216, P::text, 60}},
        {"auto on other is smooth",
         receiver(1920, 1080, 1, 60),
         LinkType::other,
         P::auto_,
         false,
         {1920, 1080, 1920, 1080, false, 1920, 1080, 60, C::h264, 8709120, 6000000, 13934592, P::smooth, 60}},
        {"low bandwidth hiDPI halves",
         receiver(2560, 1600, 2, 60),
         LinkType::wifi,
         P::lowBandwidth,
         false,
         {1280, 800, 2560, 1600, true, 1280, 800, 30, C::h264, 4000000, 2000000, 8000000, P::lowBandwidth,
          60}},
        {"8k loopback capped by nothing",
         receiver(7680, 4320, 1, 60),
         LinkType::loopback,
         P::text,
         false,
         {7680, 4320, 7680, 4320, false, 7680, 4320, 60, C::h264, 218972160, 6000000, 350355456, P::text,
          60}},
        {"8k wifi text capped",
         receiver(7680, 4320, 1, 60),
         LinkType::wifi,
         P::text,
         false,
         {7680, 4320, 7680, 4320, false, 7680, 4320, 60, C::h264, 45000000, 6000000, 45000000, P::text, 60}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StreamPlanner::plan(row.info, row.link, row.requested, row.preferHEVC), row.expected)
            << row.name;
    }
}

TEST(StreamPlanner, RefreshRateRoundsHalfAwayThenClampsTo30To60) {
    // 44.5 goes up to 45 and 44.49 down to 44, while 60.5 rounds to 61 and is then clamped to 60.
    // The 1e300 rows need the clamp before any conversion to an integer, which could not hold
    // them.
    const std::pair<double, double> rows[] = {{29.5, 30},  {60.5, 60}, {0, 30},  {59.94, 60}, {44.5, 45},
                                              {44.49, 44}, {30.4, 30}, {-7, 30}, {1e300, 60}, {-1e300, 30}};
    for (auto [rate, expected] : rows) {
        auto plan = StreamPlanner::plan(receiver(1920, 1080, 1, rate), LinkType::ethernet,
                                        QualityProfile::text, false);
        EXPECT_EQ(plan.refreshRate, expected) << rate;
        // For text over ethernet the stream runs at the display's refresh rate. That does not hold
        // for every profile: the low bandwidth rows above keep 30 fps on a 60 Hz display.
        EXPECT_EQ(plan.fps, static_cast<std::int64_t>(expected)) << rate;
    }
}

TEST(StreamPlanner, EvenSize) {
    // Odd values go down to the next even one, and anything below 2 becomes 2, so 3 and -5 both
    // give 2.
    const std::pair<std::int64_t, std::int64_t> rows[] = {{-5, 2}, {0, 2}, {1, 2},       {2, 2},      {3, 2},
                                                          {4, 4},  {5, 4}, {1621, 1620}, {1620, 1620}};
    for (auto [value, expected] : rows) EXPECT_EQ(StreamPlanner::evenSize(value), expected) << value;
}

TEST(StreamPlanner, PlansDifferingInOneFieldAreNotEqual) {
    // These are the values of the first worked plan above.
    const StreamPlan base{1280,
                          800,
                          2560,
                          1600,
                          true,
                          2560,
                          1600,
                          60,
                          VideoCodec::h264,
                          27033600,
                          6000000,
                          43253760,
                          QualityProfile::text,
                          60};
    EXPECT_EQ(base, base);
    // One copy per field, changed below in declaration order, so the index in a failure message
    // points at the field that equality ignored. A new field in StreamPlan needs a larger count
    // and a line of its own.
    auto variants = std::vector<StreamPlan>(14, base);
    variants[0].pointWidth += 2;
    variants[1].pointHeight += 2;
    variants[2].pixelWidth += 2;
    variants[3].pixelHeight += 2;
    variants[4].hiDPI = false;
    variants[5].streamWidth += 2;
    variants[6].streamHeight += 2;
    variants[7].fps = 30;
    variants[8].codec = VideoCodec::hevc;
    variants[9].bitrate += 1;
    variants[10].minBitrate += 1;
    variants[11].maxBitrate += 1;
    variants[12].effectiveProfile = QualityProfile::smooth;
    // So close to 60 that a comparison with a generous tolerance would miss it.
    variants[13].refreshRate = 59.94;
    for (std::size_t i = 0; i < variants.size(); ++i) EXPECT_NE(variants[i], base) << "field " << i;
}

TEST(StreamPlanner, HostileReceiverFactsStillGiveASanePlan) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Two such sides multiply to 2^80, which no 64-bit integer holds, so the sides have to shrink
    // before an area is computed.
    constexpr std::int64_t huge = std::int64_t{1} << 40;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    struct Row {
        const char* name;
        ReceiverInfo info;
        std::int64_t pixelWidth, pixelHeight;
        bool hiDPI;
        double refreshRate;
    };
    // A rate that is not finite becomes 60, even minus infinity, whereas the finite -1e300 in the
    // test above clamps to 30. A NaN, infinite or negative scale means no hiDPI, but a finite
    // 1e300 still counts as hiDPI. For the odd limit, 16383 * 8192 / 16385 is just over 8191 and
    // goes down to 8190.
    const Row rows[] = {
        {"2^40 sides, infinite rate", receiver(huge, huge, 2, inf), 8192, 8192, true, 60},
        {"largest sides, NaN rate", receiver(most, most, 1, nan), 8192, 8192, false, 60},
        {"smallest sides, minus infinity", receiver(least, least, 1, -inf), 2, 2, false, 60},
        {"odd limit", receiver(16385, 16383, 1, 60), 8192, 8190, false, 60},
        {"NaN scale", receiver(1920, 1080, nan, 60), 1920, 1080, false, 60},
        {"infinite scale", receiver(1920, 1080, inf, 60), 1920, 1080, false, 60},
        {"negative scale", receiver(1920, 1080, -2, 60), 1920, 1080, false, 60},
        {"absurd finite scale", receiver(1920, 1080, 1e300, 60), 1920, 1080, true, 60},
    };
    for (const auto& row : rows) {
        for (auto profile : kAllQualityProfiles) {
            for (auto link : {LinkType::wifi, LinkType::loopback}) {
                // HEVC is preferred, but none of these receivers decodes it, so the plans use
                // H.264 and its higher bitrates.
                auto plan = StreamPlanner::plan(row.info, link, profile, true);
                EXPECT_EQ(plan.pixelWidth, row.pixelWidth) << row.name;
                EXPECT_EQ(plan.pixelHeight, row.pixelHeight) << row.name;
                EXPECT_EQ(plan.hiDPI, row.hiDPI) << row.name;
                EXPECT_EQ(plan.refreshRate, row.refreshRate) << row.name;
                EXPECT_GE(plan.streamWidth, 2);
                EXPECT_LE(plan.streamWidth, plan.pixelWidth);
                EXPECT_GE(plan.streamHeight, 2);
                EXPECT_EQ(plan.streamWidth % 2, 0);
                EXPECT_GE(plan.minBitrate, 2'000'000) << row.name;
                EXPECT_LE(plan.minBitrate, plan.bitrate) << row.name;
                EXPECT_LE(plan.bitrate, plan.maxBitrate) << row.name;
                // The 8192x8192 rows do reach this limit: text at 60 fps would ask for 8192 * 8192
                // * 60 * 0.11, about 443 million, over loopback.
                EXPECT_LE(plan.maxBitrate, 400'000'000) << row.name;
            }
        }
    }
    // The largest plan at 60 Hz over ethernet with text hits the link cap, not an overflow.
    auto plan =
        StreamPlanner::plan(receiver(huge, huge, 2, inf), LinkType::ethernet, QualityProfile::text, false);
    EXPECT_EQ(plan.maxBitrate, 150'000'000);
    EXPECT_EQ(plan.bitrate, 150'000'000);
    // 8192 pixels at scale 2.
    EXPECT_EQ(plan.pointWidth, 4096);
}

// Capture takes no side above 8192: a receiver reporting more is planned at the largest picture of its
// own shape within that, never at a size every session would end on.
TEST(StreamPlanner, SidesBeyondWhatCaptureTakesAreScaledKeepingTheShape) {
    // Both sides shrink by one factor, taken from the longer side, and then go down to even
    // numbers. 10240x5760 is multiplied by 0.8; for 9000x9002 the height becomes 8192 and the
    // width 9000 * 8192 / 9002 = 8190.2, hence 8190.
    struct Row {
        std::int64_t width, height, scale;
        std::int64_t pixelWidth, pixelHeight, pointWidth, streamWidth;
    } rows[] = {
        {8192, 4608, 1, 8192, 4608, 8192, 8192},   // at the limit: unchanged
        {10240, 5760, 2, 8192, 4608, 4096, 8192},  // 16:9 above it
        {5760, 10240, 1, 4608, 8192, 4608, 4608},  // portrait
        {16384, 1000, 1, 8192, 500, 8192, 8192},   // very wide
        {9000, 9002, 1, 8190, 8192, 8190, 8190},   // both sides above, rounded down to even
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        // Text over ethernet streams the display at its full pixel size, so the stream width below
        // shows the same limit as the pixel width.
        const auto plan = StreamPlanner::plan(receiver(row.width, row.height, row.scale, 60),
                                              LinkType::ethernet, QualityProfile::text, false);
        EXPECT_EQ(plan.pixelWidth, row.pixelWidth);
        EXPECT_EQ(plan.pixelHeight, row.pixelHeight);
        EXPECT_EQ(plan.pointWidth, row.pointWidth);
        EXPECT_EQ(plan.streamWidth, row.streamWidth);
        EXPECT_LE(std::max(plan.streamWidth, plan.streamHeight), StreamPlanner::maxPlannedSide);
    }
}

// The host's screen may take less than capture: the display is planned within its limit, keeping the
// receiver's shape, whichever side binds.
TEST(StreamPlanner, PlansWithinTheScreensLimitKeepingTheShape) {
    // The tighter of the two ratios applies to both sides: 3840x1080 within 1920x4320 is halved to
    // 1920x540. Limits of 1 and 0 leave nothing to scale into, and the minimum side of 2 takes
    // over.
    struct Row {
        std::int64_t width, height, maxWidth, maxHeight;
        std::int64_t pixelWidth, pixelHeight;
    } rows[] = {
        {8000, 8000, 5760, 4320, 4320, 4320},     // height binds
        {3840, 1080, 1920, 4320, 1920, 540},      // width binds
        {2732, 2048, 5760, 4320, 2732, 2048},     // fits: unchanged
        {10000, 10000, 9999, 20000, 8192, 8192},  // what capture takes still caps it
        {8000, 8000, 1, 0, 2, 2},                 // no room at all: the smallest display
    };
    for (const auto& row : rows) {
        // Two rows share the width 8000, so the limit is added to tell them apart: 800005760 and
        // 800000001.
        SCOPED_TRACE(row.width * 100000 + row.maxWidth);
        const auto plan = StreamPlanner::plan(receiver(row.width, row.height, 1, 60), LinkType::ethernet,
                                              QualityProfile::text, false, row.maxWidth, row.maxHeight);
        EXPECT_EQ(plan.pixelWidth, row.pixelWidth);
        EXPECT_EQ(plan.pixelHeight, row.pixelHeight);
        EXPECT_EQ(plan.streamWidth, row.pixelWidth);
    }
}

}  // namespace
}  // namespace lumi::core
