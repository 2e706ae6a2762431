#include "host/display/display_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "fakes/fake_display_system.h"
#include "fakes/fake_run_loop.h"
#include "fakes/fake_virtual_display.h"
#include "host/display/virtual_display_provider.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

// A display that answers reconfigure as told; `duringWait` runs inside reconfigure's wait.
struct StubDisplay final : ExtendedDisplay {
    std::int64_t width, height;
    bool answer = true;
    bool online = true;
    int reconfigures = 0;
    int releases = 0;
    std::function<void()> duringWait;
    StubDisplay(std::int64_t w, std::int64_t h) : width(w), height(h) {}
    platform::DisplayId displayID() const override { return 7; }
    bool extendsDesktop() const override { return true; }
    std::int64_t pixelWidth() const override { return width; }
    std::int64_t pixelHeight() const override { return height; }
    bool isModeApplied() const override { return answer; }
    bool reconfigure(const DisplayRequest& to, double) override {
        ++reconfigures;
        if (duringWait) duringWait();
        if (answer) width = to.pixelWidth, height = to.pixelHeight;
        return answer;
    }
    void release() override { ++releases; }
    bool isOnline() const override { return online; }
};

struct StubProvider final : DisplayProvider {
    std::vector<std::shared_ptr<StubDisplay>> made;
    std::optional<DisplayProviderError> failure;
    bool answer = true;  // what the next displays answer to reconfigure
    std::function<void()> duringWait;
    bool isSupported() override { return true; }
    tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& r) override {
        if (duringWait) std::exchange(duringWait, nullptr)();
        if (failure) return tl::unexpected(*failure);
        made.push_back(std::make_shared<StubDisplay>(r.pixelWidth, r.pixelHeight));
        made.back()->answer = answer;
        return made.back();
    }
};

DisplayRequest request(std::int64_t w, std::int64_t h) {
    DisplayRequest r;
    r.name = "iPad";
    r.pointWidth = r.pixelWidth = w;
    r.pointHeight = r.pixelHeight = h;
    r.refreshRate = 60;
    return r;
}

struct RegistryTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> main = std::make_shared<platform::TestLoop>();
    DisplayLayout layout{[] { return DisplayLayout::Snapshot{}; },
                         [](platform::DisplayId) { return platform::DisplayRect{}; }, [] { return 0.0; },
                         main};
    std::shared_ptr<StubProvider> provider = std::make_shared<StubProvider>();
    std::shared_ptr<DisplayRegistry> registry = DisplayRegistry::make(provider, main, layout);

    std::int64_t invalidations() { return layout.currentSnapshot().second; }
    StubDisplay& stub(std::size_t i) { return *provider->made.at(i); }
};

TEST_F(RegistryTest, EqualRequestReusesTheDisplayAndInvalidatesOnce) {
    auto first = registry->acquire("r", request(1280, 800));
    auto second = registry->acquire("r", request(1280, 800));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(provider->made.size(), 1u);
    EXPECT_EQ(stub(0).reconfigures, 0);
    EXPECT_EQ(invalidations(), 1);
}

TEST_F(RegistryTest, DelayedReleaseTimeline) {
    // Acquiring within the delay cancels the release.
    ASSERT_TRUE(registry->acquire("a", request(1280, 800)));
    registry->release("a", 15);
    main->advance(10s);
    ASSERT_TRUE(registry->acquire("a", request(1280, 800)));
    main->advance(30s);
    EXPECT_EQ(stub(0).releases, 0);
    EXPECT_TRUE(registry->display("a"));

    // A second delayed release restarts the delay: 15 s then, 10 s later, 15 s again → gone at 25 s.
    registry->release("a", 15);
    main->advance(10s);
    registry->release("a", 15);
    main->advance(14s);
    EXPECT_EQ(stub(0).releases, 0);
    main->advance(1s);
    EXPECT_EQ(stub(0).releases, 1);
    EXPECT_FALSE(registry->display("a"));

    // A release without delay after a delayed one removes at once; the delayed item never runs.
    ASSERT_TRUE(registry->acquire("b", request(800, 600)));
    registry->release("b", 15);
    registry->release("b", 0);
    EXPECT_EQ(stub(1).releases, 1);
    const auto before = invalidations();
    main->advance(20s);
    EXPECT_EQ(invalidations(), before);
    EXPECT_EQ(main->pendingTimers(), 0u);

    // Unknown keys are ignored.
    registry->release("nobody", 0);
    registry->release("nobody", 5);
    EXPECT_EQ(main->pendingTimers(), 0u);
}

TEST_F(RegistryTest, ReconfigureOrReplace) {
    ASSERT_TRUE(registry->acquire("r", request(1280, 800)));

    // Modes refused but the size already matches: kept, and the new request stored.
    stub(0).answer = false;
    auto same = request(1280, 800);
    same.refreshRate = 120;
    auto kept = registry->acquire("r", same);
    ASSERT_TRUE(kept);
    EXPECT_EQ(provider->made.size(), 1u);
    EXPECT_TRUE(registry->acquire("r", same));
    EXPECT_EQ(stub(0).reconfigures, 1);

    // A size the display cannot take: released and replaced.
    auto bigger = registry->acquire("r", request(3840, 2160));
    ASSERT_TRUE(bigger);
    EXPECT_EQ(stub(0).releases, 1);
    EXPECT_EQ(provider->made.size(), 2u);
    EXPECT_EQ(*bigger, provider->made[1]);

    // Replacement whose creation fails: the key ends with no display and the error reaches the caller.
    stub(1).answer = false;
    provider->failure = DisplayProviderError::notOnline;
    auto failed = registry->acquire("r", request(640, 480));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DisplayProviderError::notOnline);
    EXPECT_EQ(stub(1).releases, 1);
    EXPECT_EQ(registry->size(), 0u);
}

TEST_F(RegistryTest, ReleaseAllReleasesHeldAndPendingDisplays) {
    ASSERT_TRUE(registry->acquire("a", request(800, 600)));
    ASSERT_TRUE(registry->acquire("b", request(800, 600)));
    ASSERT_TRUE(registry->acquire("c", request(800, 600)));
    registry->release("c", 15);
    registry->releaseAll();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stub(i).releases, 1);
    EXPECT_EQ(registry->size(), 0u);
    main->advance(20s);
    EXPECT_EQ(stub(2).releases, 1);
}

TEST_F(RegistryTest, DelayedReleaseAfterTheRegistryIsGoneOnlyInvalidates) {
    ASSERT_TRUE(registry->acquire("a", request(800, 600)));
    registry->release("a", 15);
    registry.reset();
    const auto before = invalidations();
    main->advance(15s);
    EXPECT_EQ(invalidations(), before + 1);
}

// Any client of the desktop can switch a virtual display off; a dead display is never handed out again.
TEST_F(RegistryTest, DisplayThatWentOfflineIsReplacedAndLetGoAtOnce) {
    // Held, then switched off: the next acquire (same request) gets a new display, the dead one goes.
    ASSERT_TRUE(registry->acquire("a", request(1280, 800)));
    stub(0).online = false;
    auto fresh = registry->acquire("a", request(1280, 800));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, provider->made.at(1));
    EXPECT_EQ(stub(0).releases, 1);
    EXPECT_EQ(stub(0).reconfigures, 0);

    // Lost while streaming: the session's error end asks for the grace, but nothing can come back to it.
    stub(1).online = false;
    registry->release("a", 15);
    EXPECT_EQ(stub(1).releases, 1);
    EXPECT_EQ(registry->size(), 0u);
    EXPECT_EQ(main->pendingTimers(), 0u);

    // Switched off during its grace: the reconnection does not get it back either.
    ASSERT_TRUE(registry->acquire("a", request(1280, 800)));
    registry->release("a", 15);
    stub(2).online = false;
    auto again = registry->acquire("a", request(1280, 800));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, provider->made.at(3));
    EXPECT_EQ(stub(2).releases, 1);
    main->advance(20s);
    EXPECT_EQ(stub(3).releases, 0);
}

// The waits of making and reconfiguring run other main-queue work, which may call the registry again.
TEST_F(RegistryTest, ReleaseAllDuringCreationLeavesNothingBehind) {
    provider->duringWait = [&] { main->async([&] { registry->releaseAll(); }), main->runUntilIdle(); };
    auto made = registry->acquire("a", request(800, 600));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), DisplayProviderError::cancelled);
    EXPECT_EQ(stub(0).releases, 1);
    EXPECT_EQ(registry->size(), 0u);
}

// A release of the key during the wait is its session ending: the acquire gives up and the release stands.
TEST_F(RegistryTest, ReleaseDuringReconfigureEndsTheAcquire) {
    ASSERT_TRUE(registry->acquire("a", request(800, 600)));
    stub(0).duringWait = [&] { registry->release("a", 0); };
    auto again = registry->acquire("a", request(1024, 768));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), DisplayProviderError::cancelled);
    EXPECT_EQ(stub(0).releases, 1);
    EXPECT_EQ(provider->made.size(), 1u) << "no display made for a session that is gone";
    EXPECT_EQ(registry->size(), 0u);

    // With a grace: the display stays for it, and goes when it ends.
    ASSERT_TRUE(registry->acquire("b", request(800, 600)));
    stub(1).duringWait = [&] { registry->release("b", 15); };
    ASSERT_FALSE(registry->acquire("b", request(1024, 768)));
    EXPECT_EQ(stub(1).releases, 0);
    main->advance(15s);
    EXPECT_EQ(stub(1).releases, 1);
    EXPECT_EQ(registry->size(), 0u);
}

TEST_F(RegistryTest, ConcurrentCreationOfOneKeyKeepsOneDisplay) {
    // While the first acquire waits for its display, a second one for the same key completes.
    provider->duringWait = [&] { ASSERT_TRUE(registry->acquire("a", request(1024, 768))); };
    auto first = registry->acquire("a", request(800, 600));
    ASSERT_TRUE(first);
    ASSERT_EQ(provider->made.size(), 2u);
    // The later call wins the key; the other display is released, not leaked.
    EXPECT_EQ(registry->display("a"), *first);
    EXPECT_EQ(stub(0).releases, 1);  // the inner acquire's display, made first
    EXPECT_EQ(stub(1).releases, 0);
}

// In the application the waits of display creation turn the GUI's event loop, which runs the main queue:
// a session may end while its display is still being made. Its release must reach that display.
TEST(RegistryWaits, ASessionEndingWhileItsDisplayIsMadeReleasesIt) {
    for (double after : {0.0, 15.0}) {
        SCOPED_TRACE(after);
        auto main = std::make_shared<platform::TestLoop>();
        DisplayLayout layout{[] { return DisplayLayout::Snapshot{}; },
                             [](platform::DisplayId) { return platform::DisplayRect{}; }, [] { return 0.0; },
                             main};
        auto system = std::make_shared<test::FakeDisplaySystem>();
        auto virtuals = std::make_shared<test::FakeVirtualDisplaySystem>(system);
        virtuals->comesOnline = false;
        // Each slice of the waits runs what falls due on the main queue, as the real nested loop does.
        auto loop = std::make_shared<test::FakeRunLoop>(main.get());
        auto registry = DisplayRegistry::make(
            std::make_shared<VirtualDisplayProvider>(virtuals, DisplayModes{system, loop}), main, layout);
        // The session ends 0.2 s into the online wait; the display shows up 0.5 s in.
        main->asyncAfter(200ms, [&] { registry->release("a", after); });
        loop->onSlice = [&](int slice) {
            if (slice == 10) system->displays.at(100).online = system->displays.at(100).active = true;
        };
        auto made = registry->acquire("a", request(1280, 800));
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), DisplayProviderError::cancelled);
        if (after > 0) {
            EXPECT_EQ(virtuals->live(), 1) << "kept for the grace";
            // The reconnection within the grace gets it back without making another.
            auto back = registry->acquire("a", request(1280, 800));
            ASSERT_TRUE(back);
            EXPECT_EQ((*back)->displayID(), 100u);
            EXPECT_EQ(virtuals->made, 1);
            registry->release("a", after);
            main->advance(16s);
        }
        EXPECT_EQ(virtuals->live(), 0);
        EXPECT_EQ(registry->size(), 0u);
    }
}

// Quitting while a display is being made or changed lets every display go at once: the waits end there
// and then instead of running to their deadlines (8 s online, 3 s for a mode).
TEST(RegistryWaits, ReleaseAllEndsTheWaitsThatAreRunning) {
    auto main = std::make_shared<platform::TestLoop>();
    DisplayLayout layout{[] { return DisplayLayout::Snapshot{}; },
                         [](platform::DisplayId) { return platform::DisplayRect{}; }, [] { return 0.0; },
                         main};
    auto system = std::make_shared<test::FakeDisplaySystem>();
    auto virtuals = std::make_shared<test::FakeVirtualDisplaySystem>(system);
    auto loop = std::make_shared<test::FakeRunLoop>(main.get());
    auto registry = DisplayRegistry::make(
        std::make_shared<VirtualDisplayProvider>(virtuals, DisplayModes{system, loop}), main, layout);

    virtuals->comesOnline = false;  // the online wait
    main->asyncAfter(200ms, [&] { registry->releaseAll(); });
    const double start = loop->now();
    auto made = registry->acquire("a", request(1280, 800));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), DisplayProviderError::cancelled);
    EXPECT_LT(loop->now() - start, 0.5);
    EXPECT_EQ(virtuals->live(), 0);

    virtuals->comesOnline = true;  // a mode wait: the wanted mode is never offered
    ASSERT_TRUE(registry->acquire("b", request(1280, 800)));
    virtuals->startsInFirstMode = false;
    system->refuseNextConfigures = 1000;
    main->asyncAfter(200ms, [&] { registry->releaseAll(); });
    const double again = loop->now();
    auto changed = registry->acquire("b", request(1024, 768));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), DisplayProviderError::cancelled);
    EXPECT_LT(loop->now() - again, 0.5);
    EXPECT_EQ(virtuals->live(), 0);
    EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace lumi::host
