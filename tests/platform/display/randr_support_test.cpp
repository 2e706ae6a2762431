/*
 * Checks that RandR modes built from a size and a refresh rate have the expected timings, and that
 * a mode converts to a display mode with separate point and pixel sizes. Both tests start from
 * cvtMode; the second then attaches a name, which decides whether the mode counts as doubled.
 */
#include <gtest/gtest.h>

#include <string>
// Xlib after gtest: its macros break gtest's headers.
#include "platform/display/randr_support.h"

namespace lumi::platform::randr {
namespace {

TEST(RandrSupport, ModesGetCvtBlankingAndTheExactRefresh) {
    struct Case {
        int w, h;
        double rate;
        int hSyncStart, hSyncEnd, hTotal, vSyncStart, vSyncEnd, vTotal;
    };
    // Timings as the `cvt` utility gives them.
    for (const Case& c : {Case{1920, 1080, 60, 2048, 2248, 2576, 1083, 1088, 1120},
                          Case{1280, 800, 60, 1352, 1480, 1680, 803, 809, 831}}) {
        SCOPED_TRACE(c.w);
        XRRModeInfo m = cvtMode(c.w, c.h, c.rate);
        EXPECT_EQ(m.width, unsigned(c.w));
        EXPECT_EQ(m.height, unsigned(c.h));
        EXPECT_EQ(m.hSyncStart, unsigned(c.hSyncStart));
        EXPECT_EQ(m.hSyncEnd, unsigned(c.hSyncEnd));
        EXPECT_EQ(m.hTotal, unsigned(c.hTotal));
        EXPECT_EQ(m.vSyncStart, unsigned(c.vSyncStart));
        EXPECT_EQ(m.vSyncEnd, unsigned(c.vSyncEnd));
        EXPECT_EQ(m.vTotal, unsigned(c.vTotal));
        // For 1920x1080 the totals give 2576 * 1120 = 2885120 pixels a frame, so 60 Hz needs a
        // clock of 173107200 Hz. A clock rounded to 173 MHz would give about 59.96 Hz and miss
        // this tolerance.
        EXPECT_NEAR(refreshRate(m), c.rate, 1e-3);
    }
    // Odd widths, high rates and nonsense rates still give consistent timings.
    for (double rate : {120.0, 0.0, -5.0, 1e9}) {
        XRRModeInfo m = cvtMode(1366, 768, rate);
        EXPECT_LT(m.width, m.hSyncStart);
        EXPECT_LT(m.hSyncStart, m.hSyncEnd);
        EXPECT_LE(m.hSyncEnd, m.hTotal);
        EXPECT_LT(m.vSyncEnd, m.vTotal);
        // A rate of 0 or -5 taken as it stands could not give a positive refresh.
        EXPECT_GT(refreshRate(m), 0);
    }
}

TEST(RandrSupport, DoubledModesCarryTheirPointSizeInTheirName) {
    XRRModeInfo m = cvtMode(3024, 1964, 60);
    std::string name = "LUMITRAVEX-0000ABCD-1512x982@2x";
    // The mode only points at the string's characters, so the string must outlive its use, and
    // pointer and length are set again after the text changes below.
    m.name = name.data();
    m.nameLength = unsigned(name.size());
    DisplayMode mode = toDisplayMode(m);
    EXPECT_EQ(mode.width, 1512);
    EXPECT_EQ(mode.height, 982);
    EXPECT_EQ(mode.pixelWidth, 3024);
    EXPECT_EQ(mode.pixelHeight, 1964);

    // Anyone else's mode is 1x, whatever its name says.
    name = "someone-1512x982@2x";
    m.name = name.data();
    m.nameLength = unsigned(name.size());
    EXPECT_EQ(toDisplayMode(m).width, 3024);
}

}  // namespace
}  // namespace lumi::platform::randr
