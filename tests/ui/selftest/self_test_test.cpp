/*
 * Runs the self-test against a simulated clock and a recording stage, so that a sequence of
 * fifteen seconds is checked without waiting. SelfTest leaves two traces: events in the probe, and
 * calls on the stage, which RecordingStage writes to a StageLog with their times. Tests start it
 * through run(), move time with loop->advance() and then compare both traces. Completions are
 * recorded as seconds since the fixture was built.
 */
#include "ui/selftest/self_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/probe/probe.h"
#include "platform/queue/test_loop.h"

namespace lumi::ui {
namespace {

using namespace std::chrono_literals;

// Records what the self-test asks of the screen, with the loop's time of each call.
struct StageLog {
    // The display starts at x = 1920 and the saved pointer lies outside it, so a forgotten display
    // offset or a missing restore changes the recorded positions.
    std::optional<StageRect> bounds = StageRect{1920, 0, 1000, 500};
    std::optional<StagePoint> pointer = StagePoint{300, 200};
    std::vector<std::pair<double, StagePoint>> warps;
    std::vector<std::pair<double, StageRect>> shows;
    std::vector<double> hides;
    int frames = 0;
};

class RecordingStage final : public SelfTestStage {
  public:
    RecordingStage(StageLog& log, const platform::Clock& clock) : log_(log), clock_(clock) {}
    std::optional<StageRect> displayBounds(std::uint32_t id) override {
        // Only display 7 exists; another id plays the missing screen.
        return id == 7 ? log_.bounds : std::nullopt;
    }
    std::optional<StagePoint> pointer() override { return log_.pointer; }
    void warp(StagePoint p) override { log_.warps.emplace_back(clock_.nowSeconds(), p); }
    void showPattern(StageRect display, StageRect frame) override {
        EXPECT_EQ(display, *log_.bounds);
        log_.shows.emplace_back(clock_.nowSeconds(), frame);
    }
    void nextPatternFrame() override { ++log_.frames; }
    void hidePattern() override { log_.hides.push_back(clock_.nowSeconds()); }

  private:
    StageLog& log_;
    const platform::Clock& clock_;
};

class SelfTestTest : public ::testing::Test {
  protected:
    // The probe and the stage read the loop's own clock, so event times and call times move
    // together, and only when the loop is advanced.
    SelfTestTest() : probe(&loop->clock()) {
        selfTest = std::make_unique<SelfTest>(loop, loop->clock(), probe,
                                              std::make_unique<RecordingStage>(log, loop->clock()));
        origin = loop->clock().nowSeconds();
    }
    // Starts the self-test from within the loop, then drains what is due without moving time on.
    // completions may be null when a test doesn't care; otherwise it must outlive the run, as the
    // callback keeps the pointer.
    void run(std::uint32_t display, std::vector<double>* completions) {
        loop->async([this, display, completions] {
            selfTest->run(display, [this, completions] {
                if (completions) completions->push_back(loop->clock().nowSeconds() - origin);
            });
        });
        loop->runUntilIdle();
    }
    std::vector<core::Probe::Event> selftestEvents() {
        std::vector<core::Probe::Event> out;
        for (auto& e : probe.snapshot().events)
            if (e.cat == "selftest") out.push_back(e);
        return out;
    }
    // Gives an empty string both when the event has no text values and when the key is absent.
    std::string text(const core::Probe::Event& e, const char* key) {
        return e.s && e.s->count(key) ? e.s->at(key) : "";
    }

    // Declaration order matters: the loop must exist before the probe takes its clock. The
    // self-test comes after the log and the probe, so it is destroyed first; going away during a
    // run still calls hidePattern(), which writes to the log.
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    core::Probe probe;
    StageLog log;
    std::unique_ptr<SelfTest> selfTest;
    double origin = 0;
};

TEST_F(SelfTestTest, PhasesComeInOrderAtTheirTimesAndTheCompletionTwoSecondsAfterTheEnd) {
    std::vector<double> completions;
    run(7, &completions);
    EXPECT_TRUE(selfTest->isRunning());
    // 12.9 s and then 13.1 s bracket the end at 13 s. The completion is still missing at that
    // point because it comes two seconds later.
    loop->advance(12900ms);
    EXPECT_TRUE(selfTest->isRunning());
    loop->advance(200ms);
    EXPECT_FALSE(selfTest->isRunning());
    EXPECT_TRUE(completions.empty());
    loop->advance(10s);

    // Phase events share one name, so they are listed by their "name" text. Pointer events are
    // left out; the sweep has its own test.
    std::vector<std::pair<std::string, double>> marks;
    for (const auto& e : selftestEvents())
        if (e.name != "pointer") marks.emplace_back(e.name == "phase" ? text(e, "name") : e.name, e.t);
    const std::vector<std::pair<std::string, double>> expected = {
        {"begin", 0}, {"mire", 0}, {"pointeur", 6}, {"repos", 10}, {"end", 13}};
    ASSERT_EQ(marks.size(), expected.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].first, expected[i].first);
        EXPECT_NEAR(marks[i].second, expected[i].second, 1e-6) << marks[i].first;
    }
    EXPECT_EQ(selftestEvents().front().v->at("displayID"), 7);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_NEAR(completions[0], 15, 1e-6);

    // The pattern covers the centred 80 % for 6 s and changes at 60 Hz; the pointer ends where it was.
    ASSERT_EQ(log.shows.size(), 1u);
    // 80 % of 1000 × 500 is 800 × 400, which leaves margins of 100 and 50: x = 1920 + 100 and y =
    // 0 + 50.
    EXPECT_EQ(log.shows[0].second, (StageRect{2020, 50, 800, 400}));
    ASSERT_EQ(log.hides.size(), 1u);
    EXPECT_NEAR(log.hides[0] - origin, 6, 1e-6);
    // 6 s at 60 Hz is 360 frames; the tolerance covers a tick falling on the boundary.
    EXPECT_NEAR(log.frames, 360, 1);
    ASSERT_FALSE(log.warps.empty());
    EXPECT_EQ(log.warps.back().second, (StagePoint{300, 200}));
    EXPECT_NEAR(log.warps.back().first - origin, 10, 1e-6);
}

TEST_F(SelfTestTest, SweepGoesDownTheMiddleThenAcrossWithAboutTenEventsASecond) {
    run(7, nullptr);
    loop->advance(16s);
    std::vector<core::Probe::Event> pointer;
    for (auto& e : selftestEvents())
        if (e.name == "pointer") pointer.push_back(e);
    // Over the 4 s sweep, an event every 0.1 s gives about 40, and one every seventh 60 Hz tick
    // gives about 34. The range allows for events landing on ticks.
    ASSERT_GE(pointer.size(), 34u);
    ASSERT_LE(pointer.size(), 41u);
    double lastX = 0, lastY = 0;
    bool across = false;
    for (const auto& e : pointer) {
        const double nx = e.v->at("nx"), ny = e.v->at("ny");
        EXPECT_GE(e.t, 6 - 1e-9);
        EXPECT_LT(e.t, 10);
        // Events count as the downward leg until the first one that leaves the middle column or
        // moves up. The flag then stays set, because the second leg crosses nx = 0.5 too and must
        // not be taken for the first.
        if (!across && nx == 0.5 && ny >= lastY) {
            lastY = ny;
            continue;
        }
        across = true;
        EXPECT_EQ(ny, 0.5);
        EXPECT_GE(nx, lastX);
        lastX = nx;
    }
    EXPECT_DOUBLE_EQ(pointer.front().v->at("ny"), 0.1);
    EXPECT_GT(lastY, 0.85);
    EXPECT_GT(lastX, 0.85);
    EXPECT_LE(lastX, 0.9);

    // 60 warps a second in display coordinates; the first one at the top of the middle column.
    ASSERT_GE(log.warps.size(), 240u);
    // The first fraction is (0.5, 0.1), so x is 1920 + 0.5 × 1000 and y is 0.1 × 500.
    EXPECT_EQ(log.warps.front().second, (StagePoint{1920 + 500, 50}));
}

TEST_F(SelfTestTest, SweepFractionsAtTheLegsEnds) {
    struct Case {
        double t;
        StagePoint f;
    } cases[] = {{0, {0.5, 0.1}}, {0.25, {0.5, 0.5}}, {0.5, {0.1, 0.5}}, {0.75, {0.5, 0.5}}};
    // Each half of the time covers one leg from 0.1 to 0.9, so t = 0.25 is halfway down: 0.1 + 0.8
    // × 0.5 = 0.5. At exactly 0.5 the second leg has begun, and the pointer jumps from the bottom
    // to the left.
    for (const auto& c : cases) {
        const StagePoint f = SelfTest::sweepFraction(c.t);
        EXPECT_DOUBLE_EQ(f.x, c.f.x) << c.t;
        EXPECT_DOUBLE_EQ(f.y, c.f.y) << c.t;
    }
    EXPECT_NEAR(SelfTest::sweepFraction(0.4999999).y, 0.9, 1e-6);
    EXPECT_NEAR(SelfTest::sweepFraction(0.9999999).x, 0.9, 1e-6);
}

TEST_F(SelfTestTest, MissingScreenRecordsTheErrorAndCompletesAtOnce) {
    std::vector<double> completions;
    run(8, &completions);
    EXPECT_FALSE(selfTest->isRunning());
    ASSERT_EQ(completions.size(), 1u);
    // Exactly 0: the completion runs in the same drain as the call, without the two-second delay
    // of a full run.
    EXPECT_EQ(completions[0], 0);
    const auto events = selftestEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "error");
    EXPECT_EQ(text(events[0], "reason"), "\u00e9cran \u00e9tendu introuvable");
    EXPECT_TRUE(log.shows.empty());
    // A failed start must not leave a timer that would act later.
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST_F(SelfTestTest, ASecondCallWhileRunningIsIgnoredAndItsCompletionNeverRuns) {
    std::vector<double> first, second;
    run(7, &first);
    loop->advance(5s);
    run(7, &second);
    loop->advance(30s);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    int begins = 0;
    for (const auto& e : selftestEvents()) begins += e.name == "begin";
    EXPECT_EQ(begins, 1);
}

TEST_F(SelfTestTest, AnEarlierRunsCompletionDoesNotFireDuringTheNextRun) {
    std::vector<double> first, second;
    run(7, &first);
    // The second run starts at 14 s, inside the gap between the end at 13 s and the completion due
    // at 15 s. It must cancel that completion and deliver its own at 14 + 13 + 2 = 29 s.
    loop->advance(14s);  // ended, its completion still due at 15 s
    ASSERT_FALSE(selfTest->isRunning());
    run(7, &second);
    loop->advance(14s);
    EXPECT_TRUE(first.empty());
    loop->advance(2s);
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(second[0], 29, 1e-6);
    EXPECT_EQ(log.shows.size(), 2u);
}

TEST_F(SelfTestTest, WithoutASavedPointerItStaysWhereTheSweepLeftIt) {
    log.pointer.reset();
    run(7, nullptr);
    loop->advance(16s);
    ASSERT_FALSE(log.warps.empty());
    const StagePoint last = log.warps.back().second;
    // With nothing to restore, the last warp is the sweep's last step: y at half of 500, and x
    // just short of, or at, 1920 + 0.9 × 1000.
    EXPECT_EQ(last.y, 250);
    EXPECT_GT(last.x, 1920 + 850);
    EXPECT_LE(last.x, 1920 + 900);
}

TEST_F(SelfTestTest, GoingAwayMidRunClosesThePatternAndLeavesNoStepBehind) {
    std::vector<double> completions;
    run(7, &completions);
    loop->advance(2s);
    // Destroyed while the pattern is up and steps are pending. The loop then runs well past the
    // normal end, where a leftover step would act on a destroyed object.
    selfTest.reset();
    EXPECT_EQ(log.hides.size(), 1u);
    loop->advance(20s);
    EXPECT_TRUE(completions.empty());
}

}  // namespace
}  // namespace lumi::ui
