#include "platform/x11/x_window_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "support/x_server.h"
// Xlib after gtest: its macros (None, Bool) break gtest's headers.
#include <X11/Xlib.h>

namespace lumi::platform {
namespace {

// What a window manager announces, as xprop sets it on a bare window of the test's server (no manager).
TEST(XWindowFrame, ReadsTheAnnouncedExtentsAndNothingElse) {
    auto server = test::XServer::start();
    ASSERT_TRUE(server);
    Display* x = XOpenDisplay(server->display().c_str());
    ASSERT_NE(x, nullptr);
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 100, 100, 0, 0, 0);
    XSync(x, False);
    auto frames = XWindowFrame::open(server->display());
    ASSERT_TRUE(frames);
    const std::string id = std::to_string(window);

    EXPECT_FALSE(frames->extentsOf(window)) << "unmanaged";
    struct Case {
        const char* what;
        std::string set;
        std::optional<FrameExtents> read;
    } cases[] = {
        {"left, right, top, bottom", "-f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS '1, 2, 20, 4'",
         FrameExtents{1, 2, 20, 4}},
        {"three values", "-f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS '1, 2, 20'", std::nullopt},
        {"of another format", "-f _NET_FRAME_EXTENTS 8s -set _NET_FRAME_EXTENTS 'oops'", std::nullopt},
        {"out of reason", "-f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS '1, 2, 99999, 4'", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(server->run("xprop -id " + id + " " + c.set), 0) << c.what;
        EXPECT_EQ(frames->extentsOf(window), c.read) << c.what;
    }
    EXPECT_FALSE(frames->extentsOf(0x7fffff)) << "no such window";
    XCloseDisplay(x);
}

}  // namespace
}  // namespace lumi::platform
