/*
 * Checks the life of a virtual display from request to removal, using fakes for the display
 * system, the virtual display system and the run loop. A request is turned into a mode list, the
 * provider creates a display with fixed maximum sizes, applies the list, waits for the display to
 * come online and puts the wanted mode in force. The resulting object can then be reconfigured
 * within those maximums until it is released or dropped. The virtual fake publishes its displays
 * in the same fake system that DisplayModes reads, so both must be built on one instance. A last
 * test covers the provider that mirrors an existing display and changes nothing.
 */
#include "host/display/virtual_display_provider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_display_system.h"
#include "fakes/fake_run_loop.h"
#include "fakes/fake_virtual_display.h"
#include "host/display/existing_display_provider.h"
#include "host/display/virtual_extended_display.h"

namespace lumi::host {
namespace {

// Points and pixels are given separately because a hiDPI request has more pixels than points, such
// as 1512x982 points on 3024x1964 pixels. The serial number is checked again in what the virtual
// system receives.
DisplayRequest request(std::int64_t pointW, std::int64_t pointH, std::int64_t pixelW, std::int64_t pixelH,
                       bool hiDPI = false, double rate = 60) {
    DisplayRequest r;
    r.name = "iPad de Zoé";
    r.serialNumber = 0xABCD1234;
    r.pointWidth = pointW;
    r.pointHeight = pointH;
    r.pixelWidth = pixelW;
    r.pixelHeight = pixelH;
    r.hiDPI = hiDPI;
    r.refreshRate = rate;
    return r;
}

// The members are built in this order because each one takes those above it: virtuals needs
// system, modes needs system and loop, and provider needs virtuals and modes.
struct ProviderTest : ::testing::Test {
    std::shared_ptr<test::FakeDisplaySystem> system = std::make_shared<test::FakeDisplaySystem>();
    std::shared_ptr<test::FakeVirtualDisplaySystem> virtuals =
        std::make_shared<test::FakeVirtualDisplaySystem>(system);
    std::shared_ptr<test::FakeRunLoop> loop = std::make_shared<test::FakeRunLoop>();
    DisplayModes modes{system, loop};
    VirtualDisplayProvider provider{virtuals, modes};

    // A failure becomes a null pointer, so callers assert the result before using it. The cast
    // gives access to request(), and the returned pointer is the only owner: letting go of it
    // removes the display.
    std::shared_ptr<VirtualExtendedDisplay> make(const DisplayRequest& r) {
        auto made = provider.makeDisplay(r);
        if (!made) return nullptr;
        return std::dynamic_pointer_cast<VirtualExtendedDisplay>(*made);
    }
};

TEST(DisplayRequest, VirtualModes) {
    // A refresh rate of 0 cannot drive a mode, so 60 takes its place; NaN is handled the same way
    // below.
    EXPECT_EQ(request(1280, 800, 1280, 800, false, 0).virtualModes(),
              (std::vector<TQVirtualDisplayMode>{{1280, 800, 60}}));
    // A hiDPI request yields two modes, the point size first and the pixel size second, both at
    // the requested rate.
    EXPECT_EQ(request(1512, 982, 3024, 1964, true, 120).virtualModes(),
              (std::vector<TQVirtualDisplayMode>{{1512, 982, 120}, {3024, 1964, 120}}));
    EXPECT_EQ(request(1280, 800, 1280, 800, false, std::nan("")).virtualModes()[0].refreshRate, 60);
    // Sizes that do not fit the display system never reach it.
    EXPECT_TRUE(request(0, 800, 0, 800).virtualModes().empty());
    EXPECT_TRUE(request(20000, 800, 20000, 800).virtualModes().empty());
    // The point size is fine here; a negative pixel width alone is enough to empty the list.
    EXPECT_TRUE(request(1000, 800, -2, 1600, true).virtualModes().empty());

    core::StreamPlan plan;
    plan.pointWidth = 1366, plan.pointHeight = 1024, plan.pixelWidth = 2732, plan.pixelHeight = 2048;
    plan.hiDPI = true, plan.refreshRate = 120;
    core::ReceiverInfo info;
    info.physicalWidthMM = 280, info.physicalHeightMM = 215, info.supportsRotation = true;
    const auto made = DisplayRequest::make("iPad", 7, plan, info);
    // The fields are positional: name, serial number, point size, pixel size, hiDPI, refresh rate,
    // physical size in millimetres, then rotation, which comes from the receiver's
    // supportsRotation and not from the plan.
    EXPECT_EQ(made, (DisplayRequest{"iPad", 7, 1366, 1024, 2732, 2048, true, 120, 280, 215, true}));
}

// The maximum is fixed at creation, so a receiver that rotates gets the longer side both ways:
// 2732x2048 gives 2732x2732. An unusable physical size (zero, negative, NaN or huge) is replaced
// by 0.25 mm per pixel, so 2000x1000 pixels become 500x250 mm.
TEST_F(ProviderTest, MakesTheDisplayWithTheLargestAndPhysicalSizes) {
    struct Case {
        const char* what;
        std::int64_t pw, ph;
        bool rotates;
        double mmW, mmH;
        std::uint32_t maxW, maxH;
        double wantMmW, wantMmH;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"rotating receiver", 2732, 2048, true, 280, 215, 2732, 2732, 280, 215},
        {"no physical size", 2000, 1000, false, 0, -1, 2000, 1000, 500, 250},
        {"absurd physical size", 2000, 1000, false, nan, 1e12, 2000, 1000, 500, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = request(c.pw, c.ph, c.pw, c.ph);
        r.allowsRotation = c.rotates;
        r.physicalWidthMM = c.mmW;
        r.physicalHeightMM = c.mmH;
        auto display = make(r);
        ASSERT_TRUE(display);
        // The list of created displays grows over the cases, so the last entry belongs to this
        // one.
        const auto& d = virtuals->created.back();
        EXPECT_EQ(d.maxPixelsWide, c.maxW);
        EXPECT_EQ(d.maxPixelsHigh, c.maxH);
        EXPECT_DOUBLE_EQ(d.widthMM, c.wantMmW);
        EXPECT_DOUBLE_EQ(d.heightMM, c.wantMmH);
        EXPECT_EQ(d.serialNumber, 0xABCD1234u);
        EXPECT_EQ(d.productID, 0x5451u);
        EXPECT_EQ(d.vendorID, 0x3E4Du);
        EXPECT_EQ(display->pixelWidth(), c.pw);
        EXPECT_TRUE(display->isModeApplied());
        EXPECT_TRUE(display->extendsDesktop());
    }
}

TEST_F(ProviderTest, RetinaDisplayEndsInTheDoubledMode) {
    auto display = make(request(1512, 982, 3024, 1964, true));
    ASSERT_TRUE(display);
    // One apply carries the whole mode list; the doubled mode is reached by selecting it, not by
    // sending a second list.
    ASSERT_EQ(virtuals->applied.size(), 1u);
    EXPECT_TRUE(virtuals->applied[0].hiDPI);
    EXPECT_EQ(display->pixelWidth(), 3024);
    EXPECT_EQ(display->pixelHeight(), 1964);
    auto current = system->currentMode(display->displayID());
    ASSERT_TRUE(current);
    EXPECT_EQ(DisplayModes::describe(*current), "1512x982@3024x1964");
}

// The created count tells how far an attempt went: 0 means it was turned down before the virtual
// system was asked, 1 that it was asked, even if it refused. Whatever the stage, no display may
// stay live.
TEST_F(ProviderTest, FailuresRemoveWhatWasMade) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        DisplayRequest r;
        DisplayProviderError error;
        std::size_t created;
    };
    const std::vector<Case> cases = {
        {"unsupported", [&] { virtuals->supported = false; }, request(800, 600, 800, 600),
         DisplayProviderError::unsupported, 0},
        {"sizes out of range", [] {}, request(40000, 600, 40000, 600), DisplayProviderError::tooLarge, 0},
        {"empty size", [] {}, request(0, 600, 0, 600), DisplayProviderError::creationFailed, 0},
        {"beyond what the screen takes",
         [&] {
             // 8000x8000 passes the range check that stops 40000, so only the virtual system can
             // find it too large. The error is the same, but a creation was attempted.
             virtuals->limit = {5760, 4320};
         },
         request(8000, 8000, 8000, 8000), DisplayProviderError::tooLarge, 1},
        {"creation refused", [&] { virtuals->refuseCreate = true; }, request(800, 600, 800, 600),
         DisplayProviderError::creationFailed, 1},
        {"no id", [&] { virtuals->zeroId = true; }, request(800, 600, 800, 600),
         DisplayProviderError::creationFailed, 1},
        {"first modes refused", [&] { virtuals->refuseApplies = 1; }, request(800, 600, 800, 600),
         DisplayProviderError::creationFailed, 1},
        {"never online", [&] { virtuals->comesOnline = false; }, request(800, 600, 800, 600),
         DisplayProviderError::notOnline, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets new fakes because the switches set by the previous one would persist.
        // DisplayModes and the provider hold on to the fakes they were given, so they are rebuilt
        // as well, in dependency order.
        system = std::make_shared<test::FakeDisplaySystem>();
        virtuals = std::make_shared<test::FakeVirtualDisplaySystem>(system);
        modes = DisplayModes(system, loop);
        provider = VirtualDisplayProvider(virtuals, modes);
        // The lambdas reach virtuals through the fixture, so they change the fake just installed;
        // run earlier, they would set up the one being thrown away.
        c.arrange();
        const double start = loop->now();
        auto made = provider.makeDisplay(c.r);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.error);
        EXPECT_EQ(virtuals->created.size(), c.created);
        EXPECT_EQ(virtuals->live(), 0);
        if (c.error == DisplayProviderError::notOnline) {
            // The full 8 seconds must pass before the provider gives up on a display that was
            // created but never appears.
            EXPECT_GE(loop->now() - start, 8.0);
        }
    }
}

TEST_F(ProviderTest, TooLargeIsPermanentAndSaysTheSize) {
    // Of the five errors tested here, tooLarge is the only permanent one.
    EXPECT_TRUE(isPermanent(DisplayProviderError::tooLarge));
    for (auto e : {DisplayProviderError::unsupported, DisplayProviderError::creationFailed,
                   DisplayProviderError::notOnline, DisplayProviderError::cancelled})
        EXPECT_FALSE(isPermanent(e));
    EXPECT_EQ(
        userText(DisplayProviderError::tooLarge, request(8000, 8000, 8000, 8000)),
        "Le bureau de cet ordinateur ne peut pas s’étendre sur un écran virtuel de 8000 × 8000 pixels.");
    EXPECT_EQ(userText(DisplayProviderError::notOnline, request(800, 600, 800, 600)),
              "L’écran virtuel n’est pas apparu.");
    EXPECT_FALSE(provider.sizeLimit(0)) << "no limit set";
    // The limit is set after the provider was built and still shows, so it is read from the
    // virtual system at each call.
    virtuals->limit = {5760, 4320};
    EXPECT_EQ(provider.sizeLimit(0), (platform::PixelSize{5760, 4320}));
}

// Allowing rotation gives this display a maximum of 2732x2732. A width of 3840 exceeds it, while
// the turned 2048x2732 fits; without rotation the maximum height would be 2048 and turning would
// fail.
TEST_F(ProviderTest, ReconfigureKeepsWithinTheCreationMaximum) {
    auto r = request(2732, 2048, 2732, 2048);
    r.allowsRotation = true;
    auto display = make(r);
    ASSERT_TRUE(display);

    // Wider than the largest size: refused without touching the display.
    EXPECT_FALSE(display->reconfigure(request(3840, 2160, 3840, 2160)));
    // The one apply is from the creation, so the refused size sent no mode list.
    EXPECT_EQ(virtuals->applied.size(), 1u);

    // The transposed size fits.
    auto turned = request(2048, 2732, 2048, 2732);
    turned.allowsRotation = true;
    EXPECT_TRUE(display->reconfigure(turned));
    EXPECT_EQ(display->pixelWidth(), 2048);
    EXPECT_EQ(display->pixelHeight(), 2732);
    EXPECT_EQ(display->request(), turned);
}

// Name and serial number do not affect the modes, so the call succeeds without another apply. The
// stored request stays the first one, old name included.
TEST_F(ProviderTest, ReconfigureWithTheSameModesSendsNoList) {
    auto display = make(request(1280, 800, 1280, 800));
    ASSERT_TRUE(display);
    auto renamed = request(1280, 800, 1280, 800);
    renamed.name = "autre";
    renamed.serialNumber = 1;
    EXPECT_TRUE(display->reconfigure(renamed));
    EXPECT_EQ(virtuals->applied.size(), 1u);
    EXPECT_EQ(display->request().name, "iPad de Zoé");
}

TEST_F(ProviderTest, RefusedModeListLeavesTheDisplayAsItWas) {
    auto display = make(request(1280, 800, 1280, 800));
    ASSERT_TRUE(display);
    // This is a copy, so the comparison below would notice a stored request that changed.
    auto original = display->request();
    // Set after creation, so the refusal hits the list sent by reconfigure and not the first one.
    virtuals->refuseApplies = 1;
    auto smaller = request(1024, 768, 1024, 768);
    EXPECT_FALSE(display->reconfigure(smaller));
    EXPECT_EQ(display->request(), original);
    EXPECT_EQ(display->pixelWidth(), 1280);
    EXPECT_EQ(display->pixelHeight(), 800);
}

// Removal happens once, however often release is called and even when the destructor follows.
// After it, reconfigure and isModeApplied answer false.
TEST_F(ProviderTest, ReleasedDisplayIsInert) {
    auto display = make(request(1280, 800, 1280, 800));
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    display->release();
    EXPECT_EQ(virtuals->removed, std::vector<platform::DisplayId>{id});
    EXPECT_FALSE(display->reconfigure(request(1024, 768, 1024, 768)));
    EXPECT_FALSE(display->isModeApplied());
    display->release();
    display.reset();
    EXPECT_EQ(virtuals->removed.size(), 1u);
    EXPECT_EQ(display, nullptr);

    // Dropping a display that was never released removes it too.
    make(request(800, 600, 800, 600));
    // Nothing kept the pointer returned by make, so the display was destroyed at the end of that
    // statement and its destructor removed it.
    EXPECT_EQ(virtuals->live(), 0);
}

// Reconfigure answers true without switching anything: the size stays 1920x1080 whatever is
// requested, and release sends nothing to the system either.
TEST_F(ProviderTest, MirroredDisplayNeverChanges) {
    system->add(1, {{0, 0, 1920, 1080}, {test::FakeDisplaySystem::mode(1, 1920, 1080, 1920, 1080)}, 0});
    ExistingDisplayProvider existing(1, modes);
    EXPECT_TRUE(existing.isSupported());
    auto made = existing.makeDisplay(request(1280, 800, 1280, 800));
    ASSERT_TRUE(made);
    auto& d = **made;
    EXPECT_FALSE(d.extendsDesktop());
    EXPECT_TRUE(d.reconfigure(request(640, 480, 640, 480)));
    EXPECT_TRUE(d.isModeApplied());
    EXPECT_EQ(d.pixelWidth(), 1920);
    EXPECT_EQ(d.pixelHeight(), 1080);
    d.release();
    EXPECT_TRUE(system->configured.empty());
    // Each call makes a separate object, even for an empty request. The first one is still held by
    // made, so the two addresses cannot coincide by reuse.
    EXPECT_NE(existing.makeDisplay({}).value(), *made);
}

}  // namespace
}  // namespace lumi::host
