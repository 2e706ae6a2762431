/*
 * Drives DesktopLocalDisplay against a fake display system, checking which facts it reports about
 * a screen and how it switches that screen to its best mode and back. A Fixture holds the fake and
 * the environment variables, and turns both into the Environment each display under test is built
 * from. The first half compares reported sizes, scales and rates with tables of expected values.
 * The second half follows a switch through applyBestMode(), restore() and destruction, reading the
 * outcome from the fake's current mode and from the length of its `configured` list. The Fixture
 * has to outlive the display, because the environment keeps a pointer to it.
 */
#include "receiver/display/desktop_local_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_display_system.h"

namespace lumi::receiver {
namespace {

using platform::DisplayMode;
using test::FakeDisplaySystem;

constexpr platform::DisplayId kMain = 7;

// Takes the width in points and the size in pixels, and derives the height in points from the
// pixel aspect ratio. Multiplying before dividing matters in integer arithmetic: 1440 * 1800 /
// 2880 is 900, whereas 1800 / 2880 alone would truncate to 0. Fewer points than pixels makes a
// scaled mode, so 1440 points over 2880 pixels is 2x.
DisplayMode mode(std::uint64_t handle, std::int64_t points, std::int64_t pixelWidth, std::int64_t pixelHeight,
                 bool native = false, double rate = 60) {
    auto m = FakeDisplaySystem::mode(handle, points, points * pixelHeight / pixelWidth, pixelWidth,
                                     pixelHeight, rate);
    m.native = native;
    return m;
}

struct Fixture {
    std::shared_ptr<FakeDisplaySystem> system = std::make_shared<FakeDisplaySystem>();
    std::map<std::string, std::string> variables;

    DesktopLocalDisplay::Environment environment() {
        DesktopLocalDisplay::Environment e;
        e.displays = system;
        // Captures `this`, so a variable set after environment() returns is still seen, and the
        // Fixture must neither move nor die while a display can call this.
        e.variable = [this](const char* name) -> std::optional<std::string> {
            auto it = variables.find(name);
            return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Answers differently per codec so that a test can tell the H.264 and HEVC results apart.
        e.hardwareDecode = [](core::VideoCodec codec) { return codec == core::VideoCodec::h264; };
        return e;
    }
    // `current` is an index into `modes`, not a handle; nullopt describes a display without a
    // current mode. The default bounds supply the expected size when neither a native nor a
    // current mode gives one.
    void screen(std::vector<DisplayMode> modes, std::optional<std::size_t> current,
                platform::DisplayRect bounds = {0, 0, 1920, 1080}) {
        system->add(kMain, {bounds, std::move(modes), current});
    }
};

TEST(DesktopLocalDisplay, NativeSizeBestModeAndScale) {
    struct Case {
        const char* name;
        std::vector<DisplayMode> modes;
        std::optional<std::size_t> current;
        std::int64_t nativeWidth, nativeHeight;
        // Zero can stand for "none" because the handles in the table start at 1.
        std::uint64_t best;  // 0: none
        double scale;        // with a desktop that sets no scale
    };
    const Case cases[] = {
        {"a 2x mode at the native size wins, even listed after the 1x one",
         {mode(1, 1440, 1440, 900), mode(2, 2880, 2880, 1800, true), mode(3, 1440, 2880, 1800)},
         0,
         2880,
         1800,
         3,
         2.0},
        {"a 4K panel with only single-density native modes",
         {mode(1, 3840, 3840, 2160, true), mode(2, 3840, 3840, 2160, false, 30), mode(3, 1920, 1920, 1080)},
         2,
         3840,
         2160,
         1,
         1.0},
        {"native-size modes that are all scaled: no best mode",
         {mode(1, 1920, 2560, 1600, true), mode(2, 1680, 2560, 1600), mode(3, 1280, 1280, 800)},
         2,
         2560,
         1600,
         0,
         1.0},
        {"the first preferred mode names the native size",
         {mode(1, 1280, 1280, 1024), mode(2, 1920, 1920, 1200, true), mode(3, 1600, 1600, 1200, true)},
         0,
         1920,
         1200,
         2,
         1.0},
        {"no preferred mode: the current mode's size, the first mode of that size",
         {mode(1, 2048, 2048, 1536), mode(2, 1920, 1920, 1080, false, 75), mode(3, 1920, 1920, 1080)},
         2,
         1920,
         1080,
         2,
         1.0},
        {"neither preferred nor current: the display's own size",
         {mode(1, 1920, 1920, 1080)},
         std::nullopt,
         1920,
         1080,
         1,
         1.0},
        {"no modes at all", {}, std::nullopt, 1920, 1080, 0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.screen(c.modes, c.current);
        DesktopLocalDisplay display(f.environment());
        EXPECT_EQ(display.nativePixelSize(kMain), (platform::PixelSize{c.nativeWidth, c.nativeHeight}));
        auto best = display.bestMode(kMain);
        EXPECT_EQ(best ? best->handle : 0, c.best);
        auto info = display.mainScreenInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->pixelWidth, c.nativeWidth);
        EXPECT_EQ(info->pixelHeight, c.nativeHeight);
        EXPECT_DOUBLE_EQ(info->scale, c.scale);
    }
}

TEST(DesktopLocalDisplay, DesktopScaleFromQtFactorAndXftDpi) {
    struct Case {
        std::optional<std::string> qt;
        std::optional<double> dpi;
        double scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1}, {std::nullopt, 96, 1},
        {std::nullopt, 192, 2},          {std::nullopt, 120, 1.25},
        {std::nullopt, 100, 1},          {std::nullopt, 144, 1.5},
        {"2", std::nullopt, 2},          {"1.5", 144, 2.25},
        {" 2 ", std::nullopt, 2},        {"abc", 192, 2},
        {"1,5", std::nullopt, 1},        {"0", std::nullopt, 1},
        {"-2", std::nullopt, 1},         {"inf", std::nullopt, 1},
        {"", std::nullopt, 1},           {std::nullopt, 48, 1},
        {"10", std::nullopt, 4},         {std::nullopt, nan, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.qt ? *c.qt : "(unset)") << " / " << (c.dpi ? *c.dpi : -1));
        EXPECT_DOUBLE_EQ(DesktopLocalDisplay::desktopScale(c.qt, c.dpi), c.scale);
    }
}

TEST(DesktopLocalDisplay, DesktopScaleStandsInOnlyWithoutADoubleDensityMode) {
    Fixture f;
    f.system->dpi = 192;
    f.variables["QT_SCALE_FACTOR"] = "1.5";
    f.screen({mode(1, 3840, 3840, 2160, true)}, 0);
    // No 2x mode exists here, so the desktop's settings decide: 1.5 * 192 / 96 = 3.
    EXPECT_DOUBLE_EQ(DesktopLocalDisplay(f.environment()).mainScreenInfo()->scale, 3.0);

    // The mode itself gives 2880 / 1440 = 2, and the 192 dpi must not be multiplied on top, which
    // would make 4.
    Fixture twice;
    twice.system->dpi = 192;
    twice.screen({mode(1, 1440, 2880, 1800, true)}, 0);
    EXPECT_DOUBLE_EQ(DesktopLocalDisplay(twice.environment()).mainScreenInfo()->scale, 2.0);
}

TEST(DesktopLocalDisplay, InfoCarriesRefreshPhysicalSizeAndDecodersOnly) {
    struct Case {
        std::optional<double> currentRate;  // none: no current mode
        double expected;
    };
    // Zero, negative and NaN rates, as well as a missing current mode, fall back to 60; a
    // fractional rate such as 59.94 passes through unrounded.
    for (const auto& c : {Case{75, 75}, Case{59.94, 59.94}, Case{0, 60}, Case{-1, 60}, Case{std::nullopt, 60},
                          Case{std::numeric_limits<double>::quiet_NaN(), 60}}) {
        // -100 marks the missing current mode, since -1 is itself one of the rates tried.
        SCOPED_TRACE(c.currentRate ? *c.currentRate : -100);
        Fixture f;
        f.screen({mode(1, 1920, 1920, 1080, true, c.currentRate.value_or(60))},
                 c.currentRate ? std::optional<std::size_t>(0) : std::nullopt);
        f.system->displays[kMain].physical = {527, 296};
        auto info = DesktopLocalDisplay(f.environment()).mainScreenInfo();
        ASSERT_TRUE(info);
        EXPECT_DOUBLE_EQ(info->refreshRate, c.expected);
        EXPECT_EQ(info->physicalWidthMM, 527);
        EXPECT_EQ(info->physicalHeightMM, 296);
        EXPECT_TRUE(info->hardwareDecodeH264);
        EXPECT_FALSE(info->hardwareDecodeHEVC);
        // The capabilities are the controller's to set.
        EXPECT_FALSE(info->supportsInput || info->supportsRotation || info->supportsLocalCursor ||
                     info->forwardsKeyboard || info->supportsPointerCrossing || info->link);
    }
}

// No display is added to the fake, so there is no screen to describe; restore() without an earlier
// switch must also be harmless.
TEST(DesktopLocalDisplay, NoScreenNoFactsAndNothingToSwitch) {
    Fixture f;
    DesktopLocalDisplay display(f.environment());
    EXPECT_FALSE(display.mainScreenInfo());
    EXPECT_FALSE(display.applyBestMode());
    display.restore();
    EXPECT_TRUE(f.system->configured.empty());
}

// A 1600x1200 panel shown at 1920x1080 (the user's choice), with a second 1600x1200 mode at 60 Hz.
struct SwitchTest : testing::Test {
    Fixture f;
    SwitchTest() {
        f.screen({mode(1, 1600, 1600, 1200, true, 85), mode(2, 1920, 1920, 1080), mode(3, 1600, 1600, 1200)},
                 1);
    }
    // Reports the handle, which in this list is the index plus one: the starting index 1 reads as
    // 2. The display needs a current mode when this is called.
    std::uint64_t current() { return f.system->currentMode(kMain)->handle; }
};

TEST_F(SwitchTest, SwitchesToTheBestModeAndRestoresTheUsersModeOnce) {
    DesktopLocalDisplay display(f.environment());
    EXPECT_TRUE(display.applyBestMode());
    EXPECT_EQ(current(), 1u);
    // A stream restarting asks again: already there, nothing changes, and the mode to go back to stays.
    EXPECT_TRUE(display.applyBestMode());
    // One entry after two calls: the second found the display already in its best mode and
    // configured nothing.
    EXPECT_EQ(f.system->configured.size(), 1u);
    display.restore();
    EXPECT_EQ(current(), 2u);
    display.restore();
    EXPECT_EQ(f.system->configured.size(), 2u) << "a second restore changes nothing";
}

// The mode to return to is saved at the first switch and survives later ones. The display goes
// from 2 to 1, is moved by hand to 3 and then 4, and is switched to 1 again; restore() must yield
// 2, not 4.
TEST_F(SwitchTest, TheModeOfBeforeTheFirstSwitchIsTheOneRestored) {
    f.system->displays[kMain].modes.push_back(mode(4, 1280, 1280, 1024));
    DesktopLocalDisplay display(f.environment());
    ASSERT_TRUE(display.applyBestMode());
    f.system->displays[kMain].current = 2;  // mode 3, of the native size: still counts as best
    EXPECT_TRUE(display.applyBestMode());
    EXPECT_EQ(f.system->configured.size(), 1u);
    f.system->displays[kMain].current = 3;  // mode 4, of another size: the next stream switches again
    EXPECT_TRUE(display.applyBestMode());
    EXPECT_EQ(current(), 1u);
    display.restore();
    EXPECT_EQ(current(), 2u) << "back to the mode the display had before this program touched it";
}

// "Best" is judged by size in pixels and points, not by refresh rate, so 60 Hz mode 3 counts as
// well as 85 Hz mode 1. The inner scope ends before the check so that the destructor's work is
// covered too.
TEST_F(SwitchTest, AlreadyInTheBestModeNothingIsTouched) {
    f.system->displays[kMain].current = 2;  // mode 3: the native mode's pixels and points, another rate
    {
        DesktopLocalDisplay display(f.environment());
        EXPECT_TRUE(display.applyBestMode());
        display.restore();
    }
    EXPECT_TRUE(f.system->configured.empty());
}

TEST_F(SwitchTest, ARefusedSwitchAnswersFalseAndLeavesNothingToRestore) {
    f.system->refuseNextConfigures = 1;
    {
        DesktopLocalDisplay display(f.environment());
        EXPECT_FALSE(display.applyBestMode());
        display.restore();
    }
    // The refused attempt is itself recorded, so one entry means that neither restore() nor the
    // destructor tried to configure anything afterwards.
    EXPECT_EQ(f.system->configured.size(), 1u);
    EXPECT_EQ(current(), 2u);
}

TEST_F(SwitchTest, EveryExitPathRestores) {
    struct Case {
        const char* name;
        // Takes the owning pointer by reference so that an exit path can destroy the display as
        // well as call it.
        std::function<void(std::unique_ptr<DesktopLocalDisplay>&)> exit;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"restore (session end, quit)", [](auto& d) { d->restore(); }, 2},
        {"destruction (the process ends without a restore)", [](auto& d) { d.reset(); }, 2},
        {"restore then destruction",
         [](auto& d) {
             d->restore();
             d.reset();
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fresh;
        fresh.screen(f.system->displays[kMain].modes, 1);
        auto display = std::make_unique<DesktopLocalDisplay>(fresh.environment());
        ASSERT_TRUE(display->applyBestMode());
        c.exit(display);
        EXPECT_EQ(fresh.system->currentMode(kMain)->handle, c.expected);
        // One entry for the switch and one for the way back; the case that restores and then
        // destroys must not add a third.
        EXPECT_EQ(fresh.system->configured.size(), 2u);
    }
}

// restore() acts only while the display is still in the very mode that was set. This is stricter
// than the test for "best": mode 3 has the size of mode 1, yet finding it current counts as
// someone else's choice and is kept.
TEST_F(SwitchTest, ADisplayChangedOrGoneMeanwhileIsLeftAlone) {
    {
        DesktopLocalDisplay display(f.environment());
        ASSERT_TRUE(display.applyBestMode());
        f.system->displays[kMain].current = 2;  // the user picked mode 3 while the stream was shown
        display.restore();
        EXPECT_EQ(current(), 3u);
    }
    // Checked after the scope closes, so the destructor has left the user's mode alone as well.
    EXPECT_EQ(f.system->configured.size(), 1u);

    Fixture gone;
    gone.screen(f.system->displays[kMain].modes, 1);
    DesktopLocalDisplay display(gone.environment());
    ASSERT_TRUE(display.applyBestMode());
    // With no current mode there is nothing to compare with the mode that was set, so restore()
    // must not configure the display; the single entry below is the original switch.
    gone.system->displays[kMain].current.reset();  // switched off
    display.restore();
    EXPECT_EQ(gone.system->configured.size(), 1u);
}

}  // namespace
}  // namespace lumi::receiver
