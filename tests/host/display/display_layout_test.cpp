/*
 * Checks how a display layout keeps its list of displays in memory: when it fetches, when it
 * serves an old list, and when it throws one away. The clock is the `now` field and background
 * refreshes wait on a manual loop, so a test decides when a snapshot grows old and when a queued
 * refresh runs. `fetches` counts the fetches, and a generation number tells snapshots taken before
 * an invalidation from later ones.
 */
#include "host/display/display_layout.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "fakes/fake_display_system.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using platform::DisplayRect;

// Sums over the shared probe, which other tests in the process also feed. Compare two readings and
// do not rely on the absolute value.
double fetchesCounted() {
    double total = 0;
    for (const auto& tick : core::Probe::shared().snapshot().ticks)
        if (auto it = tick.m.find("in.layout.fetch"); it != tick.m.end()) total += it->second[1];
    return total;
}

struct LayoutTest : ::testing::Test {
    test::FakeDisplaySystem system;
    std::shared_ptr<platform::TestLoop> refresh =
        std::make_shared<platform::TestLoop>("lumitravex.display-layout");
    double now = 100;
    int fetches = 0;
    // The lambdas use `system`, `now` and `fetches`, so `layout` stays declared after them and is
    // destroyed first.
    DisplayLayout layout{[this] {
                             ++fetches;
                             return DisplayLayout::fetchActiveDisplays(system);
                         },
                         [this](platform::DisplayId id) { return system.bounds(id); }, [this] { return now; },
                         refresh};

    // Added out of numeric order, so the tests can tell the system's order, 3, 1, 2, from a sorted
    // one.
    void SetUp() override {
        system.add(3, {{1920, 0, 1280, 800}, {}, {}});
        system.add(1, {{0, 0, 1920, 1080}, {}, {}});
        system.add(2, {{-800, 0, 800, 600}, {}, {}});
    }
};

TEST_F(LayoutTest, FirstReadFetchesThenServesFromMemory) {
    const double counted = fetchesCounted();
    auto [snapshot, generation] = layout.currentSnapshot();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(fetchesCounted() - counted, 1);
    EXPECT_EQ(snapshot.ids, (std::vector<platform::DisplayId>{3, 1, 2}));
    // Still fresh at 0.9 s: no fetch, and no refresh queued. The other tests use 1.5 s, which is
    // past the limit.
    now += 0.9;
    EXPECT_EQ(layout.currentSnapshot().first, snapshot);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(refresh->runUntilIdle(), 0u);
}

TEST_F(LayoutTest, StaleSnapshotIsServedWhileOneRefreshRuns) {
    auto first = layout.currentSnapshot().first;
    system.displays[3].bounds.width = 1024;
    now += 1.5;
    // Three stale reads return the old list without waiting, and together they queue a single
    // refresh.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layout.currentSnapshot().first, first);
    EXPECT_EQ(refresh->runUntilIdle(), 1u);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(layout.bounds(3).width, 1024);
}

TEST_F(LayoutTest, InvalidationDiscardsARunningRefresh) {
    layout.currentSnapshot();
    now += 1.5;
    const auto generation = layout.currentSnapshot().second;  // schedules the refresh
    // The refresh is queued but has not run yet. Invalidating now makes its result belong to an
    // old generation.
    layout.invalidate();
    system.remove(2);
    refresh->runUntilIdle();  // fetched in the old generation: dropped
    EXPECT_EQ(fetches, 2);
    auto [snapshot, current] = layout.currentSnapshot();  // fetches again, on this thread
    EXPECT_EQ(fetches, 3);
    // The invalidation alone moves the generation, by one; the two fetches do not.
    EXPECT_EQ(current, generation + 1);
    EXPECT_EQ(snapshot.ids, (std::vector<platform::DisplayId>{3, 1}));
}

TEST_F(LayoutTest, BoundsOfAnUnlistedDisplayAreAskedOnce) {
    system.add(9, {{0, 1080, 640, 480}, {}, {}, true, false});  // online, not active
    layout.currentSnapshot();
    // A baseline, because fetching the list may itself ask for bounds.
    const int before = system.boundsCalls;
    EXPECT_EQ(layout.bounds(9), (DisplayRect{0, 1080, 640, 480}));
    EXPECT_EQ(layout.bounds(9), (DisplayRect{0, 1080, 640, 480}));
    EXPECT_EQ(system.boundsCalls, before + 1);
    EXPECT_EQ(layout.currentSnapshot().first.ids.size(), 3u);  // the list stays as it was
    layout.invalidate();
    layout.bounds(9);
    // Greater, not an exact count: after an invalidation, bounds may be asked again for the listed
    // displays too.
    EXPECT_GT(system.boundsCalls, before + 1);
    EXPECT_EQ(layout.bounds(42), DisplayRect{});
}

TEST_F(LayoutTest, OrderedBoundsFollowTheListAndSkipMissingIds) {
    DisplayLayout::Snapshot s;
    // Display 5 has no bounds and is left out. The rest follow `ids`, 3, 1, 2, and not the key
    // order of the map.
    s.ids = {3, 1, 5, 2};
    s.bounds = {{1, {0, 0, 1, 1}}, {2, {0, 0, 2, 2}}, {3, {0, 0, 3, 3}}};
    EXPECT_EQ(s.orderedBounds(), (std::vector<DisplayRect>{{0, 0, 3, 3}, {0, 0, 1, 1}, {0, 0, 2, 2}}));
    EXPECT_EQ(layout.activeBounds().front(), (DisplayRect{1920, 0, 1280, 800}));
}

TEST_F(LayoutTest, ObservedReconfigurationsInvalidateOnCompletionOnly) {
    layout.observe(system);
    // Observing the same system twice must register one observer, or a single change would
    // invalidate more than once.
    layout.observe(system);
    EXPECT_EQ(system.observerCount(), 1u);
    const auto generation = layout.currentSnapshot().second;
    // True reports the start of a reconfiguration, which leaves the generation alone; false
    // reports its end and advances it by one.
    system.report(3, true);
    EXPECT_EQ(layout.currentSnapshot().second, generation);
    system.report(3, false);
    EXPECT_EQ(layout.currentSnapshot().second, generation + 1);
}

}  // namespace
}  // namespace lumi::host
