/*
 * Checks how DisplayModes chooses, applies and waits for a display mode, against a fake display
 * system and a fake run loop instead of real hardware. Tests fill display 5 with a mode list, call
 * select, apply or waitOnline, then read back which configure requests reached the system and how
 * many loop slices passed. The modes object shares both fakes with the fixture, so a test can
 * change the display while a wait is running through the loop's onSlice hook. Time comes from the
 * fake loop, whose clock keeps running within a test, so durations are measured as differences.
 */
#include "host/display/display_modes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/probe/probe.h"
#include "fakes/fake_display_system.h"
#include "fakes/fake_run_loop.h"
#include "support/log_capture.h"

namespace lumi::host {
namespace {

using test::FakeDisplaySystem;
constexpr platform::DisplayId kId = 5;

struct DisplayModesTest : ::testing::Test {
    std::shared_ptr<FakeDisplaySystem> system = std::make_shared<FakeDisplaySystem>();
    std::shared_ptr<test::FakeRunLoop> loop = std::make_shared<test::FakeRunLoop>();
    DisplayModes modes{system, loop};

    // The value of current is an index into list, not a mode handle, and nullopt leaves the
    // display without a current mode. Calling show again replaces the previous list for the same
    // id, which the looping tests rely on.
    void show(std::vector<platform::DisplayMode> list, std::optional<std::size_t> current = std::nullopt) {
        system->add(kId, {{0, 0, 1920, 1080}, std::move(list), current});
    }
};

// A mode must match both pixel width and height to be a candidate, and point width only ranks the
// candidates. Without a candidate the area in pixels decides: 2560x1440 and 1440x2560 both have
// 3686400 pixels, so the one listed first, handle 2, beats 1920x1080.
TEST_F(DisplayModesTest, SelectPicksByPixelSizeThenPointWidthElseLargestArea) {
    struct Case {
        const char* what;
        std::vector<platform::DisplayMode> list;
        std::optional<std::size_t> current;
        std::int64_t px, py, pt;
        bool result;
        std::optional<std::uint64_t> configured;  // handle switched to, none when nothing was configured
    };
    // Argument order is handle, point width, point height, pixel width, pixel height. The "already
    // current" case passes index 1, so handle 2 with 2000x999 pixels is in force; its pixel width
    // and point width match the wanted 2000 and 1000, and no switch is sent although handle 1
    // matches exactly.
    auto m = [](std::uint64_t h, std::int64_t w, std::int64_t ht, std::int64_t pw, std::int64_t ph) {
        return FakeDisplaySystem::mode(h, w, ht, pw, ph);
    };
    const std::vector<Case> cases = {
        {"point width decides among equal pixel sizes",
         {m(1, 1000, 500, 2000, 1000), m(2, 1500, 750, 2000, 1000), m(3, 2000, 1000, 2000, 1000)},
         std::nullopt,
         2000,
         1000,
         1500,
         true,
         2},
        {"no candidate has the point width: the first candidate",
         {m(9, 800, 600, 800, 600), m(1, 1000, 500, 2000, 1000), m(2, 1200, 600, 2000, 1000)},
         std::nullopt,
         2000,
         1000,
         1500,
         true,
         1},
        {"no pixel match: largest area, earlier on a tie",
         {m(1, 1920, 1080, 1920, 1080), m(2, 2560, 1440, 2560, 1440), m(3, 1440, 2560, 1440, 2560)},
         std::nullopt,
         3000,
         2000,
         3000,
         true,
         2},
        {"already current (pixel height not compared)",
         {m(1, 1000, 500, 2000, 1000), m(2, 1000, 500, 2000, 999)},
         1,
         2000,
         1000,
         1000,
         true,
         std::nullopt},
        {"empty list", {}, std::nullopt, 2000, 1000, 1000, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fake system, so the requests recorded for the previous case have to
        // go before counting.
        system->configured.clear();
        show(c.list, c.current);
        EXPECT_EQ(modes.select(kId, c.px, c.py, c.pt), c.result);
        if (c.configured) {
            // The size is asserted, not just expected, because the next line indexes the first
            // element.
            ASSERT_EQ(system->configured.size(), 1u);
            EXPECT_EQ(system->configured[0].second.handle, *c.configured);
        } else {
            EXPECT_TRUE(system->configured.empty());
        }
    }
}

TEST_F(DisplayModesTest, SelectAnswersFalseWhenTheSystemRefuses) {
    show({FakeDisplaySystem::mode(1, 800, 600, 800, 600)});
    // The offered mode matches exactly, so only the system's refusal can turn the answer to false.
    system->refuseNextConfigures = 1;
    EXPECT_FALSE(modes.select(kId, 800, 600, 800));
}

TEST_F(DisplayModesTest, ApplyInForceAnswersAtOnceWithoutLogging) {
    test::LogCapture log(platform::Log::display());
    show({FakeDisplaySystem::mode(1, 1512, 982, 3024, 1964)}, 0);
    EXPECT_TRUE(modes.apply(kId, 3024, 1964, 1512, 3.0));
    EXPECT_TRUE(system->configured.empty());
    // No slice means that apply checks the mode in force before it waits at all.
    EXPECT_EQ(loop->slices, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DisplayModesTest, ApplyRetriesEachSliceAndLogsTheAttemptCount) {
    test::LogCapture log(platform::Log::display());
    show({FakeDisplaySystem::mode(1, 800, 600, 800, 600), FakeDisplaySystem::mode(2, 1512, 982, 3024, 1964)},
         0);
    system->ignoreNextConfigures = 1;  // the first switch does not take
    EXPECT_TRUE(modes.apply(kId, 3024, 1964, 1512, 3.0));
    // The ignored request is still recorded, so two entries stand for two attempts, with one slice
    // of waiting between them.
    EXPECT_EQ(system->configured.size(), 2u);
    EXPECT_EQ(loop->slices, 1);
    EXPECT_TRUE(log.contains("display 5: mode applied after 2 attempts"));
}

TEST_F(DisplayModesTest, ApplyWaitsForAModeOfferedLater) {
    show({FakeDisplaySystem::mode(1, 800, 600, 800, 600)}, 0);
    // The mode appears during the fourth slice. The mode must be noticed right after that slice,
    // or the slice count would exceed 4.
    loop->onSlice = [&](int slice) {
        if (slice == 4)
            system->displays[kId].modes.push_back(FakeDisplaySystem::mode(2, 1280, 800, 1280, 800));
    };
    EXPECT_TRUE(modes.apply(kId, 1280, 800, 1280, 3.0));
    EXPECT_EQ(loop->slices, 4);
    EXPECT_EQ(system->configured.size(), 1u);  // nothing is selected while the mode is not offered
}

// Handle 1 has the wanted pixels but 1512 points instead of 1400, so the wanted mode never counts
// as offered and apply waits out its 3 seconds. Its last select then settles for handle 1 by pixel
// size, which is why apply answers true while isApplied stays false.
TEST_F(DisplayModesTest, ApplyTimeoutReportsWhatWasOffered) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        // A new capture for each round keeps the first round's log line from satisfying the second
        // round's check.
        test::LogCapture log(platform::Log::display());
        system->configured.clear();
        show({FakeDisplaySystem::mode(1, 1512, 982, 3024, 1964),
              FakeDisplaySystem::mode(2, 1920, 1080, 1920, 1080)},
             1);
        if (debug)
            setenv("LUMITRAVEX_DEBUG_MODES", "", 1);
        else
            unsetenv("LUMITRAVEX_DEBUG_MODES");
        const double start = loop->now();
        ::testing::internal::CaptureStdout();
        // The answer is the final select's: it switched to the closest mode, not the wanted one.
        const bool answer = modes.apply(kId, 3024, 1964, 1400, 3.0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The environment belongs to the whole process, so the variable is removed before any
        // assertion can end the test early.
        unsetenv("LUMITRAVEX_DEBUG_MODES");
        EXPECT_TRUE(answer);
        EXPECT_FALSE(modes.isApplied(kId, 3024, 1964, 1400));

        EXPECT_GE(loop->now() - start, 3.0);
        EXPECT_EQ(system->configured.size(), 1u);  // only the final select; it picks the pixel match
        EXPECT_EQ(system->configured[0].second.handle, 1u);
        const std::string offered = "1512x982@3024x1964 1920x1080@1920x1080";
        EXPECT_TRUE(
            log.contains("display 5: 3024x1964 px @ 1400 pt not applied in time; offered: " + offered));
        EXPECT_EQ(out, debug ? "[modes] 5 wanted 3024x1964@1400pt offered: " + offered + "\n" : "");

        auto events = core::Probe::shared().snapshot().events;
        // The probe is shared and still holds events from earlier work, including the first
        // round's timeout, so the search runs from the newest event backwards.
        auto it = std::find_if(events.rbegin(), events.rend(),
                               [](const auto& e) { return e.cat == "display" && e.name == "modeTimeout"; });
        ASSERT_NE(it, events.rend());
        EXPECT_EQ(it->v, (core::Probe::Values{{"px", 3024}, {"py", 1964}, {"pt", 1400}}));
        EXPECT_EQ(it->s, (core::Probe::Texts{{"offered", offered}}));
    }
}

TEST_F(DisplayModesTest, WaitOnlineGivesUpAfterTheTimeout) {
    show({});
    system->displays[kId].online = false;
    const double start = loop->now();
    EXPECT_FALSE(modes.waitOnline(kId, 8.0));
    EXPECT_GE(loop->now() - start, 8.0);
    // The count restarts so that slice 10 is the tenth slice of the second wait, not of the first
    // one that timed out.
    loop->slices = 0;
    loop->onSlice = [&](int slice) {
        if (slice == 10) system->displays[kId].online = true;
    };
    EXPECT_TRUE(modes.waitOnline(kId, 8.0));
    EXPECT_EQ(loop->slices, 10);
}

// With no current mode the size comes from the display's bounds, 1920x1080 as set by show. Once
// mode 0 is current its pixels count, 1600x1200, not its 800x600 points.
TEST_F(DisplayModesTest, CurrentPixelSizeFallsBackToTheDisplaySize) {
    show({FakeDisplaySystem::mode(1, 800, 600, 1600, 1200)});
    EXPECT_EQ(modes.currentPixelSize(kId), (platform::PixelSize{1920, 1080}));
    system->displays[kId].current = 0;
    EXPECT_EQ(modes.currentPixelSize(kId), (platform::PixelSize{1600, 1200}));
    EXPECT_EQ(DisplayModes::describe(system->displays[kId].modes[0]), "800x600@1600x1200");
}

}  // namespace
}  // namespace lumi::host
