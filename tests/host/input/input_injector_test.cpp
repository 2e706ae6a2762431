/*
 * Drives InputInjector with received input events and checks what a fake poster was asked to post,
 * which counters moved and what the injected callback saw. Events go in through inject(), wait on
 * a hand-driven loop and take effect when that loop is drained, so a test decides which events are
 * queued together. The fixture's environment lambdas read its cursor, trust and time members at
 * call time; a test steers the injector by changing those members between runs. Posting and the
 * callback are checked separately, because an event can pass through the queue without leading to
 * a post.
 */
#include "host/input/input_injector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/probe/probe.h"
#include "fakes/fake_input_poster.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using Kind = core::InputEvent::Kind;
using test::FakeInputPoster;

// Leaves `relative` unset, which the injector treats as an absolute position: x and y are
// fractions of the streamed display.
core::InputEvent pointer(Kind kind, double x, double y) {
    core::InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

// Carries no position, so a button event built here takes effect where the injector believes the
// cursor to be.
core::InputEvent relative(Kind kind) {
    core::InputEvent e;
    e.kind = kind;
    e.relative = true;
    return e;
}

struct Injected {
    core::InputEvent event;
    std::uint64_t queuedAt;
    std::int64_t merged;
};

struct InjectorTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>("lumitravex.input");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    // The lambda reads `now` when called, not here, so it may be created before `now` is
    // initialised below.
    std::shared_ptr<MoveAcknowledgement> ack = std::make_shared<MoveAcknowledgement>([this] { return now; });
    double now = 100;
    bool trusted = true;
    int trustQueries = 0;
    std::optional<core::Point> cursor;
    // The streamed display B is right of the main display A.
    std::vector<core::Rect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 800}};
    std::vector<Injected> injected;
    std::shared_ptr<InputInjector> injector;

    void SetUp() override {
        InputInjector::Environment env{
            .isTrusted =
                [this] {
                    ++trustQueries;
                    return trusted;
                },
            .cursorLocation = [this] { return cursor; },
            .displayBounds = [this](std::uint32_t id) { return displays.at(id); },
            .activeDisplays = [this] { return displays; },
            .now = [this] { return now; },
        };
        // The 1 is the streamed display's id. displayBounds uses it as an index into `displays`,
        // so it selects the 1280×800 display starting at x 1920.
        injector = InputInjector::make(1, poster, env, ack, loop, &loop->clock(), &probe);
        injector->setAllowsCrossing(true);
        injector->setOnInjected([this](const core::InputEvent& e, std::uint64_t at, std::int64_t merged) {
            injected.push_back({e, at, merged});
        });
    }

    // Queues the whole list before draining, so neighbouring moves in one call can merge. Use
    // separate calls when an event must be handled before the next arrives or before a fixture
    // member changes.
    void run(std::initializer_list<core::InputEvent> events) {
        for (const auto& e : events) injector->inject(e);
        loop->runUntilIdle();
    }

    // Sums the counter over the snapshot's ticks, as a count may be spread over several. A key
    // that was not counted adds nothing and gives 0.
    double counted(const std::string& key) {
        double n = 0;
        for (const auto& tick : probe.snapshot().ticks)
            if (auto it = tick.m.find(key); it != tick.m.end()) n += it->second[1];
        return n;
    }
};

TEST_F(InjectorTest, AbsoluteEventsLandOnTheStreamedDisplay) {
    run({pointer(Kind::move, 0.5, 0.5), pointer(Kind::down, 0.5, 0.5), pointer(Kind::drag, 1, 1),
         pointer(Kind::up, 1, 1)});
    ASSERT_EQ(poster->mouse.size(), 4u);
    EXPECT_EQ(poster->mouse[0].type, MouseEventType::mouseMoved);
    EXPECT_EQ(poster->mouse[0].point, (core::Point{2560, 400}));
    EXPECT_EQ(poster->mouse[1].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(poster->mouse[1].clickState, 1);
    EXPECT_EQ(poster->mouse[2].type, MouseEventType::leftMouseDragged);  // the button is held
    // (1, 1) would map to (3200, 800), one past the display's last pixel on both axes, so it is
    // held to (3199, 799).
    EXPECT_EQ(poster->mouse[2].point, (core::Point{3199, 799}));
    EXPECT_EQ(poster->mouse[3].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(counted("in.ok"), 4);
}

TEST_F(InjectorTest, MovesMergeBeforeADrain) {
    loop->clock().set(5'000'000'000);
    // The three relative moves become one event: 0.01 + 0.02 + 0.03 = 0.06 across, with two merges
    // counted. It keeps the first one's queue time, so the measured wait covers the oldest input,
    // and the last one's seq, so acknowledging it covers the earlier ones.
    injector->inject(core::InputEvent::relativeMove(0.01, 0, std::nullopt, 7));
    loop->clock().set(6'000'000'000);
    injector->inject(core::InputEvent::relativeMove(0.02, 0, std::nullopt, 8));
    injector->inject(core::InputEvent::relativeMove(0.03, 0.01, std::nullopt, 9));
    // An absent relative field and relative = false are different: no merge.
    auto a = pointer(Kind::move, 0.1, 0.1);
    auto b = pointer(Kind::move, 0.2, 0.2);
    b.relative = false;
    injector->inject(a);
    injector->inject(b);
    loop->runUntilIdle();

    ASSERT_EQ(injected.size(), 3u);
    EXPECT_EQ(injected[0].merged, 2);
    EXPECT_EQ(injected[0].queuedAt, 5'000'000'000u);
    EXPECT_EQ(injected[0].event.seq, std::optional<std::int64_t>(9));
    EXPECT_NEAR(injected[0].event.dx, 0.06, 1e-12);
    EXPECT_NEAR(injected[0].event.dy, 0.01, 1e-12);
    EXPECT_EQ(counted("in.merge"), 2);
    EXPECT_EQ(poster->mouse.size(), 3u);

    // The merged move went 0.06 × 1280 right and 0.01 × 800 down from the display's centre.
    EXPECT_NEAR(poster->mouse[0].point.x, 2560 + 76.8, 1e-9);
    EXPECT_NEAR(poster->mouse[0].point.y, 408, 1e-9);
    // `now` has not advanced since the post, so the confirmation comes from the matching position
    // and not from the timeout.
    EXPECT_EQ(ack->confirmed(poster->mouse[0].point), 9);
}

TEST_F(InjectorTest, ClickCounts) {
    struct Case {
        const char* name;
        bool relativeDown;
        std::optional<std::int64_t> clicks;
        double after;
        double distance;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"relative, close and soon: counted here", true, std::nullopt, 0.3, 5, 2},
        {"too late", true, std::nullopt, 0.45, 0, 1},
        {"too far", true, std::nullopt, 0.1, 8, 1},
        {"the receiver's count wins for absolute clicks", false, 3, 0.3, 5, 3},
        {"a count of 0 posts 1", false, 0, 0.3, 5, 1},
    };
    for (const auto& c : cases) {
        // Builds a fresh injector for this case, so clicks from the previous one cannot count
        // towards it. The poster is shared between cases and has to be cleared separately.
        SetUp();
        cursor = core::Point{2000, 100};
        auto first = relative(Kind::down);
        run({first, relative(Kind::up)});
        now += c.after;
        cursor = core::Point{2000 + c.distance, 100};
        // The absolute variant undoes the display mapping: x 2005 becomes (2005 − 1920) / 1280 and
        // lands on 2005 again, so both variants click at the same kind of distance.
        auto down = c.relativeDown ? relative(Kind::down)
                                   : pointer(Kind::down, (2000 + c.distance - 1920) / 1280.0, 100 / 800.0);
        down.clicks = c.clicks;
        poster->mouse.clear();
        run({down});
        ASSERT_EQ(poster->mouse.size(), 1u) << c.name;
        EXPECT_EQ(poster->mouse[0].clickState, c.expected) << c.name;
    }
}

TEST_F(InjectorTest, UpWithoutAHeldButtonPostsNothing) {
    run({pointer(Kind::up, 0.5, 0.5)});
    EXPECT_TRUE(poster->mouse.empty());
    EXPECT_EQ(counted("in.ok"), 0);  // nothing reached the system
    // The callback still hears of the event, although no post came of it.
    ASSERT_EQ(injected.size(), 1u);
}

TEST_F(InjectorTest, CrossingGate) {
    injector->setAllowsCrossing(false);
    // With crossing off, a relative move and the release of a button that is not held are both
    // refused, hence a count of 2.
    run({core::InputEvent::relativeMove(0.1, 0), relative(Kind::up)});
    EXPECT_TRUE(poster->mouse.empty());
    EXPECT_EQ(counted("in.rel.denied"), 2);

    // A button pressed while crossing was allowed may still be let go.
    injector->setAllowsCrossing(true);
    run({relative(Kind::down)});
    injector->setAllowsCrossing(false);
    run({relative(Kind::up)});
    ASSERT_EQ(poster->mouse.size(), 2u);
    EXPECT_EQ(poster->mouse[1].type, MouseEventType::leftMouseUp);
}

TEST_F(InjectorTest, UntrustedInputIsDroppedAndAskedAgainSparingly) {
    trusted = false;
    run({pointer(Kind::move, 0.5, 0.5)});
    EXPECT_EQ(trustQueries, 1);
    // A refusal is remembered for a while: 0.2 s later it still stands without a new query, and at
    // 0.3 s the environment is asked again.
    now += 0.2;
    run({pointer(Kind::move, 0.5, 0.5)});
    EXPECT_EQ(trustQueries, 1);
    trusted = true;
    now += 0.1;
    run({pointer(Kind::move, 0.5, 0.5)});
    EXPECT_EQ(trustQueries, 2);
    EXPECT_EQ(poster->mouse.size(), 1u);
    EXPECT_EQ(counted("in.untrusted"), 2);
    EXPECT_EQ(injected.size(), 3u);
}

TEST_F(InjectorTest, RelativeMovesStartFromWhereTheCursorWasSent) {
    // No sample and no recent post: the streamed display's centre.
    run({core::InputEvent::relativeMove(0.1, 0)});
    EXPECT_EQ(poster->mouse.back().point, (core::Point{2560 + 128, 400}));
    // The system has not caught up yet: continue from the last posted point.
    cursor = core::Point{2560, 400};
    run({core::InputEvent::relativeMove(0.1, 0)});
    EXPECT_EQ(poster->mouse.back().point, (core::Point{2560 + 256, 400}));
    // The user moved the mouse elsewhere: start from the sample.
    cursor = core::Point{2000, 700};
    run({core::InputEvent::relativeMove(0.1, 0)});
    // `now` has not changed since the first move, so the sample's position decides here, not its
    // age.
    EXPECT_EQ(poster->mouse.back().point, (core::Point{2128, 700}));
    // A relative move crosses onto the main display to the left.
    cursor = core::Point{1925, 100};
    now += 1;
    run({core::InputEvent::relativeMove(-0.1, 0)});
    // The step is still scaled by the streamed display's width, 0.1 × 1280 = 128, although the
    // point ends up on the main display at x 1797.
    EXPECT_EQ(poster->mouse.back().point, (core::Point{1925 - 128, 100}));
}

TEST_F(InjectorTest, ReleaseAllLetsGoOfEverythingHeld) {
    run({});
    injector->releaseAll();
    loop->runUntilIdle();
    EXPECT_TRUE(poster->mouse.empty());
    EXPECT_TRUE(poster->keys.empty());
    // emptiness is tested first because back() on an empty list is undefined.
    EXPECT_TRUE(probe.snapshot().events.empty() || probe.snapshot().events.back().name != "release");

    run({pointer(Kind::down, 0.25, 0.5), core::InputEvent::keyEvent(Kind::keyDown, 0, 0x20000),
         core::InputEvent::keyEvent(Kind::flagsChanged, 56, 0x20002), pointer(Kind::rightDown, 0.25, 0.5)});
    // Drops the presses, so what follows holds just the posts made by releaseAll().
    poster->mouse.clear();
    poster->keys.clear();
    injected.clear();
    injector->releaseAll();
    loop->runUntilIdle();
    ASSERT_EQ(poster->mouse.size(), 2u);
    EXPECT_EQ(poster->mouse[0].type, MouseEventType::leftMouseUp);
    // The release goes out at the place of the press: 1920 + 0.25 × 1280 = 2240.
    EXPECT_EQ(poster->mouse[0].point, (core::Point{2240, 400}));
    EXPECT_EQ(poster->mouse[1].type, MouseEventType::rightMouseUp);
    const std::vector<FakeInputPoster::Key> keys{{0, false, false, 0}, {56, false, true, 0}};
    EXPECT_EQ(poster->keys, keys);
    EXPECT_GE(poster->ownReleases, 1);
    // Releases made by the injector itself are not reported as received input.
    EXPECT_TRUE(injected.empty());
    EXPECT_EQ(probe.snapshot().events.back().name, "release");
}

TEST_F(InjectorTest, BadInputIsRefused) {
    auto nan = pointer(Kind::move, std::nan(""), 0.5);
    auto inf = core::InputEvent::relativeMove(INFINITY, 0);
    // 0x10000 is one above the largest 16-bit value, and maxKey is exactly that value, so the pair
    // pins both sides of the key code limit.
    auto bigKey = core::InputEvent::keyEvent(Kind::keyDown, 0x10000, 0);
    auto maxKey = core::InputEvent::keyEvent(Kind::keyDown, 0xFFFF, 0);
    core::InputEvent noKey;
    noKey.kind = Kind::keyUp;
    run({nan, inf, bigKey, maxKey, noKey});
    EXPECT_TRUE(poster->mouse.empty());
    ASSERT_EQ(poster->keys.size(), 1u);
    EXPECT_EQ(poster->keys[0].keyCode, 0xFFFF);
    EXPECT_EQ(counted("in.ok"), 1);
    // bigKey, maxKey and noKey reach the callback, though of these maxKey alone is posted.
    EXPECT_EQ(injected.size(), 3u);  // non-finite events are never queued
}

TEST_F(InjectorTest, ScrollIsPostedWithoutAMove) {
    auto scroll = pointer(Kind::scroll, 0.5, 0.5);
    scroll.dy = 2.5;
    scroll.dx = -1;
    run({scroll});
    EXPECT_TRUE(poster->mouse.empty());
    // The vertical amount comes first in the posted pair.
    const std::vector<FakeInputPoster::Scroll> expected{{2.5, -1}};
    EXPECT_EQ(poster->scrolls, expected);
}

}  // namespace
}  // namespace lumi::host
