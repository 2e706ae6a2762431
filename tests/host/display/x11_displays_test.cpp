// The display code against real X servers of the test's own: Xvfb for mode switching, Xorg with the dummy
// driver for virtual displays on spare outputs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include "host/display/display_modes.h"
#include "host/display/virtual_display_provider.h"
#include "platform/display/display_owner.h"
#include "platform/display/display_system.h"
#include "platform/display/run_loop.h"
#include "platform/display/virtual_display.h"
#include "support/x_server.h"
// Xlib after gtest: its macros break gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumi::host {
namespace {

using platform::DisplayRect;

struct Pointer {
    Display* d;
    explicit Pointer(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~Pointer() {
        if (d) XCloseDisplay(d);
    }
    std::pair<int, int> moveTo(int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
};

TEST(X11Displays, ModeSwitchOnXvfb) {
    auto server = test::XServer::start({.xorgDummy = false, .size = "1920x1080"});
    ASSERT_TRUE(server);
    ASSERT_EQ(server->run(
                  "xrandr --newmode lumi-test-1366 85.50 1366 1436 1579 1792 768 771 774 798 +hsync +vsync"),
              0);
    ASSERT_EQ(server->run("xrandr --addmode screen lumi-test-1366"), 0);
    auto system = platform::makeX11DisplaySystem(server->display());
    ASSERT_TRUE(system);
    std::mutex m;
    std::condition_variable cv;
    int reports = 0;
    system->addReconfigurationObserver([&](platform::DisplayId, bool beginning) {
        std::lock_guard lock(m);
        if (!beginning) ++reports;
        cv.notify_all();
    });

    auto ids = system->activeDisplays();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    const auto main = system->mainDisplay();
    EXPECT_EQ(main, ids->front());
    EXPECT_NE(main, 0u);
    EXPECT_EQ(system->bounds(main), (DisplayRect{0, 0, 1920, 1080}));

    DisplayModes modes(system, std::make_shared<platform::SleepingRunLoop>());
    EXPECT_TRUE(modes.apply(main, 1366, 768, 1366, 3.0));
    EXPECT_EQ(system->bounds(main), (DisplayRect{0, 0, 1366, 768}));
    EXPECT_EQ(modes.currentPixelSize(main), (platform::PixelSize{1366, 768}));
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return reports > 0; }));
    }
    EXPECT_TRUE(modes.apply(main, 1920, 1080, 1920, 3.0));
    EXPECT_EQ(system->bounds(main), (DisplayRect{0, 0, 1920, 1080}));

    // Xvfb has no spare output: no virtual displays, the host mirrors instead.
    auto virtuals = platform::makeX11VirtualDisplaySystem(server->display());
    EXPECT_FALSE(virtuals->isSupported());
    VirtualDisplayProvider provider(virtuals, modes);
    auto made = provider.makeDisplay({"x", 1, 1280, 800, 1280, 800, false, 60, 0, 0, false});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), DisplayProviderError::unsupported);
}

// A crashed host leaves its modes on the server. The next host removes those of hosts that are gone and
// of builds that did not tag them, never those of a host that still runs (or that it cannot check).
TEST(X11Displays, LeftoversOfGoneHostsOnlyAreRemoved) {
    auto server = test::XServer::start({.xorgDummy = false, .size = "1920x1080"});
    ASSERT_TRUE(server);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const auto boot = platform::DisplayOwner::self().boot;
    const std::string otherBoot = boot == "00000000" ? "11111111" : "00000000";
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"LUMITRAVEX-" + platform::DisplayOwner{gone, boot}.tag() + "-00001234-1280x800", true},
        {"LUMITRAVEX-" + platform::DisplayOwner{gone, boot}.tag() + "-00001234-640x400@2x", true},
        {"LUMITRAVEX-00001234-1024x768", true},  // untagged: an older build's
        {"LUMITRAVEX-" + platform::DisplayOwner{getppid(), boot}.tag() + "-00005678-1280x800", false},
        {"LUMITRAVEX-" + platform::DisplayOwner{gone, otherBoot}.tag() + "-00005678-800x600", false},
        {"lumi-test-1366", false},  // not ours at all
    };
    for (const auto& c : cases)
        ASSERT_EQ(server->run("xrandr --newmode " + c.name + " 85.50 1366 1436 1579 1792 768 771 774 798"), 0)
            << c.name;
    auto virtuals = platform::makeX11VirtualDisplaySystem(server->display());
    EXPECT_EQ(virtuals->removeLeftovers(), 3);
    for (const auto& c : cases)
        EXPECT_EQ(server->run("xrandr | grep -q -- '" + c.name + " '") != 0, c.removed) << c.name;
}

TEST(X11Displays, VirtualDisplayBesideTheMainOneOnXorgDummy) {
    auto server = test::XServer::start({.xorgDummy = true, .size = "1920x1080"});
    if (!server) GTEST_SKIP() << "Xorg with the dummy driver did not start (it needs root)";
    auto system = platform::makeX11DisplaySystem(server->display());
    auto virtuals = platform::makeX11VirtualDisplaySystem(server->display());
    ASSERT_TRUE(system);
    ASSERT_TRUE(virtuals->isSupported());
    DisplayModes modes(system, std::make_shared<platform::SleepingRunLoop>());
    VirtualDisplayProvider provider(virtuals, modes);
    Pointer pointer(server->display());
    ASSERT_TRUE(pointer.d);
    const auto main = system->mainDisplay();

    auto made = provider.makeDisplay({"iPad de Zoé", 0x1234, 1280, 800, 1280, 800, false, 60, 0, 0, false});
    ASSERT_TRUE(made);
    auto display = *made;
    const auto id = display->displayID();
    EXPECT_TRUE(display->isModeApplied());
    EXPECT_EQ(system->bounds(id), (DisplayRect{1920, 0, 1280, 800}));
    auto ids = system->activeDisplays();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<platform::DisplayId>{main, id}));
    auto current = system->currentMode(id);
    ASSERT_TRUE(current);
    EXPECT_NEAR(current->refreshRate, 60.0, 0.01);
    EXPECT_EQ(pointer.moveTo(2560, 400), std::make_pair(2560, 400));

    // A Retina request on the same display: its modes change and the 2x mode takes over.
    EXPECT_FALSE(display->reconfigure({"iPad de Zoé", 0x1234, 1280, 800, 2560, 1600, true, 60, 0, 0, false}));
    EXPECT_TRUE(display->reconfigure({"iPad de Zoé", 0x1234, 640, 400, 1280, 800, true, 60, 0, 0, false}));
    current = system->currentMode(id);
    ASSERT_TRUE(current);
    EXPECT_EQ(DisplayModes::describe(*current), "640x400@1280x800");

    display->release();
    ids = system->activeDisplays();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<platform::DisplayId>{main});
    EXPECT_EQ(system->bounds(id), DisplayRect{});
    EXPECT_LE(pointer.moveTo(2560, 400).first, 1919);
    EXPECT_EQ(server->run("xrandr | grep -q LUMITRAVEX"), 256);  // no mode of ours is left
}

// Two receivers' displays; one is switched off by another client and replaced, another is released: the
// displays left close up beside the main one, so that no gap keeps the pointer from any of them.
TEST(X11Displays, DisplaysCloseUpAfterAReplacementOrARelease) {
    auto server = test::XServer::start({.xorgDummy = true, .size = "1920x1080"});
    if (!server) GTEST_SKIP() << "Xorg with the dummy driver did not start (it needs root)";
    auto system = platform::makeX11DisplaySystem(server->display());
    auto virtuals = platform::makeX11VirtualDisplaySystem(server->display());
    ASSERT_TRUE(system);
    DisplayModes modes(system, std::make_shared<platform::SleepingRunLoop>());
    VirtualDisplayProvider provider(virtuals, modes);
    Pointer pointer(server->display());
    ASSERT_TRUE(pointer.d);
    auto make = [&](std::uint32_t serial, std::int64_t w, std::int64_t h) {
        auto made = provider.makeDisplay({"R", serial, w, h, w, h, false, 60, 0, 0, false});
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    };
    auto a = make(1, 1920, 1080);
    auto b = make(2, 1280, 800);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(system->bounds(b->displayID()), (DisplayRect{3840, 0, 1280, 800}));

    char* output = XGetAtomName(pointer.d, a->displayID());
    ASSERT_TRUE(output);
    EXPECT_EQ(server->run(std::string("xrandr --output ") + output + " --off"), 0);
    XFree(output);
    EXPECT_FALSE(a->isOnline());
    a->release();  // what the registry does with a display that went offline
    EXPECT_EQ(system->bounds(b->displayID()), (DisplayRect{1920, 0, 1280, 800}));
    auto c = make(3, 1024, 768);
    ASSERT_TRUE(c);
    EXPECT_EQ(system->bounds(c->displayID()), (DisplayRect{3200, 0, 1024, 768}));
    EXPECT_EQ(pointer.moveTo(2000, 400), std::make_pair(2000, 400));

    b->release();
    EXPECT_EQ(system->bounds(c->displayID()), (DisplayRect{1920, 0, 1024, 768}));
    EXPECT_EQ(pointer.moveTo(2000, 400), std::make_pair(2000, 400));
    c->release();
}

// The X server says before any request how large a display it can take beside the others; a size its
// framebuffer cannot hold (the dummy driver's video memory) is refused as too large, for good.
TEST(X11Displays, SizesTheScreenCannotTakeAreKnownOrRefusedForGood) {
    auto server = test::XServer::start({.xorgDummy = true, .size = "1920x1080"});
    if (!server) GTEST_SKIP() << "Xorg with the dummy driver did not start (it needs root)";
    auto system = platform::makeX11DisplaySystem(server->display());
    auto virtuals = platform::makeX11VirtualDisplaySystem(server->display());
    ASSERT_TRUE(system);
    DisplayModes modes(system, std::make_shared<platform::SleepingRunLoop>());
    VirtualDisplayProvider provider(virtuals, modes);
    EXPECT_EQ(provider.sizeLimit(0), (platform::PixelSize{16384 - 1920, 16384}));
    auto made = provider.makeDisplay({"R", 1, 8000, 8000, 8000, 8000, false, 60, 0, 0, false});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), DisplayProviderError::tooLarge);
    auto ids = system->activeDisplays();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 1u) << "nothing is left shown";
    EXPECT_EQ(server->run("xrandr | grep -q LUMITRAVEX"), 256);

    auto small = provider.makeDisplay({"R", 2, 1280, 800, 1280, 800, false, 60, 0, 0, false});
    ASSERT_TRUE(small);
    EXPECT_EQ(provider.sizeLimit((*small)->displayID()), (platform::PixelSize{16384 - 1920, 16384}));
    EXPECT_EQ(provider.sizeLimit(0), (platform::PixelSize{16384 - 3200, 16384}));
    (*small)->release();
}

}  // namespace
}  // namespace lumi::host
