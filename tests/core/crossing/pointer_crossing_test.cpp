/*
 * Checks how the pointer passes between this screen and the other machine. In absolute mode a push
 * against an edge becomes a numbered relative motion; a host report that acknowledges it either
 * holds the push or, with the pointer outside the picture, switches to remote mode. In remote
 * mode, reports and the moves still in flight decide when the pointer comes back, while a watchdog
 * or a loss of focus ends the mode without such a report. The fixture drives all this from one
 * manual time value and logs the effects in order, since the order of detaching, hiding and
 * warping is part of what is checked.
 */
#include "core/crossing/pointer_crossing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lumi::core {
namespace {

using PC = PointerCrossing;
// The edge value given to move() for a push to the right; PC::notPushing is given when there is no
// push.
constexpr int kRight = 1;

// A crossing on a manual clock whose effects are written down as lines.
struct Crossing : ::testing::Test {
    double now = 10.0;
    std::vector<std::string> effects;
    std::vector<PC::PushReport> reports;
    // Declared after the clock value and the logs, so what its callbacks touch is built before it
    // and destroyed after it.
    PC crossing{PC::Effects{
                    .associateMouse = [this](bool on) { effects.push_back(on ? "associate" : "detach"); },
                    .hideCursor = [this](bool hide) { effects.push_back(hide ? "hide" : "show"); },
                    .warp =
                        [this](Point p) {
                            // std::to_string prints six decimals, which gives lines that can be
                            // compared exactly despite tiny rounding differences in the
                            // coordinates.
                            effects.push_back("warp " + std::to_string(p.x) + " " + std::to_string(p.y));
                        },
                    .modeChanged =
                        [this](PC::Mode m, std::string_view why) {
                            effects.push_back(std::string(PC::rawValue(m)) + " " + std::string(why));
                        },
                    .pushEnded = [this](const PC::PushReport& r) { reports.push_back(r); },
                },
                [this] { return now; }};

    // A push needs both switches on: without focus, move() answers Absolute even at the edge.
    // Neither call logs an effect here, so the tests start with an empty list.
    void SetUp() override {
        crossing.setEnabled(true);
        crossing.setFocused(true);
    }

    // The motion is divided by the picture size: 4 on a width of 800 gives 0.005.
    PC::Motion pushRight(double dx = 4) { return crossing.move(kRight, dx, 0, 800, 600, now); }

    // Pushes right and crosses at 10.25.
    void cross() {
        // The number is read from the motion rather than assumed to be 1, because some tests cross
        // a second time, when the count has moved on.
        const auto seq = std::get<PC::Relative>(pushRight()).seq;
        now = 10.25;
        crossing.hostReport(1.2, 0.5, false, seq);
        ASSERT_EQ(crossing.mode(), PC::Mode::remote);
    }
};

TEST_F(Crossing, APushThatCrosses) {
    EXPECT_EQ(pushRight(), PC::Motion(PC::Relative{0.005, 0, 1}));
    EXPECT_TRUE(crossing.isPushPending());
    // With no delay measured yet the timeout is 0.5 s, counted from the push at 10.0.
    EXPECT_DOUBLE_EQ(*crossing.pushDeadline(), 10.5);
    now = 10.03;
    // Positions are fractions of the picture, so 1.2 lies beyond its right edge. The report
    // acknowledges move 1, which ties it to this push.
    crossing.hostReport(1.2, 0.5, false, 1);
    EXPECT_NEAR(*crossing.answerDelay(), 0.03, 1e-9);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PC::PushOutcome::crossed);
    EXPECT_EQ(reports[0].side, PointerEdge::Side::right);
    EXPECT_EQ(reports[0].distance, 4);
    EXPECT_EQ(reports[0].moves, 1);
    EXPECT_NEAR(reports[0].duration, 0.03, 1e-9);
    EXPECT_FALSE(reports[0].late);
    EXPECT_EQ(crossing.mode(), PC::Mode::remote);
    EXPECT_EQ(effects, (std::vector<std::string>{"detach", "hide", "remote outside"}));
}

TEST_F(Crossing, AHeldPushCanStillCrossLate) {
    pushRight();
    now = 10.03;
    // 0.999 is still on the picture: the host saw the push but the pointer stayed, so the push is
    // held and no longer pending.
    crossing.hostReport(0.999, 0.5, true, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PC::PushOutcome::held);
    EXPECT_FALSE(crossing.isPushPending());
    now = 10.60;
    // The held push lingers and can still cross. Its duration runs from the first move at 10.0,
    // hence 0.60, and it is marked late because a held report came first.
    crossing.hostReport(1.1, 0.5, false, 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].outcome, PC::PushOutcome::crossed);
    EXPECT_NEAR(reports[1].duration, 0.60, 1e-9);
    EXPECT_TRUE(reports[1].late);
    EXPECT_EQ(crossing.mode(), PC::Mode::remote);
}

TEST_F(Crossing, LingeringEndsWithANonPushingMotionOrAfterOneSecond) {
    pushRight();
    now = 10.03;
    crossing.hostReport(0.999, 0.5, true, 1);
    // A motion that doesn't push ends the lingering, so the outside report below finds no push to
    // complete. It uses no sequence number either: the next push gets 2.
    EXPECT_EQ(crossing.move(PC::notPushing, 1, 0, 800, 600, now), PC::Motion(PC::Absolute{}));
    crossing.hostReport(1.1, 0.5, false, 1);
    EXPECT_EQ(crossing.mode(), PC::Mode::absolute);

    // A new push while lingering continues the old one: same first sequence number, distance and moves.
    pushRight(4);  // seq 2
    now = 10.1;
    crossing.hostReport(0.999, 0.5, true, 2);  // held
    pushRight(6);                              // seq 3, continues
    now = 10.2;
    crossing.hostReport(1.1, 0.5, false, 2);  // ack ≥ the push's first seq
    ASSERT_EQ(reports.back().outcome, PC::PushOutcome::crossed);
    // Both moves count as one push: 4 + 6 = 10, in 2 moves.
    EXPECT_EQ(reports.back().distance, 10);
    EXPECT_EQ(reports.back().moves, 2);
}

TEST_F(Crossing, UnansweredPushes) {
    pushRight();
    now = 10.5;
    crossing.tick();
    EXPECT_TRUE(reports.empty());  // the deadline itself is not past
    now = 10.51;
    crossing.tick();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PC::PushOutcome::unanswered);
}

TEST(PointerCrossing, AnswerTimeoutFollowsTheAnswerDelay) {
    struct Case {
        std::optional<double> delay;
        double timeout;
    };
    // The timeout is not simply the delay plus 0.5: a delay of 0.1 still gives 0.5, the same as no
    // measurement, while 0.4 gives 0.9 and 1.0 gives 1.5.
    for (auto c : {Case{std::nullopt, 0.5}, Case{0.1, 0.5}, Case{0.4, 0.9}, Case{1.0, 1.5}}) {
        double now = 10;
        PC crossing({}, [&] { return now; });
        crossing.setEnabled(true);
        crossing.setFocused(true);
        if (c.delay) {
            crossing.move(kRight, 4, 0, 800, 600, now);
            now += *c.delay;
            // A report inside the picture measures the delay without changing the mode. The first
            // measurement is taken whole, not averaged.
            crossing.hostReport(0.5, 0.5, true, 1);
        }
        EXPECT_NEAR(crossing.answerTimeout(), c.timeout, 1e-9);
    }
}

TEST_F(Crossing, OneAcknowledgementSamplesOnlyTheNewestMove) {
    cross();  // remote from here on; answer delay 0.25
    now = 11.00;
    crossing.move(PC::notPushing, 1, 0, 800, 600, now);  // seq 2
    now = 11.01;
    crossing.move(PC::notPushing, 1, 0, 800, 600, now);  // seq 3
    now = 11.02;
    crossing.move(PC::notPushing, 1, 0, 800, 600, now);  // seq 4
    now = 11.04;
    crossing.hostReport(1.5, 0.5, false, 4);
    // Only move 4 is measured: 11.04 - 11.02 = 0.02. It weighs one fifth against the earlier 0.25,
    // giving 0.204. The acknowledgement also clears moves 2 and 3, so nothing is left waiting.
    EXPECT_NEAR(*crossing.answerDelay(), 0.2 * 0.02 + 0.8 * 0.25, 1e-9);
    EXPECT_EQ(crossing.unacknowledgedCount(), 0u);
}

TEST_F(Crossing, WatchdogAtTwoSeconds) {
    cross();
    effects.clear();
    // The last report came at 10.25 in cross(), so the limit is reached here and passed only at
    // 12.26.
    now = 12.25;
    crossing.tick();
    EXPECT_EQ(crossing.mode(), PC::Mode::remote);  // exactly 2.0 s: stays
    now = 12.26;
    crossing.tick();
    EXPECT_EQ(crossing.mode(), PC::Mode::absolute);
    EXPECT_EQ(crossing.lastExit(), PC::Exit::watchdog);
    EXPECT_EQ(effects, (std::vector<std::string>{"associate", "show", "absolute watchdog"}));
}

TEST_F(Crossing, ReturnWarpsToThePredictedPosition) {
    cross();
    crossing.move(PC::notPushing, -80, 60, 800, 600, now);  // seq 2: (-0.1, 0.1) not yet applied
    effects.clear();
    // Move 2 is not acknowledged, so it is added to the reported position: 0.95 - 0.1 = 0.85 and
    // 0.3 + 0.1 = 0.4. The cursor is warped there before it is tied to the mouse and shown again.
    crossing.hostReport(0.95, 0.3, true, 1);
    EXPECT_EQ(crossing.mode(), PC::Mode::absolute);
    EXPECT_EQ(effects,
              (std::vector<std::string>{"warp 0.850000 0.400000", "associate", "show", "absolute inside"}));

    // A report without ack takes the position as it is; a predicted position off the picture stays remote.
    cross();
    crossing.move(PC::notPushing, 400, 0, 800, 600, now);  // +0.5
    // The report says inside, but the move in flight predicts 0.9 + 0.5 = 1.4, off the picture.
    // Returning now would pull back a pointer that is on its way out.
    crossing.hostReport(0.9, 0.5, true, 3);                // seq 4 still in flight
    EXPECT_EQ(crossing.mode(), PC::Mode::remote);
    crossing.hostReport(0.9, 0.5, true, std::nullopt);
    EXPECT_EQ(crossing.mode(), PC::Mode::absolute);
}

TEST_F(Crossing, NonFiniteReportsAreIgnored) {
    cross();
    now = 11.5;
    crossing.hostReport(NAN, 0.5, true, 1);
    crossing.hostReport(0.5, INFINITY, true, 1);
    // Had the ignored reports at 11.5 fed the watchdog, only 0.76 s would have passed and the mode
    // would still be remote.
    now = 12.26;  // 2.01 s after the last real report
    crossing.tick();
    EXPECT_EQ(crossing.lastExit(), PC::Exit::watchdog);
}

TEST_F(Crossing, ZeroAndNonFiniteMotionsUseNoSequenceNumber) {
    EXPECT_EQ(crossing.move(kRight, 0, 0, 800, 600, now), PC::Motion(PC::None{}));
    EXPECT_EQ(crossing.move(kRight, NAN, 0, 800, 600, now), PC::Motion(PC::None{}));
    // Still number 1: the two dropped motions took none.
    EXPECT_EQ(pushRight(), PC::Motion(PC::Relative{0.005, 0, 1}));
}

TEST_F(Crossing, At512UnacknowledgedMovesTheOldestGo) {
    cross();
    // These are moves 2 to 601, of which 90 to 601 are kept. The report below acknowledges only
    // move 1, so it removes none of them.
    for (int i = 0; i < 600; ++i) crossing.move(PC::notPushing, 8, 0, 800, 600, now);  // 0.01 each
    EXPECT_EQ(crossing.unacknowledgedCount(), 512u);
    effects.clear();
    // From -5.0 the 512 moves in flight (5.12) predict 0.12: on the picture.
    crossing.hostReport(-5.0, 0.5, true, 1);
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), "warp 0.120000 0.500000");
}

TEST_F(Crossing, DisablingAndFocus) {
    // Disabling ties the mouse again even though no crossing is under way, and the focus set
    // earlier survives it: cross() works below without setting it again.
    crossing.setEnabled(false);  // in absolute mode: re-tie, no mode report
    EXPECT_EQ(effects, (std::vector<std::string>{"associate"}));
    crossing.setEnabled(true);
    cross();
    effects.clear();
    // Losing focus ends remote mode without a warp, as no report gives a position to return to.
    crossing.setFocused(false);
    EXPECT_EQ(crossing.lastExit(), PC::Exit::focus);
    EXPECT_EQ(effects, (std::vector<std::string>{"associate", "show", "absolute focus"}));
    EXPECT_EQ(crossing.move(kRight, 4, 0, 800, 600, now), PC::Motion(PC::Absolute{}));
}

TEST_F(Crossing, LateEventsAroundTheReturn) {
    cross();
    now = 11.0;
    crossing.hostReport(0.5, 0.5, true, 1);  // back at 11.0
    // Remote mode lasted from 10.25 to 11.0. An event stamped 10.5 belongs to that stretch even if
    // it arrives after the return, so it is captured and its motion dropped. Stamps from before
    // the crossing are left alone.
    EXPECT_TRUE(crossing.shouldCapture(10.5));
    EXPECT_EQ(crossing.move(kRight, 4, 0, 800, 600, 10.5), PC::Motion(PC::None{}));
    EXPECT_FALSE(crossing.shouldCapture(9.5));
    EXPECT_FALSE(crossing.shouldCapture(0));
}

}  // namespace
}  // namespace lumi::core
